import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "../panes/transfer"

// The interface's forms against the real pelorin-agent, its files in a
// private home and the lab's stand-in for the daemon behind it: what the
// wizard, the editors and the settings transfer save lands in the agent's
// files and reaches the daemon.
Item {
    id: root
    width: 900
    height: 780

    readonly property var office: ({ name: "Офис", host: "vpn.example.com", username: "ivan" })
    readonly property string serverKey: "c2VydmVyS2V5c2VydmVyS2V5c2VydmVyS2V5c2VydmU="

    Component {
        id: wizardComponent
        AddConnectionWizard {}
    }
    Component {
        id: windowComponent
        SettingsWindow {}
    }
    Component {
        id: profileEditorComponent
        ProfileEditor { width: 800; height: 600 }
    }
    Component {
        id: exitEditorComponent
        ExitEditor { width: 800; height: 600 }
    }
    Component {
        id: sampleComponent
        SampleForm { width: 640; height: 620 }
    }
    Component {
        id: transferComponent
        TransferHost {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "RealAgentForms"
        when: windowShown

        // The window the keyboard works in (the test's own unless a test
        // opens the settings window).
        property var keyWindow: null

        function startAgent(profiles) {
            verify(RealAgentHarness.start({ profiles: profiles || [] }))
            tryVerify(() => Agent.linkReady && Agent.hasState, 30000, "the agent's first state")
            return RealAgentHarness.profileIds()
        }
        function cleanup() {
            RealAgentHarness.stop()
            keyWindow = null
        }
        function spy(target, signalName) {
            return createTemporaryObject(spyComponent, root, { target: target, signalName: signalName })
        }
        function requestsNamed(name) {
            return RealAgentHarness.daemonRequests().filter(r => r.name === name)
        }
        // The saved connections of one kind ("profiles" or "exits") in the
        // agent's profiles file.
        function saved(kind) {
            const file = RealAgentHarness.profilesFile()
            return file[kind] ? file[kind] : []
        }
        function savedNamed(kind, name) {
            return saved(kind).filter(p => p.name === name)[0]
        }

        // The keyboard, as in the wizard's own tests.
        function focusIn(name) {
            for (let it = (keyWindow || root.Window.window).activeFocusItem; it; it = it.parent) {
                if (it.objectName === name)
                    return true
            }
            return false
        }
        function tabTo(name) {
            for (let i = 0; i < 40; ++i) {
                if (focusIn(name))
                    return
                keyClick(Qt.Key_Tab)
            }
            fail("Tab never reached " + name)
        }
        function press(name) {
            tabTo(name)
            keyClick(Qt.Key_Return)
        }
        function type(name, text) {
            tabTo(name)
            AgentHarness.typeText(keyWindow || root.Window.window, text)
        }
        function nextTo(wizard, step) {
            press("wizNext")
            tryCompare(wizard, "step", step, 30000)
        }
        // Replaces a form field's text by typing.
        function retype(editor, name, text) {
            const f = findChild(editor, name)
            f.inputItem.forceActiveFocus()
            keySequence("ctrl+a")
            keyClick(Qt.Key_Delete)
            AgentHarness.typeText(root.Window.window, text)
            return f
        }

        // The wizard on its own, and in the settings window, opened from the
        // connections pane's empty state.
        function test_wizardAddsAConnectionThatIsSavedAndSwitchedOn_data() {
            return [{ tag: "wizard", inWindow: false }, { tag: "settings window", inWindow: true }]
        }
        function test_wizardAddsAConnectionThatIsSavedAndSwitchedOn(data) {
            startAgent()
            let wizard = null
            let pane = null
            if (data.inWindow) {
                const win = createTemporaryObject(windowComponent, root)
                win.visible = true
                win.requestActivate()
                tryVerify(() => win.active, 30000)
                keyWindow = win
                const loader = findChild(win.contentItem, "pane_connections")
                tryVerify(() => loader.status === Loader.Ready, 30000)
                pane = loader.item
                tryCompare(pane, "mode", "empty", 30000)
                findChild(pane, "emptyState").item.newProfileRequested()
                wizard = pane.wizard
            } else {
                wizard = createTemporaryObject(wizardComponent, root)
                wizard.begin("")
            }
            const added = spy(wizard, "added")
            tryVerify(() => wizard.opened, 30000)
            waitForItemPolished(wizard.contentItem)
            waitForItemPolished(findChild(wizard.contentItem, "wizardHeader"))
            waitForItemPolished(findChild(wizard.contentItem, "wizardFooter"))
            press("choiceInternal")
            tryVerify(() => wizard.profileForm.loaded, 30000)
            nextTo(wizard, "gateway")
            type("wizName", "Склад")
            type("wizHost", "vpn2.example.com")
            nextTo(wizard, "login")
            type("wizUsername", "petr")
            type("wizPassword", "s3cret-pass")
            nextTo(wizard, "routes")
            type("wizAddresses", "10.20.0.0/16")
            nextTo(wizard, "names")
            type("wizDomains", "corp.example.com")
            nextTo(wizard, "review")
            verify(wizard.connectNow)
            press("wizNext")
            tryCompare(added, "count", 1, 30000)
            compare(added.signalArguments[0][0], "profile")

            tryVerify(() => savedNamed("profiles", "Склад") !== undefined, 30000, "the profile on disk")
            const profile = savedNamed("profiles", "Склад")
            compare(profile.host, "vpn2.example.com")
            compare(profile.username, "petr")
            // The password went to the secrets file, not beside the profile.
            verify(JSON.stringify(profile).indexOf("s3cret-pass") < 0)
            verify(RealAgentHarness.homeFileText("config/pelorin/profiles.json").indexOf("s3cret-pass") < 0)
            tryVerify(() => RealAgentHarness.homeFileText("config/pelorin/secrets.json").indexOf("s3cret-pass") >= 0,
                      30000)
            // "Подключить сейчас" stayed on: the daemon was asked to turn it on.
            tryVerify(() => requestsNamed("setEnabled").length === 1, 30000)
            compare(requestsNamed("setEnabled")[0].args, { _0: profile.id.toUpperCase(), _1: true })
            // The pane shows the new connection.
            if (pane)
                tryCompare(pane, "selectedId", profile.id.toUpperCase(), 30000)
        }

        function test_profileEditorSavesAnEdit() {
            const id = startAgent([root.office])[0]
            const editor = createTemporaryObject(profileEditorComponent, root)
            editor.connectionId = id
            tryVerify(() => editor.formLoaded, 30000)
            compare(editor.form.textValue("profile.name"), "Офис")
            const applied = requestsNamed("applyConfiguration").length
            retype(editor, "fieldName", "Офис на Мясницкой")
            tryVerify(() => editor.form.dirty, 30000)
            // The saved profile has no password yet: the agent refuses it
            // and nothing changes on disk.
            editor.doSave()
            tryVerify(() => editor.form.hasIssue("password"), 30000)
            compare(saved("profiles")[0].name, "Офис")
            retype(editor, "fieldPassword", "pa55word")
            editor.doSave()
            tryVerify(() => saved("profiles").length === 1 && saved("profiles")[0].name === "Офис на Мясницкой",
                      30000, "the new name on disk")
            compare(saved("profiles")[0].id.toUpperCase(), id)
            compare(saved("profiles")[0].host, "vpn.example.com")
            tryVerify(() => !editor.form.dirty, 30000)
            verify(editor.form.failure === "", editor.form.failure)
            compare(editor.form.issues, [])
            tryVerify(() => RealAgentHarness.homeFileText("config/pelorin/secrets.json").indexOf("pa55word") >= 0, 30000)
            verify(RealAgentHarness.homeFileText("config/pelorin/profiles.json").indexOf("pa55word") < 0)
            // The changed configuration went to the daemon.
            tryVerify(() => requestsNamed("applyConfiguration").length > applied, 30000)
            tryVerify(() => Agent.row(id).title === "Офис на Мясницкой", 30000, Agent.row(id).title)
        }

        // The kit's sample form, every field bound to one new form: what is
        // typed and saved with Ctrl+S lands in the agent's files.
        function test_sampleFormSavesANewConnection() {
            startAgent()
            const sample = createTemporaryObject(sampleComponent, root)
            const form = sample.controller
            form.createNew()
            tryVerify(() => form.loaded, 30000)
            retype(sample, "nameField", "Склад")
            retype(sample, "passwordField", "s3cret")
            retype(sample, "portField", "8443")
            // The sample has no gateway and login fields: the form takes them
            // directly.
            form.setField("profile.host", "gw.example.org")
            form.setField("profile.username", "ivan")
            sample.nameField.inputItem.forceActiveFocus()
            keySequence(StandardKey.Save)
            tryVerify(() => saved("profiles").length === 1, 30000, "the new connection on disk")
            const profile = saved("profiles")[0]
            compare(profile.name, "Склад")
            compare(profile.host, "gw.example.org")
            compare(profile.port, 8443)
            compare(profile.username, "ivan")
            tryVerify(() => !form.dirty && !form.isNew, 30000)
            compare(sample.saveBar.stateKind, "saved")
            tryVerify(() => RealAgentHarness.homeFileText("config/pelorin/secrets.json").indexOf("s3cret") >= 0, 30000)
            verify(RealAgentHarness.homeFileText("config/pelorin/profiles.json").indexOf("s3cret") < 0)
        }

        function test_exitEditorSavesANewExit() {
            startAgent()
            let target = null
            Agent.call("edit.new", { kind: "exit" }, r => { target = r.target })
            tryVerify(() => target !== null, 30000)
            const editor = createTemporaryObject(exitEditorComponent, root)
            const savedSpy = spy(editor, "saved")
            editor.connectionId = target.id
            tryVerify(() => editor.formLoaded, 30000)
            verify(editor.publicKey !== "", "the agent made the exit's keys")
            retype(editor, "fieldName", "Амстердам")
            retype(editor, "fieldHost", "203.0.113.7")
            retype(editor, "fieldServerKey", root.serverKey)
            tryVerify(() => editor.form.textValue("profile.serverPublicKey") === root.serverKey, 30000)
            editor.doSave()
            tryCompare(savedSpy, "count", 1, 30000)
            compare(savedSpy.signalArguments[0][0].toUpperCase(), target.id.toUpperCase())

            tryVerify(() => savedNamed("exits", "Амстердам") !== undefined, 30000, "the exit on disk")
            const exit = savedNamed("exits", "Амстердам")
            compare(exit.endpointHost, "203.0.113.7")
            compare(exit.serverPublicKey, root.serverKey)
            // Its keys went to the daemon and the secrets file, not beside it.
            tryVerify(() => requestsNamed("updateSecrets").length >= 1, 30000)
            const secrets = () => RealAgentHarness.homeFileText("config/pelorin/secrets.json").toUpperCase()
            tryVerify(() => secrets().indexOf(exit.id.toUpperCase()) >= 0, 30000)
            verify(JSON.stringify(exit).indexOf("privateKey") < 0, JSON.stringify(exit))
        }

        // Takes the typed-path prompt in place of the file dialog.
        function usePrompt(picker) {
            tryVerify(() => picker.dialog.visible || picker.prompt.visible)
            wait(0)
            if (!picker.prompt.visible) {
                picker.dialog.close()
                picker.openPrompt()
            }
            tryVerify(() => picker.prompt.opened)
        }

        function test_exportThenImportRestoresTheSettings() {
            const id = startAgent([root.office])[0]
            const host = createTemporaryObject(transferComponent, root)
            const finished = spy(host.makeExportFlow(), "finished")
            const imported = spy(host, "imported")

            host.exportSettings()
            tryVerify(() => host.makeExportFlow().warning.opened)
            keyClick(Qt.Key_Return)
            tryVerify(() => host.makeExportFlow().picker.active)
            usePrompt(host.makeExportFlow().picker)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            AgentHarness.typeText(root.Window.window, RealAgentHarness.homePath("backup"))
            keyClick(Qt.Key_Return)
            tryCompare(finished, "count", 1, 30000)
            compare(finished.signalArguments[0][0], true)
            const file = "backup.pelorin.json"
            verify(RealAgentHarness.homeFileText(file).indexOf("vpn.example.com") >= 0,
                   RealAgentHarness.homeFileText(file))

            // The connection goes; the import brings it back as it was.
            let deleted = false
            Agent.call("connection.delete", { id: id }, (r, failure) => { deleted = !failure })
            tryVerify(() => deleted && saved("profiles").length === 0, 30000, "the connection deleted")
            tryVerify(() => Object.keys(Agent.row(id)).length === 0, 30000)

            host.makeImportFlow().openFile(RealAgentHarness.homePath(file))
            tryVerify(() => host.makeImportFlow().confirm.opened, 30000)
            verify(findChild(host.makeImportFlow().confirm, "dialogTitle").text.indexOf(file) >= 0,
                   findChild(host.makeImportFlow().confirm, "dialogTitle").text)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Space)
            tryCompare(imported, "count", 1, 30000)
            verify(!host.makeImportFlow().alertDialog.visible)
            tryVerify(() => saved("profiles").length === 1, 30000, "the connection restored")
            compare(saved("profiles")[0].id.toUpperCase(), id)
            compare(saved("profiles")[0].name, "Офис")
            compare(saved("profiles")[0].username, "ivan")
            tryVerify(() => Agent.row(id).title === "Офис", 30000)
        }
    }
}
