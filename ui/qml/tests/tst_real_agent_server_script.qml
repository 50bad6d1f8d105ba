import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// The VPS script sheet run for real: the exit editor against the real
// pelorin-agent, which reaches the lab's stand-in VPS over SSH from a
// network namespace of its own and sets the server up; what the server
// made comes back into the form and is saved.
Item {
    id: root
    width: 900
    height: 780

    Component {
        id: exitEditorComponent
        ExitEditor { width: 800; height: 600 }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "RealAgentServerScript"
        when: windowShown

        function cleanup() {
            RealAgentHarness.stop()
        }
        function retype(editor, name, text) {
            const f = findChild(editor, name)
            f.inputItem.forceActiveFocus()
            keySequence("ctrl+a")
            keyClick(Qt.Key_Delete)
            AgentHarness.typeText(root.Window.window, text)
        }
        function savedExit(name) {
            return (RealAgentHarness.profilesFile().exits || []).find(e => e.name === name)
        }

        function test_sheetSetsTheServerUpAndTheFormKeepsWhatItMade() {
            const shortfall = RealAgentHarness.serverSandboxShortfall()
            if (shortfall.reason !== undefined) {
                if (shortfall.fail)
                    fail(shortfall.reason)
                skip(shortfall.reason)
            }
            verify(RealAgentHarness.start({ serverSandbox: true }))
            tryVerify(() => Agent.linkReady && Agent.hasState, 30000, "the agent's first state")
            verify(Agent.capabilities.indexOf("serverScript") >= 0, Agent.capabilities)
            const login = RealAgentHarness.serverSandboxLogin()

            let target = null
            Agent.call("edit.new", { kind: "exit" }, r => { target = r.target })
            tryVerify(() => target !== null, 30000)
            const editor = createTemporaryObject(exitEditorComponent, root)
            editor.connectionId = target.id
            tryVerify(() => editor.formLoaded, 30000)
            retype(editor, "fieldName", "Песочница")
            retype(editor, "fieldHost", login.host)
            tryVerify(() => editor.form.textValue("profile.endpointHost") === login.host, 30000)

            editor.openScript()
            const sheet = editor.scriptSheet
            tryVerify(() => sheet.opened && sheet.phase === "ready", 30000, sheet.loadError)
            verify(sheet.scriptText.indexOf("#!") === 0, sheet.scriptText.slice(0, 80))
            sheet.hostField.text = login.host
            sheet.userField.text = login.user
            sheet.passwordField.text = login.password
            sheet.run()
            if (sheet.confirmSwitch.opened)
                sheet.confirmSwitch.accept()
            tryVerify(() => sheet.running, 30000)

            // While it runs the password is in no command line or
            // environment on the machine, and the stages move forward.
            const stages = []
            tryVerify(() => {
                verify(!RealAgentHarness.anyProcessShows(login.password), "the password shows in a process")
                if (sheet.reachedStage !== "" && stages[stages.length - 1] !== sheet.reachedStage)
                    stages.push(sheet.reachedStage)
                return sheet.hasOutcome
            }, 600000, "the run's outcome")
            verify(sheet.outcomeOk, sheet.outcomeReason + "\n" + sheet.outputShown)
            compare(sheet.resultStage, "done")
            compare(sheet.headline, "Сервер настроен")
            verify(stages.length >= 2, JSON.stringify(stages))

            // What the server made went into the open form; saving keeps it.
            tryVerify(() => sheet.formApplied, 30000)
            const serverKey = RealAgentHarness.serverSandboxRun("wg show wg0 public-key").trim()
            verify(serverKey.length === 44, serverKey)
            compare(editor.form.textValue("profile.serverPublicKey"), serverKey)
            const tunnelAddress = editor.form.textValue("profile.tunnelAddress")
            verify(tunnelAddress !== "")
            const config = RealAgentHarness.serverSandboxFile("/etc/wireguard/wg0.conf")
            const peer = config.slice(config.indexOf("[Peer]"))
            verify(peer.indexOf(editor.publicKey) >= 0, "this computer is the server's peer")
            verify(peer.indexOf(tunnelAddress.split("/")[0]) >= 0, tunnelAddress + "\n" + peer)

            const saved = createTemporaryObject(spyComponent, root, { target: editor, signalName: "saved" })
            verify(sheet.canSave)
            sheet.save()
            tryCompare(saved, "count", 1, 30000)
            tryVerify(() => savedExit("Песочница") !== undefined, 30000, "the exit on disk")
            const exit = savedExit("Песочница")
            compare(exit.endpointHost, login.host)
            compare(exit.serverPublicKey, serverKey)
            compare(exit.tunnelAddress, tunnelAddress)
            verify(!RealAgentHarness.anyProcessShows(login.password))
        }
    }
}
