import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 900
    height: 700

    readonly property string office: "00000000-0000-4000-8000-000000000001"
    readonly property string newExit: "00000000-0000-4000-8000-000000000902"
    readonly property var question: ({
        id: "00000000-0000-4000-8000-000000000004",
        title: "Шлюз занят",
        message: "Шлюзом пользуется ноутбук. Поставить его на паузу?",
        holder: "ноутбук",
        choices: [{ choice: "tenMinutes", title: "10 минут" }, { choice: "oneHour", title: "Час" },
                  { choice: "manual", title: "Пока не сниму" }]
    })

    Component {
        id: guardComponent
        UnsavedFormsGuard {}
    }
    Component {
        id: dialogComponent
        LeaveFormDialog {}
    }
    Component {
        id: gatewayComponent
        GatewayPauseDialog {}
    }
    Component {
        id: formsComponent
        UnsavedForms {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }
    // Counts the Agent object's signals (a SignalSpy on the singleton
    // outlives its test).
    Component {
        id: agentWatch
        Connections {
            target: Agent
            property int prompts: 0
            property var failures: []
            function onGatewayPromptChanged() { ++prompts }
            function onSwitchFailed(id, message) { failures = failures.concat([[id, message]]) }
        }
    }

    TestCase {
        name: "LeaveAndGateway"
        when: windowShown

        property var drafts: null
        function init() {
            if (!drafts)
                drafts = AgentHarness.fixture("connectionsDrafts")
        }
        function cleanup() {
            AgentHarness.stop()
        }
        function state() { return JSON.parse(JSON.stringify(drafts)) }
        function only(editIndexes) {
            const s = state()
            s.edits = editIndexes.map(i => s.edits[i])
            return s
        }
        function buttonOf(dialog, index) {
            return dialog.buttonAt ? dialog.buttonAt(index) : findChild(dialog.buttonRow, "dialogButton_" + index)
        }
        function buttonTexts(dialog) {
            return dialog.buttons.map(b => b.text)
        }
        // A duration row, once the dialog's column has placed the rows.
        function choiceRow(dialog, identifier) {
            const message = findChild(dialog.contentItem, "gatewayPauseMessage")
            const row = findChild(dialog.contentItem, "gatewayChoice_" + identifier)
            tryVerify(() => row.y >= message.height)
            return row
        }
        function startWith(s, commands) {
            AgentHarness.start({ state: s, commands: commands || {} })
            tryVerify(() => Agent.hasState, 10000)
        }

        function test_entries() {
            AgentHarness.applyState(state())
            const forms = createTemporaryObject(formsComponent, root)
            const list = forms.list()
            compare(list.map(e => e.kind + ":" + e.name + ":" + e.isNew),
                    ["profile:Новое подключение:true", "exit:Новый выход:true", "profile:Офис:false",
                     "directList:Прямо в интернет:false"])
            forms.countryNames = { NL: "Нидерланды" }
            compare(forms.entryFor("exit", newExit).name, "Нидерланды")
            compare(forms.entryFor("directList", "").id, "")
            const none = forms.entryFor("profile", "00000000-0000-4000-8000-000000000002")
            verify(!none.exists && !none.needs)
            verify(!forms.entryFor("other", "x").needs)
        }

        function test_noUnsavedFormLetsTheCallerGoOn() {
            AgentHarness.applyState(only([]))
            const guard = createTemporaryObject(guardComponent, root)
            let went = 0
            verify(!guard.guard("quit", () => ++went))
            // Nothing to ask: the question is not even made.
            compare(guard.dialog, null)
            compare(went, 0)
        }

        function test_oneChangedConnectionOnQuit() {
            AgentHarness.applyState(only([2]))
            const guard = createTemporaryObject(guardComponent, root)
            verify(guard.guard("quit", () => {}))
            const dialog = guard.dialog
            tryVerify(() => dialog.opened)
            compare(dialog.title, "Выйти без сохранения?")
            compare(dialog.text, "Подключение «Офис»: есть несохранённые изменения. Интерфейс завершится, и всё, что не сохранено, пропадёт.")
            compare(buttonTexts(dialog), ["Остаться", "Выйти без сохранения", "Сохранить и выйти"])
            tryVerify(() => buttonOf(dialog, 2).activeFocus)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
        }

        function test_texts_data() {
            return [
                { tag: "new exit on selection", reason: "selection", kind: "exit", name: "Новый выход", isNew: true,
                  title: "Уйти, не сохранив?", save: "Добавить и уйти",
                  text: "Выход «Новый выход» ещё не добавлено. Если уйти, черновик останется в списке с пометкой «Не сохранено»; подключением он станет, когда вы нажмёте «Добавить»." },
                { tag: "tab reads as selection", reason: "tab", kind: "profile", name: "Офис", isNew: false,
                  title: "Уйти, не сохранив?", save: "Сохранить и уйти",
                  text: "Подключение «Офис»: есть несохранённые изменения. Если уйти, они останутся в черновике и будут на месте, когда вы вернётесь, но в работу не пойдут, пока их не сохранить." },
                { tag: "direct list on close", reason: "close", kind: "directList", name: "Прямо в интернет", isNew: false,
                  title: "Закрыть Пелорин без сохранения?", save: "Сохранить и закрыть",
                  text: "Список «Прямо в интернет»: есть несохранённые изменения. Интерфейс завершится, и всё, что не сохранено, пропадёт." },
            ]
        }
        function test_texts(data) {
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.ask(data.reason, data.kind, data.name, data.isNew)
            compare(dialog.title, data.title)
            compare(dialog.text, data.text)
            compare(dialog.buttons[2].text, data.save)
            dialog.close()
        }

        function test_manyAndLost() {
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.askMany("close", [{ kind: "exit", name: "Новый выход", isNew: true, lost: false },
                                     { kind: "profile", name: "<b>x</b><img src=x>", isNew: false, lost: false }])
            compare(dialog.mode, "many")
            compare(dialog.text, "Не сохранено: Выход «Новый выход» (не добавлено); Подключение «<b>x</b><img src=x>». Интерфейс завершится, и всё, что не сохранено, пропадёт.")
            compare(buttonTexts(dialog), ["Остаться", "Закрыть без сохранения"])
            verify(dialog.destructive)
            const spies = ["stay", "leave", "save"].map(n => createTemporaryObject(spyComponent, root, { target: dialog, signalName: n }))
            tryVerify(() => buttonOf(dialog, 0).activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => !dialog.visible)
            compare(spies.map(s => s.count), [1, 0, 0])
            dialog.askMany("selection", [{ kind: "profile", name: "Офис", isNew: false, lost: true }])
            compare(dialog.mode, "lost")
            compare(dialog.text, "Подключение «Офис»: связи с агентом нет, набранное хранится только в окне. Если уйти, оно пропадёт: вернуть его будет нельзя.")
            tryVerify(() => dialog.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            compare(spies.map(s => s.count), [2, 0, 0])
            dialog.askMany("selection", [{ kind: "profile", name: "Офис", isNew: false, lost: false }])
            compare(dialog.mode, "many")
            dialog.close()
        }

        function test_twoFormsOnClose() {
            AgentHarness.applyState(only([1, 2]))
            const guard = createTemporaryObject(guardComponent, root)
            let went = 0
            verify(guard.guard("close", () => ++went))
            compare(guard.dialog.mode, "many")
            verify(guard.dialog.text.indexOf("Выход «Новый выход» (не добавлено)") >= 0)
            tryVerify(() => buttonOf(guard.dialog, 0).activeFocus)
            keyClick(Qt.Key_Enter)
            tryVerify(() => !guard.dialog.visible)
            compare(went, 0)
            verify(guard.guard("close", () => ++went))
            tryVerify(() => guard.dialog.opened)
            mouseClick(buttonOf(guard.dialog, 1))
            compare(went, 1)
        }

        function test_directListSaveTargetHasNoId() {
            startWith(only([3]), { "edit.save": { ok: { outcome: "failed", message: "Диск полон" } } })
            const guard = createTemporaryObject(guardComponent, root)
            const asked = createTemporaryObject(spyComponent, root, { target: guard, signalName: "formRequested" })
            let went = 0
            verify(guard.guard("quit", () => ++went))
            compare(guard.dialog.noun, "Список «Прямо в интернет»")
            tryVerify(() => buttonOf(guard.dialog, 2).activeFocus)
            keyClick(Qt.Key_Return)
            tryCompare(asked, "count", 1, 10000)
            compare(asked.signalArguments[0][0], "directList")
            compare(went, 0)
            const saves = AgentHarness.requests().filter(r => r.cmd === "edit.save")
            compare(saves.length, 1)
            compare(JSON.stringify(saves[0].args), JSON.stringify({ target: { kind: "directList" } }))
        }

        function test_saveThenQuit_data() {
            return [
                { tag: "saved", reply: { ok: { outcome: "saved" } }, went: 1, asked: 0 },
                { tag: "invalid", reply: { ok: { outcome: "invalid" } }, went: 0, asked: 1 },
                { tag: "error", reply: { error: { code: "failed", message: "нет" } }, went: 0, asked: 1 },
            ]
        }
        function test_saveThenQuit(data) {
            startWith(only([2]), { "edit.save": data.reply })
            const guard = createTemporaryObject(guardComponent, root)
            const asked = createTemporaryObject(spyComponent, root, { target: guard, signalName: "formRequested" })
            let went = 0
            verify(guard.guard("quit", () => ++went))
            tryVerify(() => guard.dialog.opened)
            mouseClick(buttonOf(guard.dialog, 2))
            tryVerify(() => went + asked.count > 0, 10000)
            compare(went, data.went)
            compare(asked.count, data.asked)
            if (data.asked)
                compare(asked.signalArguments[0][0], office)
            verify(!guard.dialog.visible)
            const save = AgentHarness.requests().filter(r => r.cmd === "edit.save")[0]
            compare(save.args.target.id, office)
            compare(save.args.target.kind, "profile")
        }

        function test_answerAfterTheGuardIsGone() {
            startWith(only([2]), { "edit.save": { ok: { outcome: "saved" }, delayMs: 300 } })
            const guard = guardComponent.createObject(root)
            let went = 0
            guard.guard("quit", () => ++went)
            tryVerify(() => guard.dialog.opened)
            mouseClick(buttonOf(guard.dialog, 2))
            guard.destroy()
            wait(700)
            compare(went, 0)
        }

        function test_gatewayQuestion() {
            startWith(state(), { "connection.setEnabled": { ok: { ask: question } } })
            const dialog = createTemporaryObject(gatewayComponent, root)
            verify(!dialog.visible)
            Agent.toggle(question.id, true)
            tryVerify(() => dialog.opened, 10000)
            compare(dialog.choice, "tenMinutes")
            compare(findChild(dialog.contentItem, "gatewayPauseMessage").text, question.message)
            tryVerify(() => findChild(dialog.footer, "gatewayPauseConnect").activeFocus)
            mouseClick(choiceRow(dialog, "oneHour"))
            compare(dialog.choice, "oneHour")
            findChild(dialog.footer, "gatewayPauseConnect").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Enter)
            tryVerify(() => !dialog.visible)
            tryVerify(() => AgentHarness.sentCommands().indexOf("connection.connectGateway") >= 0, 10000)
            const sent = AgentHarness.requests().filter(r => r.cmd === "connection.connectGateway")
            compare(sent.length, 1)
            compare(sent[0].args.id, question.id)
            compare(sent[0].args.choice, "oneHour")
        }

        function test_gatewayEscapeDismissesOnce() {
            startWith(state(), { "connection.setEnabled": { ok: { ask: question } } })
            const dialog = createTemporaryObject(gatewayComponent, root)
            const watch = createTemporaryObject(agentWatch, root)
            Agent.toggle(question.id, true)
            tryVerify(() => dialog.opened, 10000)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            compare(watch.prompts, 2)  // set, then cleared once
            compare(JSON.stringify(Agent.gatewayPrompt), "{}")
            wait(100)
            compare(AgentHarness.sentCommands(), ["connection.setEnabled"])
        }

        function test_gatewayWithoutDurations() {
            const noChoices = JSON.parse(JSON.stringify(question))
            noChoices.choices = []
            startWith(state(), { "connection.setEnabled": { ok: { ask: noChoices } } })
            const dialog = createTemporaryObject(gatewayComponent, root)
            Agent.toggle(question.id, true)
            tryVerify(() => dialog.opened, 10000)
            compare(dialog.choice, "")
            verify(!findChild(dialog.footer, "gatewayPauseConnect").enabled)
            mouseClick(findChild(dialog.footer, "gatewayPauseCancel"))
            tryVerify(() => !dialog.visible)
            compare(AgentHarness.sentCommands(), ["connection.setEnabled"])
        }

        function test_gatewayFailureReachesTheUser() {
            startWith(state(), { "connection.setEnabled": { ok: { ask: question } },
                                 "connection.connectGateway": { error: { code: "invalidArguments",
                                                                         message: "Неизвестный срок паузы: tenMinutes" } } })
            const dialog = createTemporaryObject(gatewayComponent, root)
            const watch = createTemporaryObject(agentWatch, root)
            Agent.toggle(question.id, true)
            tryVerify(() => dialog.opened, 10000)
            mouseClick(findChild(dialog.footer, "gatewayPauseConnect"))
            tryVerify(() => watch.failures.length === 1, 10000)
            compare(watch.failures[0][1], "Неизвестный срок паузы: tenMinutes")
            verify(!dialog.visible)
        }

        function test_replacingQuestionKeepsTheSelection() {
            startWith(state(), { "connection.setEnabled": { ok: { ask: question } } })
            const dialog = createTemporaryObject(gatewayComponent, root)
            Agent.toggle(question.id, true)
            tryVerify(() => dialog.opened, 10000)
            mouseClick(choiceRow(dialog, "manual"))
            const replacing = JSON.parse(JSON.stringify(question))
            replacing.title = "<b>x</b><img src=x>"
            replacing.choices = [{ choice: "whileConnected", title: "Пока я подключён" }, { choice: "manual", title: "Вручную" }]
            Agent.offerGatewayPrompt(replacing)
            verify(dialog.visible)
            compare(dialog.choice, "manual")
            const title = findChild(dialog.header, "gatewayPauseTitle")
            compare(title.text, "<b>x</b><img src=x>")
            compare(title.textFormat, Text.PlainText)
            verify(findChild(dialog.contentItem, "gatewayChoice_manual").selected)
            verify(!findChild(dialog.contentItem, "gatewayChoice_whileConnected").selected)
            // Cleared from elsewhere: the dialog closes and sends nothing.
            Agent.dismissGatewayPrompt()
            tryVerify(() => !dialog.visible)
            wait(50)
            compare(AgentHarness.sentCommands(), ["connection.setEnabled"])
        }

        function test_gatewayKeyboard() {
            AgentHarness.applyState(state())
            const dialog = createTemporaryObject(gatewayComponent, root)
            Agent.offerGatewayPrompt(question)
            tryVerify(() => dialog.opened)
            const connect = findChild(dialog.footer, "gatewayPauseConnect")
            tryVerify(() => connect.activeFocus)
            const rows = ["tenMinutes", "oneHour", "manual"].map(c => findChild(dialog.contentItem, "gatewayChoice_" + c))
            // Tab leaves the last button for the rows; Return chooses without connecting.
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            const focused = rows.findIndex(r => r.activeFocus)
            verify(focused >= 0, "a duration row has the focus")
            verify(rows[focused].visualFocus)
            keyClick(Qt.Key_Return)
            compare(dialog.choice, rows[focused].identifier)
            verify(dialog.visible)
            keyClick(Qt.Key_Backtab)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            compare(JSON.stringify(Agent.gatewayPrompt), "{}")
        }

        function test_questionWithoutIdIsNoQuestion() {
            AgentHarness.applyState(state())
            const dialog = createTemporaryObject(gatewayComponent, root)
            const noId = JSON.parse(JSON.stringify(question))
            noId.id = ""
            Agent.offerGatewayPrompt(noId)
            wait(20)
            verify(!dialog.visible)
        }

        function test_replyThatAsksAgainReopens() {
            startWith(state(), { "connection.setEnabled": { ok: { ask: question } },
                                 "connection.connectGateway": { ok: { ask: question } } })
            const dialog = createTemporaryObject(gatewayComponent, root)
            Agent.toggle(question.id, true)
            tryVerify(() => dialog.opened, 10000)
            mouseClick(choiceRow(dialog, "manual"))
            mouseClick(findChild(dialog.footer, "gatewayPauseConnect"))
            tryVerify(() => !dialog.opened)
            tryVerify(() => dialog.opened, 10000)
            compare(dialog.choice, "tenMinutes")
            keyClick(Qt.Key_Escape)
        }

        function test_englishButtons() {
            AgentHarness.setLanguage("en")
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.ask("quit", "profile", "Office", true)
            compare(buttonTexts(dialog), ["Stay", "Quit without saving", "Add and quit"])
            compare(dialog.text, "Connection “Office” has not been added yet. The interface will quit, and everything that is not saved will be lost.")
            dialog.close()
            AgentHarness.setLanguage("ru")
        }
    }
}
