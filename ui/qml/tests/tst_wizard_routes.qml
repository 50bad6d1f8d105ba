import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 900
    height: 780

    readonly property string serverKey: "c2VydmVyS2V5c2VydmVyS2V5c2VydmVyS2V5c2VydmU="
    readonly property var countries: [{ code: "NL", name: "Нидерланды" }, { code: "DE", name: "Германия" }]

    function editing(extra) {
        const e = {
            templates: {
                profile: { profile: { name: "", host: "", port: 443, username: "", realm: "", dnsServer: "" },
                           password: "", addressesText: "", domainsText: "" },
                exit: { profile: { name: "", countryCode: "", endpointHost: "", endpointPort: 51820,
                                   serverPublicKey: "", tunnelAddress: "" },
                        presharedKey: "", dnsText: "1.1.1.1, 1.0.0.1", publicKey: "Q2xpZW50S2V5" }
            },
            saved: {}
        }
        for (const k in (extra || {}))
            e[k] = extra[k]
        return e
    }

    Component {
        id: wizardComponent
        AddConnectionWizard {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "WizardRoutes"
        when: windowShown

        function cleanup() {
            AgentHarness.stop()
        }
        function startWith(extraEditing, commands) {
            AgentHarness.setTimings(1500, 6000)
            AgentHarness.setAutoRestart(true)
            const all = { "catalog.get": { ok: { countries: root.countries } } }
            for (const k in (commands || {}))
                all[k] = commands[k]
            AgentHarness.start({ hello: { capabilities: ["serverScript"] }, state: { link: { kind: "ready" }, edits: [] },
                                 editing: root.editing(extraEditing), commands: all })
            tryVerify(() => Agent.hasState, 5000)
        }
        function begin(kind, extraEditing, commands) {
            startWith(extraEditing, commands)
            const wizard = createTemporaryObject(wizardComponent, root)
            wizard.begin(kind)
            tryVerify(() => wizard.opened, 3000)
            // Clicks land where the rows have placed their buttons: the
            // popup's column sizes the rows first.
            waitForItemPolished(wizard.contentItem)
            waitForItemPolished(item(wizard, "wizardHeader"))
            waitForItemPolished(item(wizard, "wizardFooter"))
            return wizard
        }
        function item(wizard, name) {
            return findChild(wizard.contentItem, name)
        }
        // The named item holds the keyboard focus, itself or through a part of it.
        function focusIn(name) {
            for (let it = root.Window.window.activeFocusItem; it; it = it.parent) {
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
            AgentHarness.typeText(root.Window.window, text)
        }
        function nextTo(wizard, step) {
            press("wizNext")
            tryCompare(wizard, "step", step, 3000)
        }

        function test_keyboardAloneAddsAnInternalConnection() {
            const wizard = begin("")
            const spy = createTemporaryObject(spyComponent, root, { target: wizard, signalName: "added" })
            press("choiceInternal")
            compare(wizard.step, "intro")
            tryVerify(() => wizard.profileForm.loaded, 3000)
            nextTo(wizard, "gateway")
            type("wizName", "Офис")
            type("wizHost", "vpn.example.com")
            nextTo(wizard, "login")
            type("wizUsername", "ivan")
            type("wizPassword", "secret")
            type("wizRealm", "corp")
            nextTo(wizard, "routes")
            type("wizAddresses", "10.0.0.0/8")
            nextTo(wizard, "names")
            type("wizDomains", "corp.example.com")
            type("wizDns", "10.0.0.53")
            nextTo(wizard, "review")
            compare(item(wizard, "summaryGateway").value, "vpn.example.com:443")
            compare(item(wizard, "summaryAddresses").value, "1")
            compare(item(wizard, "summaryDomains").value, "1")
            tabTo("wizConnectNow")
            keyClick(Qt.Key_Space)
            verify(!wizard.connectNow)
            press("wizNext")
            tryCompare(spy, "count", 1, 3000)
            compare(spy.signalArguments[0][0], "profile")
            tryVerify(() => !wizard.visible, 3000)
            const saved = AgentHarness.argsOf("edit.update").slice(-1)[0].profile
            compare(saved.profile.name, "Офис")
            compare(saved.profile.username, "ivan")
            compare(saved.password, "secret")
            compare(saved.profile.realm, "corp")
            compare(saved.addressesText, "10.0.0.0/8")
            compare(saved.profile.dnsServer, "10.0.0.53")
            compare(AgentHarness.countOf("connection.setEnabled"), 0)
        }

        function test_keyboardAloneAddsATypedInExit() {
            const wizard = begin("")
            const spy = createTemporaryObject(spyComponent, root, { target: wizard, signalName: "added" })
            press("choiceExit")
            compare(wizard.step, "start")
            compare(AgentHarness.countOf("edit.new"), 0)
            press("choiceManual")
            tryCompare(wizard, "step", "server", 3000)
            compare(wizard.route, "manual")
            type("wizServerHost", "203.0.113.10")
            type("wizServerKey", root.serverKey)
            nextTo(wizard, "clientKey")
            compare(item(wizard, "wizPublicKey").text, "Q2xpZW50S2V5")
            type("wizPsk", "psk")
            nextTo(wizard, "tunnel")
            type("wizTunnelAddress", "10.66.66.2/32")
            nextTo(wizard, "nameCountry")
            type("wizExitName", "Амстердам")
            tabTo("wizCountry")
            keyClick(Qt.Key_Down)
            tryVerify(() => wizard.exitForm.textValue("profile.countryCode") !== "", 3000)
            nextTo(wizard, "review")
            verify(item(wizard, "wizKeyNote").visible)
            verify(!item(wizard, "summaryConfigured").visible)
            // No exit is on yet: nothing is replaced, and no warning says so.
            verify(wizard.connectNow)
            verify(!item(wizard, "wizSecondExit").visible)
            Agent.call("fake.state", { state: { link: { kind: "ready" }, edits: Agent.state.edits,
                                                rows: [{ id: "E1B2C3D4-0000-4000-8000-0000000000AA", kind: "exit",
                                                         title: "Рига", isOn: true }] } })
            tryVerify(() => item(wizard, "wizSecondExit").visible, 3000)
            compare(item(wizard, "summaryServer").value, "203.0.113.10:51820")
            press("wizCopyKey")
            verify(wizard.keyCopied)
            compare(Clipboard.text, "Q2xpZW50S2V5")
            compare(item(wizard, "wizCopyKey").text, "Скопировано")
            press("wizNext")
            tryCompare(spy, "count", 1, 3000)
            compare(spy.signalArguments[0][0], "exit")
            compare(spy.signalArguments[0][1], wizard.exitForm.targetId)
            tryVerify(() => AgentHarness.countOf("connection.setEnabled") === 1, 3000)
            const saved = AgentHarness.argsOf("edit.update").slice(-1)[0].exit
            compare(saved.profile.endpointHost, "203.0.113.10")
            compare(saved.profile.serverPublicKey, root.serverKey)
            compare(saved.presharedKey, "psk")
            compare(saved.profile.tunnelAddress, "10.66.66.2/32")
            compare(saved.profile.name, "Амстердам")
        }

        function test_keyboardAloneSetsUpTheUsersServer() {
            const script = { text: "#!/bin/sh\necho hi\n", host: "203.0.113.10", user: "root" }
            const run = { ok: true, output: "готово", fields: { tunnelAddress: "10.66.66.7/32",
                                                                 serverPublicKey: root.serverKey }, applied: {} }
            const wizard = begin("exit", {}, { "exit.serverScript": { ok: script },
                                               "exit.runServerScript": { ok: run, delayMs: 600 } })
            press("choiceVps")
            tryCompare(wizard, "step", "vpsHave", 3000)
            press("choiceNoServer")
            compare(wizard.step, "vpsGuide")
            compare(wizard.stepNumber, 1)
            press("wizHaveServer")
            compare(wizard.step, "vpsServer")
            type("wizEndpointHost", "203.0.113.10")
            nextTo(wizard, "vpsRun")
            // Without a run "Далее" asks nothing of the agent and says why.
            const before = AgentHarness.sentCommands().length
            press("wizNext")
            wait(100)
            compare(wizard.step, "vpsRun")
            compare(AgentHarness.sentCommands().length, before)
            verify(item(wizard, "wizRunNeeded").visible)
            press("wizRunServer")
            tryVerify(() => wizard.serverSheet.opened && wizard.serverSheet.phase === "ready", 3000)
            tryVerify(() => wizard.serverSheet.passwordField.inputItem.activeFocus, 3000)
            AgentHarness.typeText(root.Window.window, "root-password")
            keyClick(Qt.Key_Return)
            // Escape belongs to the sheet, not to the wizard, even while the
            // run keeps the sheet open.
            tryVerify(() => wizard.serverSheet.running, 3000)
            keyClick(Qt.Key_Escape)
            verify(!wizard.closeDialog.visible)
            verify(wizard.serverSheet.visible)
            tryVerify(() => wizard.serverConfigured, 3000)
            compare(AgentHarness.argsOf("exit.runServerScript")[0].id, wizard.exitForm.targetId)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !wizard.serverSheet.visible, 3000)
            verify(wizard.visible)
            verify(!wizard.closeDialog.visible)
            compare(item(wizard, "wizRunServer").text, "Выполнить ещё раз…")
            verify(!item(wizard, "wizRunNeeded").visible)
            nextTo(wizard, "nameCountry")
            nextTo(wizard, "review")
            verify(item(wizard, "summaryConfigured").visible)
            compare(item(wizard, "summaryConfigured").value, "скриптом")
            compare(item(wizard, "summaryTunnel").value, "10.66.66.7/32")
            verify(!item(wizard, "wizKeyNote").visible)
            // Closing now warns about the key the server already knows.
            keyClick(Qt.Key_Escape)
            tryVerify(() => wizard.closeDialog.opened, 3000)
            verify(wizard.closeDialog.text.startsWith("Сервер уже настроен"))
            keyClick(Qt.Key_Escape)
            tryVerify(() => !wizard.closeDialog.visible, 3000)
            press("wizNext")
            tryVerify(() => !wizard.visible, 3000)
            tryVerify(() => AgentHarness.countOf("connection.setEnabled") === 1, 3000)
        }

        function test_keyboardAlonePastesAnExit() {
            const wizard = begin("exit", { importExit: { draft: { profile: { name: "Из кода", endpointHost: "198.51.100.4",
                                                                             endpointPort: 51820, tunnelAddress: "10.7.0.2/32" },
                                                                  dnsText: "9.9.9.9", publicKey: "SW1wb3J0ZWQ=" },
                                                         importedWithoutKey: true, directAdditions: ["192.0.2.0/24", "example.org"],
                                                         lowerCase: true } })
            Clipboard.setText("[Interface]\nPrivateKey = x\n")
            press("choicePaste")
            tryCompare(wizard, "step", "nameCountry", 3000)
            compare(AgentHarness.argsOf("edit.importExit")[0].text, "[Interface]\nPrivateKey = x\n")
            compare(wizard.route, "imported")
            compare(wizard.stepNumber, 1)
            compare(wizard.stepTotal, 2)
            // The created id came in lower case and is opened in upper case.
            const opened = AgentHarness.argsOf("edit.open")[0].target.id
            compare(opened, opened.toUpperCase())
            compare(item(wizard, "wizExitName").text, "Из кода")
            nextTo(wizard, "review")
            compare(item(wizard, "wizKeyNote").text,
                    "Ключ клиента создан на этом компьютере: добавьте его открытую часть на сервер.")
            compare(item(wizard, "wizKeyNote").detail, "SW1wb3J0ZWQ=")
            compare(item(wizard, "wizDirectAdditions").text,
                    "Из кода придут сети «Прямо в интернет»: 192.0.2.0/24, example.org.")
            press("wizBack")
            compare(wizard.step, "nameCountry")
            press("wizBack")
            compare(wizard.step, "start")
            compare(wizard.route, "undecided")
            verify(!wizard.importedWithoutKey)
            compare(wizard.directAdditions, [])
            tryVerify(() => AgentHarness.countOf("edit.revert") === 1, 3000)
            compare(AgentHarness.argsOf("edit.revert")[0].target.id, opened)
        }

        function test_refusedImportsSayWhyAndLeaveNoForm_data() {
            return [
                { tag: "problem", importExit: { problem: "Текст не похож на настройки выхода" }, commands: {},
                  line: "Текст не похож на настройки выхода", reverts: 0 },
                { tag: "error", importExit: {}, commands: { "edit.importExit": { error: { code: "io", message: "Файл не читается" } } },
                  line: "Файл не читается", reverts: 0 },
                { tag: "form does not open", importExit: { draft: { profile: { name: "x" } } },
                  commands: { "edit.open": { error: { code: "noForm", message: "Форма не открыта" } } },
                  line: "Не удалось открыть настройки из кода", reverts: 1 },
            ]
        }
        function test_refusedImportsSayWhyAndLeaveNoForm(data) {
            const wizard = begin("exit", { importExit: data.importExit }, data.commands)
            wizard.pasteImport()
            tryVerify(() => wizard.importError !== "", 3000)
            compare(wizard.importError, data.line)
            verify(!wizard.busy)
            compare(wizard.step, "start")
            compare(wizard.route, "undecided")
            verify(item(wizard, "wizImportError").visible)
            verify(!wizard.exitForm.loaded)
            tryVerify(() => AgentHarness.countOf("edit.revert") === data.reverts, 3000)
            if (data.reverts > 0) {
                const target = AgentHarness.argsOf("edit.revert")[0].target
                compare(target.kind, "exit")
                compare(target.id, AgentHarness.argsOf("edit.open")[0].target.id)
                tryVerify(() => !Agent.hasEdit("exit", target.id), 3000)
            }
            // Another route clears the line.
            wizard.startExitForm("manual", "server")
            compare(wizard.importError, "")
            tryCompare(wizard, "step", "server", 3000)
            verify(!wizard.importedWithoutKey)
        }

        function test_filePickerImportsTheFirstPathOnly() {
            const wizard = begin("exit", { importExit: { draft: { profile: { name: "Файл" } } } })
            compare(wizard.filePicker.nameFilters, ["Настройки выхода (*.conf *.json *.txt)", "Все файлы (*)"])
            wizard.filePicker.picked(["/tmp/one.conf", "/tmp/two.conf"])
            tryCompare(wizard, "step", "nameCountry", 3000)
            const sent = AgentHarness.argsOf("edit.importExit")
            compare(sent.length, 1)
            compare(sent[0].path, "/tmp/one.conf")
            wizard.filePicker.canceled()
            compare(wizard.step, "nameCountry")
        }

        function test_reviewMovesATypedExitToTheServerRoute() {
            const wizard = begin("exit")
            wizard.startExitForm("manual", "server")
            tryCompare(wizard, "step", "server", 3000)
            wizard.exitForm.setField("profile.endpointHost", "203.0.113.9")
            wizard.step = "review"
            verify(item(wizard, "wizSwitchToVps").visible)
            press("wizSwitchToVps")
            compare(wizard.route, "vps")
            compare(wizard.step, "vpsServer")
            compare(wizard.stepNumber, 2)
            verify(!wizard.serverConfigured)
            compare(item(wizard, "wizEndpointHost").text, "203.0.113.9")
            press("wizBack")
            compare(wizard.step, "vpsHave")
            verify(wizard.exitForm.loaded)
        }

        function shoot(wizard, name) {
            wait(30)
            let done = false
            wizard.contentItem.parent.grabToImage(result => {
                const dir = AgentHarness.screensDir()
                if (dir !== "")
                    result.saveToFile(dir + "/wizard-" + name + ".png")
                done = true
            })
            tryVerify(() => done, 5000, name)
        }
        function test_screens() {
            const routes = [["internal", "undecided", ["intro", "gateway", "login", "routes", "names", "review"]],
                            ["exit", "undecided", ["start"]],
                            ["exit", "vps", ["vpsHave", "vpsGuide", "vpsServer", "vpsRun", "nameCountry", "review"]],
                            ["exit", "manual", ["server", "clientKey", "tunnel", "nameCountry", "review"]],
                            ["exit", "imported", ["nameCountry", "review"]]]
            for (const v of [{ lang: "ru", mode: "light" }, { lang: "en", mode: "dark" }]) {
                AgentHarness.setLanguage(v.lang)
                ThemeWatcher.setMode(v.mode)
                try {
                    const wizard = begin("")
                    const tag = v.lang + "-" + v.mode
                    shoot(wizard, "chooser-" + tag)
                    wizard.chooseKind("internal")
                    tryVerify(() => wizard.profileForm.loaded, 3000)
                    wizard.profileForm.setField("profile.name", "Офис")
                    wizard.profileForm.setField("profile.host", "vpn.example.com")
                    wizard.profileForm.setField("addressesText", "10.0.0.0/8\n10.1.2.3")
                    wizard.exitForm.createNew()
                    tryVerify(() => wizard.exitForm.loaded, 3000)
                    wizard.exitForm.setField("profile.endpointHost", "203.0.113.10")
                    for (const r of routes) {
                        wizard.kind = r[0]
                        wizard.route = r[1]
                        wizard.importedWithoutKey = r[1] === "imported"
                        wizard.directAdditions = r[1] === "imported" ? ["192.0.2.0/24"] : []
                        for (const step of r[2]) {
                            wizard.step = step
                            shoot(wizard, r[0] + "-" + r[1] + "-" + step + "-" + tag)
                        }
                    }
                    wizard.session.showErrors = true
                    wizard.kind = "exit"
                    wizard.route = "vps"
                    wizard.step = "vpsRun"
                    shoot(wizard, "exit-vps-vpsRun-errors-" + tag)
                    wizard.failure = "Проверьте поля подключения"
                    wizard.step = "review"
                    shoot(wizard, "exit-vps-review-failure-" + tag)
                    wizard.session.setField("profile.endpointHost", "203.0.113.10")
                    wizard.requestClose()
                    tryVerify(() => wizard.closeDialog.opened, 3000)
                    shoot(wizard, "close-question-" + tag)
                    wizard.closeDialog.close()
                    wizard.close()
                    AgentHarness.stop()
                } finally {
                    AgentHarness.setLanguage("ru")
                    ThemeWatcher.setMode("auto")
                }
            }
        }

        function test_englishTexts() {
            AgentHarness.setLanguage("en")
            try {
                const wizard = begin("internal")
                compare(item(wizard, "wizardTitle").text, "Internal network")
                compare(wizard.nextButton.text, "Start")
                tryVerify(() => wizard.profileForm.loaded, 3000)
                nextTo(wizard, "gateway")
                compare(item(wizard, "wizardStepLabel").text, "Step 1 of 5")
                compare(item(wizard, "wizardTitle").text, "Where are we connecting")
                compare(wizard.nextButton.text, "Next")
                wizard.session.setField("profile.name", "Office")
                keyClick(Qt.Key_Escape)
                tryVerify(() => wizard.closeDialog.opened, 3000)
                compare(wizard.closeDialog.title, "Close the assistant?")
                compare(wizard.closeDialog.text, "The data you entered will not be saved.")
                compare(wizard.closeDialog.buttonAt(0).text, "Continue setup")
                keyClick(Qt.Key_Escape)
                tryVerify(() => !wizard.closeDialog.visible, 3000)
                verify(wizard.visible)
            } finally {
                AgentHarness.setLanguage("ru")
            }
        }
    }
}
