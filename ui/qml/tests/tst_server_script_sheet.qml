import QtQuick
import QtQuick.Window
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 900
    height: 800

    readonly property string exitA: "E1B2C3D4-0000-4000-8000-00000000000A"
    readonly property string exitB: "E1B2C3D4-0000-4000-8000-00000000000B"
    readonly property var script: ({ title: "Амстердам", text: "#!/bin/sh\necho <b>x</b>\n", hasPresharedKey: true,
                                     host: "203.0.113.20", publicKey: "k", source: "form" })

    function editing(vpsMask) {
        const saved = {}
        const profile = { id: exitA, name: "Амстердам", endpointHost: "203.0.113.20", endpointPort: 51820 }
        if (vpsMask !== undefined)
            profile.vpsMask = vpsMask
        saved[exitA] = { profile: profile, privateKey: "p", presharedKey: "", publicKey: "k" }
        return { templates: {}, saved: saved }
    }

    Component {
        id: sheetComponent
        ServerScriptSheet {}
    }
    Component {
        id: controllerComponent
        FormController { kind: "exit" }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "ServerScriptSheet"
        when: windowShown

        function initTestCase() {
            tryVerify(() => root.Window.active, 5000, "the test window becomes active")
        }

        function startWith(commands, vpsMask, capabilities) {
            AgentHarness.setTimings(1500, 6000)
            const all = { "exit.serverScript": { ok: root.script } }
            for (const k in (commands || {}))
                all[k] = commands[k]
            AgentHarness.start({ hello: { capabilities: capabilities || ["serverScript"] },
                                 state: { link: { kind: "ready" }, edits: [] },
                                 editing: root.editing(vpsMask), commands: all })
            tryVerify(() => Agent.hasState, 5000)
        }
        function openForm(id) {
            const c = createTemporaryObject(controllerComponent, root)
            c.targetId = id
            c.open()
            tryVerify(() => c.loaded, 3000)
            return c
        }
        function showSheet(form, id) {
            const sheet = createTemporaryObject(sheetComponent, root, { form: form || null })
            sheet.show(id || root.exitA)
            tryVerify(() => sheet.phase === "ready" || sheet.phase === "error", 3000)
            tryVerify(() => sheet.opened, 2000)
            return sheet
        }
        function typePassword(sheet, text) {
            sheet.passwordField.text = text
        }
        function shoot(item, name) {
            wait(30)
            let done = false
            // Dialogs lie in the window's overlay: the picture takes the window.
            const target = item === root && root.Window.window ? root.Window.window.contentItem : item
            target.grabToImage(result => {
                const dir = AgentHarness.screensDir()
                if (dir !== "")
                    result.saveToFile(dir + "/" + name + ".png")
                done = true
            })
            tryVerify(() => done, 5000, name)
        }

        function test_screens() {
            const outcomes = [
                { tag: "ok", reply: { ok: true, output: "PELORIN_STAGE=packages\nPELORIN_STAGE=done\nPELORIN_MASK=on\n", stage: "done", mask: true,
                                      fields: { tunnelAddress: "10.66.66.3/32", serverPublicKey: "c2VydmVy" },
                                      applied: { addressChanged: true, serverKeyChanged: true } } },
                { tag: "failed", reply: { ok: false, output: "PELORIN_STAGE=packages\nE: Unable to locate package\n" } },
                { tag: "cancelled", reply: { ok: false, canceled: true, output: "PELORIN_STAGE=peer\n" } },
            ]
            for (const v of [{ lang: "ru", mode: "light" }, { lang: "en", mode: "dark" }]) {
                AgentHarness.setLanguage(v.lang)
                ThemeWatcher.setMode(v.mode)
                try {
                    const sequence = [{ ok: { ok: true, output: "" }, delayMs: 1500 }].concat(outcomes.map(o => ({ ok: o.reply })))
                    startWith({ "exit.runServerScript": { sequence: sequence } })
                    const form = openForm(root.exitA)
                    const sheet = showSheet(form)
                    shoot(root, "script-sheet-" + v.lang + "-" + v.mode)
                    typePassword(sheet, "secret")
                    sheet.run()
                    Agent.call("fake.state", { state: { link: { kind: "ready" }, edits: Agent.state.edits,
                                                        serverScripts: [{ id: root.exitA, stage: "peer",
                                                                          output: "PELORIN_STAGE=packages\nReading package lists...\nPELORIN_STAGE=peer\n" }] } })
                    tryVerify(() => sheet.liveOutput !== "", 2000)
                    shoot(root, "script-sheet-running-" + v.lang + "-" + v.mode)
                    tryVerify(() => sheet.hasOutcome, 3000)
                    for (const o of outcomes) {
                        sheet.again()
                        typePassword(sheet, "secret")
                        sheet.run()
                        tryVerify(() => sheet.hasOutcome, 3000)
                        shoot(root, "script-sheet-" + o.tag + "-" + v.lang + "-" + v.mode)
                    }
                    sheet.close()
                } finally {
                    AgentHarness.setLanguage("ru")
                }
            }
            AgentHarness.setLanguage("ru")
            ThemeWatcher.setMode("auto")
        }
        function cleanup() {
            AgentHarness.stop()
        }

        function test_replyWithoutUserFillsRoot() {
            startWith()
            const sheet = showSheet()
            compare(sheet.userField.text, "root")
            compare(sheet.hostField.text, "203.0.113.20")
            compare(findChild(sheet.contentItem, "scriptText").text, "#!/bin/sh\necho <b>x</b>\n")
            compare(findChild(sheet.contentItem, "scriptText").textFormat, TextEdit.PlainText)
            verify(sheet.passwordField.inputItem.activeFocus, "the password takes the focus")
        }

        // The script holds the exit's preshared key: Ctrl+A, Ctrl+C copies it
        // as a secret, never in the clear.
        function test_scriptCopiesOnlyAsASecret() {
            startWith()
            const sheet = showSheet()
            Clipboard.setText("раньше")
            const script = findChild(sheet.contentItem, "scriptText")
            script.forceActiveFocus()
            keySequence(StandardKey.SelectAll)
            keySequence(StandardKey.Copy)
            compare(Clipboard.text, root.script.text)
            verify(Clipboard.holdsSecret())
            Clipboard.setText("")
        }

        function test_theSecondOfTwoQuickShowsWins() {
            const first = JSON.parse(JSON.stringify(root.script))
            first.text = "первый"
            const second = JSON.parse(JSON.stringify(root.script))
            second.text = "второй"
            startWith({ "exit.serverScript": { sequence: [{ ok: first, delayMs: 500 }, { ok: second }] } })
            const sheet = createTemporaryObject(sheetComponent, root)
            sheet.show(root.exitA)
            sheet.show(root.exitB)
            tryVerify(() => sheet.phase === "ready", 3000)
            wait(700)
            compare(sheet.scriptText, "второй")
            compare(sheet.connectionId, root.exitB)
        }

        function test_runSendsTrimmedFieldsAndWaits() {
            startWith({ "exit.runServerScript": { ok: { ok: true, output: "", fields: {}, applied: {} }, delayMs: 800 } })
            const sheet = showSheet()
            sheet.hostField.text = "  203.0.113.9 "
            sheet.userField.text = " admin "
            typePassword(sheet, " pa ss ")
            keyClick(Qt.Key_Return)
            verify(sheet.running)
            compare(sheet.passwordField.text, "", "the password leaves the window at once")
            verify(findChild(sheet.contentItem, "waitingNote").visible)
            compare(findChild(sheet.contentItem, "stage_connect").mark, "active")
            keyClick(Qt.Key_Escape)
            verify(sheet.visible, "Escape is ignored while running")
            tryVerify(() => !sheet.running, 3000)
            const args = AgentHarness.argsOf("exit.runServerScript")[0]
            compare(args.host, "203.0.113.9")
            compare(args.user, "admin")
            compare(args.password, " pa ss ")
            compare(args.id, root.exitA)
        }

        function test_outcomes_data() {
            return [
                { tag: "failed without output", reply: { ok: false, output: "" },
                  headline: "Скрипт завершился с ошибкой", reason: "Скрипт завершился с ошибкой", stage: "connect", mark: "pending" },
                { tag: "failed at peer", reply: { ok: false, output: "PELORIN_STAGE=packages\nPELORIN_STAGE=peer\n<b>нет места</b>\n\n" },
                  headline: "Скрипт завершился с ошибкой", reason: "<b>нет места</b>", stage: "peer", mark: "failed" },
                { tag: "agent's message", reply: { ok: false, output: "x", message: "SSH отказал" },
                  headline: "Скрипт завершился с ошибкой", reason: "SSH отказал", stage: "connect", mark: "failed" },
                { tag: "cancelled", reply: { ok: false, canceled: true, output: "PELORIN_STAGE=packages\n", stage: "packages" },
                  headline: "Выполнение остановлено", reason: "", stage: "packages", mark: "stopped" },
                { tag: "configured", reply: { ok: true, output: "PELORIN_STAGE=done\n", stage: "done", mask: false },
                  headline: "Сервер настроен", reason: "", stage: "done", mark: "done" },
            ]
        }
        function test_outcomes(data) {
            startWith({ "exit.runServerScript": { ok: data.reply } })
            const sheet = showSheet()
            typePassword(sheet, "secret")
            sheet.run()
            tryVerify(() => sheet.hasOutcome, 3000)
            compare(sheet.headline, data.headline)
            compare(sheet.outcomeReason, data.reason)
            compare(findChild(sheet.contentItem, "stage_" + data.stage).mark, data.mark)
            if (data.reply.ok)
                compare(findChild(sheet.contentItem, "maskLine").text,
                        "Маскировка WireGuard на сервере выключена: туннель пойдёт на порт сервера напрямую.")
        }

        function test_valuesGoIntoTheOpenFormOnly() {
            const reply = { ok: true, output: "PELORIN_STAGE=done", stage: "done",
                            fields: { tunnelAddress: "10.66.66.3/32", serverPublicKey: "c2VydmVy", endpointPort: 51821 },
                            applied: { addressChanged: true, serverKeyChanged: true, portAdopted: true } }
            startWith({ "exit.runServerScript": { ok: reply, delayMs: 400 } })
            const form = openForm(root.exitA)
            const sheet = showSheet(form, root.exitA.toLowerCase())
            typePassword(sheet, "secret")
            sheet.run()
            tryVerify(() => sheet.hasOutcome, 3000)
            verify(sheet.formApplied)
            compare(form.value("profile.tunnelAddress"), "10.66.66.3/32")
            compare(form.value("profile.endpointPort"), 51821)
            verify(sheet.saveButton.visible)
            compare(sheet.appliedMessages.length, 4)
            tryVerify(() => AgentHarness.argsOf("edit.update").some(a => a.exit.profile.tunnelAddress === "10.66.66.3/32"), 2000)

            // A form closed before the answer takes nothing and offers no save.
            sheet.again()
            typePassword(sheet, "secret")
            sheet.run()
            form.forget()
            tryVerify(() => sheet.hasOutcome, 3000)
            verify(!sheet.formApplied)
            verify(!sheet.saveButton.visible)
            compare(sheet.appliedMessages, [])
        }

        function test_switchingTheServerAsksFirst() {
            startWith({}, false)
            const form = openForm(root.exitA)
            verify(form.value("profile.mask") === undefined, "masking is on")
            const sheet = showSheet(form)
            typePassword(sheet, "secret")
            sheet.run()
            tryVerify(() => sheet.confirmSwitch.opened)
            sheet.confirmSwitch.reject()
            tryVerify(() => !sheet.confirmSwitch.visible)
            compare(AgentHarness.countOf("exit.runServerScript"), 0)
            compare(sheet.passwordField.text, "secret", "declining keeps the password")
            sheet.run()
            tryVerify(() => sheet.confirmSwitch.opened)
            sheet.confirmSwitch.accept()
            tryVerify(() => AgentHarness.countOf("exit.runServerScript") === 1, 3000)
        }

        function test_noQuestionWithoutARecordedMode() {
            startWith()
            const form = openForm(root.exitA)
            const sheet = showSheet(form)
            typePassword(sheet, "secret")
            sheet.run()
            verify(sheet.running)
            verify(!sheet.confirmSwitch.visible)
        }

        function test_liveOutputAndCancel() {
            startWith({ "exit.runServerScript": { ok: { ok: false, canceled: true, output: "PELORIN_STAGE=peer\n" },
                                                  delayMs: 1200 },
                        "exit.cancelServerScript": { ok: { ok: true } } })
            const sheet = showSheet()
            typePassword(sheet, "secret")
            sheet.run()
            Agent.call("fake.state", { state: { link: { kind: "ready" }, edits: [],
                                                serverScripts: [{ id: root.exitA.toLowerCase(), stage: "network",
                                                                  output: "apt <img src=x>\n" }] } })
            tryVerify(() => sheet.liveOutput === "apt <img src=x>\n", 2000)
            compare(sheet.reachedStage, "network")
            compare(findChild(sheet.contentItem, "outputText").text, "apt <img src=x>\n")
            sheet.cancelButton.clicked()
            verify(sheet.canceling)
            tryVerify(() => sheet.hasOutcome, 3000)
            compare(sheet.headline, "Выполнение остановлено")
            compare(findChild(sheet.contentItem, "stage_peer").mark, "stopped")
        }

        function test_closingWhileRunningStopsTheRun() {
            startWith({ "exit.runServerScript": { ok: { ok: true, output: "" }, delayMs: 1500 } })
            const sheet = showSheet()
            const spy = createTemporaryObject(spyComponent, root, { target: sheet, signalName: "runStoppedOnClose" })
            typePassword(sheet, "secret")
            sheet.run()
            sheet.close()
            tryVerify(() => AgentHarness.countOf("exit.cancelServerScript") === 1, 2000)
            compare(AgentHarness.argsOf("exit.cancelServerScript")[0].id, root.exitA)
            compare(spy.count, 1)
            compare(sheet.passwordField.text, "")
            wait(1700)
            verify(!sheet.hasOutcome, "the late answer is dropped")
        }

        function test_withoutSshOnlyTheScript() {
            startWith({}, undefined, ["other"])
            const sheet = showSheet()
            verify(!sheet.runButton.visible)
            verify(findChild(sheet.contentItem, "noSshNote").visible)
            verify(!findChild(sheet.contentItem, "runForm").visible)
            keyClick(Qt.Key_Return)
            compare(AgentHarness.countOf("exit.runServerScript"), 0)
            sheet.copyButton.clicked()
            compare(Clipboard.text, "#!/bin/sh\necho <b>x</b>\n")
            verify(Clipboard.holdsSecret())
            compare(sheet.copyButton.text, "Скопировано")
            Clipboard.setText("")
        }

        function test_scriptFailureShowsTheAgentText() {
            startWith({ "exit.serverScript": { error: { code: "failed", message: "<b>Нет ключа</b>" } } })
            const sheet = showSheet()
            compare(sheet.phase, "error")
            compare(findChild(sheet.contentItem, "sheetError").detail, "<b>Нет ключа</b>")
        }

        function test_englishTexts() {
            verify(AgentHarness.setLanguage("en"))
            try {
                startWith({ "exit.runServerScript": { ok: { ok: false, output: "" } } })
                const sheet = showSheet()
                typePassword(sheet, "x")
                sheet.run()
                tryVerify(() => sheet.hasOutcome, 3000)
                compare(sheet.headline, "The script ended with an error")
            } finally {
                AgentHarness.setLanguage("ru")
            }
        }
    }
}
