import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 900
    height: 780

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
        id: gatewayComponent
        GatewayPauseDialog {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "WizardFrame"
        when: windowShown

        function cleanup() {
            AgentHarness.stop()
        }
        function startWith(extraEditing, commands) {
            AgentHarness.setTimings(1500, 6000)
            AgentHarness.setAutoRestart(true)
            AgentHarness.start({ state: { link: { kind: "ready" }, edits: [] },
                                 editing: root.editing(extraEditing), commands: commands || {} })
            tryVerify(() => Agent.hasState, 5000)
        }
        function sent(prefix) {
            return AgentHarness.sentCommands().filter(c => c.startsWith(prefix || "edit.")
                                                           || c === "connection.setEnabled")
        }
        function make() {
            return createTemporaryObject(wizardComponent, root)
        }
        function item(wizard, name) {
            return findChild(wizard.contentItem, name)
        }

        function begin(kind, extraEditing, commands) {
            startWith(extraEditing, commands)
            const wizard = make()
            wizard.begin(kind)
            tryVerify(() => wizard.opened, 3000)
            // Clicks land where the rows have placed their buttons: the
            // popup's column sizes the rows first.
            waitForItemPolished(wizard.contentItem)
            waitForItemPolished(item(wizard, "wizardHeader"))
            waitForItemPolished(item(wizard, "wizardFooter"))
            if (kind === "internal")
                tryVerify(() => wizard.profileForm.loaded, 3000)
            return wizard
        }
        function setText(wizard, name, value) {
            const f = item(wizard, name)
            f.inputItem.forceActiveFocus()
            f.inputItem.selectAll()
            keySequence("ctrl+a")
            keyClick(Qt.Key_Delete)
            if (value !== "")
                AgentHarness.typeText(f.Window.window, value)
        }
        function next(wizard) {
            mouseClick(wizard.nextButton)
        }
        // Walks an internal connection to the step named, filling what the
        // steps before it need.
        function walkTo(wizard, target) {
            const order = ["intro", "gateway", "login", "routes", "names", "review"]
            while (wizard.step !== target) {
                const here = wizard.step
                if (here === "routes" && wizard.profileForm.textValue("addressesText") === "")
                    setText(wizard, "wizAddresses", "10.0.0.0/8")
                next(wizard)
                tryVerify(() => wizard.step === order[order.indexOf(here) + 1], 3000, "left " + here)
            }
        }

        // In a window too low for a step, Tab brings each field it reaches
        // into view, whichever way the step has to scroll.
        function test_tabScrollsTheFocusedFieldIntoView() {
            const wizard = begin("internal")
            walkTo(wizard, "login")
            wizard.height = 330
            const scroll = item(wizard, "wizardStepScroll")
            tryVerify(() => scroll.contentItem.contentHeight > scroll.height + 40, 3000,
                      "the step must be taller than its view")
            const win = root.Window.window
            let inStep = 0
            let scrolled = false
            for (let i = 0; i < 24; ++i) {
                keyClick(i < 12 ? Qt.Key_Tab : Qt.Key_Backtab)
                const focused = win.activeFocusItem
                let node = focused
                while (node && node !== scroll)
                    node = node.parent
                if (!node)
                    continue
                inStep += 1
                scrolled = scrolled || scroll.contentItem.contentY > 0
                const at = focused.mapToItem(scroll, 0, 0)
                verify(at.y >= 0 && at.y + focused.height <= scroll.height,
                       "focused item out of view at " + at.y + " of " + scroll.height)
            }
            verify(inStep > 4)
            verify(scrolled)
        }

        function test_loadsWithItsContract() {
            startWith()
            const wizard = make()
            verify(wizard)
            compare(wizard.objectName, "addWizard")
            compare(wizard.step, "chooser")
            compare(wizard.kind, "")
            verify(wizard.profileForm && wizard.exitForm && wizard.session && wizard.serverSheet)
            verify(wizard.closeDialog && wizard.filePicker && wizard.nextButton && wizard.backButton)
            compare(wizard.form, wizard.exitForm)
            const spy = createTemporaryObject(spyComponent, root, { target: wizard, signalName: "added" })
            verify(spy.valid)
        }

        function test_noKindOpensTheChooserAndEscapeClosesSilently_data() {
            return [{ tag: "escape", how: "escape" }, { tag: "close button", how: "button" }]
        }
        function test_noKindOpensTheChooserAndEscapeClosesSilently(data) {
            const wizard = begin("")
            compare(wizard.step, "chooser")
            verify(!item(wizard, "wizardStepLabel").visible)
            verify(!item(wizard, "wizardProgress").visible)
            verify(!wizard.backButton.visible)
            verify(!wizard.nextButton.visible)
            verify(item(wizard, "choiceExit").visible && item(wizard, "choiceInternal").visible)
            if (data.how === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(item(wizard, "wizardCloseButton"))
            tryVerify(() => !wizard.visible, 3000)
            verify(!wizard.closeDialog.visible)
            wait(100)
            compare(sent(), [])
            compare(AgentHarness.sentCommands().filter(c => c !== "catalog.get"), [])
        }

        function test_internalBeginMakesOneFormAndBackRevertsIt() {
            const wizard = begin("internal")
            compare(wizard.step, "intro")
            verify(!item(wizard, "wizardStepLabel").visible)
            compare(wizard.nextButton.text, "Начать")
            const made = AgentHarness.argsOf("edit.new")
            compare(made.length, 1)
            compare(made[0].kind, "profile")
            const id = wizard.profileForm.targetId
            mouseClick(wizard.backButton)
            compare(wizard.step, "chooser")
            compare(wizard.kind, "")
            tryVerify(() => AgentHarness.countOf("edit.revert") === 1, 3000)
            compare(AgentHarness.argsOf("edit.revert")[0].target.id.toUpperCase(), id.toUpperCase())
            tryVerify(() => !Agent.hasEdit("profile", id), 3000)
            verify(wizard.visible)
        }

        function test_stepCounters_data() {
            return [
                { tag: "start", kind: "exit", route: "undecided", step: "start", number: 0, total: 0 },
                { tag: "gateway", kind: "internal", route: "undecided", step: "gateway", number: 1, total: 5 },
                { tag: "internal review", kind: "internal", route: "undecided", step: "review", number: 5, total: 5 },
                { tag: "imported name", kind: "exit", route: "imported", step: "nameCountry", number: 1, total: 2 },
                { tag: "vpsHave", kind: "exit", route: "vps", step: "vpsHave", number: 1, total: 5 },
                { tag: "vpsGuide", kind: "exit", route: "vps", step: "vpsGuide", number: 1, total: 5 },
                { tag: "manual tunnel", kind: "exit", route: "manual", step: "tunnel", number: 3, total: 5 },
                { tag: "intro", kind: "internal", route: "undecided", step: "intro", number: 0, total: 5 },
            ]
        }
        function test_stepCounters(data) {
            startWith()
            const wizard = make()
            wizard.kind = data.kind
            wizard.route = data.route
            wizard.step = data.step
            wizard.open()
            tryVerify(() => wizard.opened, 3000)
            // Clicks land where the rows have placed their buttons: the
            // popup's column sizes the rows first.
            waitForItemPolished(wizard.contentItem)
            waitForItemPolished(item(wizard, "wizardHeader"))
            waitForItemPolished(item(wizard, "wizardFooter"))
            compare(wizard.stepNumber, data.number)
            compare(wizard.stepTotal, data.total)
            const label = item(wizard, "wizardStepLabel")
            compare(label.visible, data.number > 0)
            if (data.number > 0)
                compare(label.text, "Шаг " + data.number + " из " + data.total)
            const bar = item(wizard, "wizardProgress")
            let filled = 0
            let segments = 0
            for (let i = 0; i < bar.children.length; ++i) {
                const c = bar.children[i]
                if (c.height === 4) {
                    ++segments
                    if (Qt.colorEqual(c.color, Theme.accent))
                        ++filled
                }
            }
            compare(segments, data.total)
            compare(filled, data.number)
        }

        function test_stepCheckLooksOnlyAtTheStepsFields_data() {
            return [
                { tag: "login issue only", issues: [{ field: "username", message: "Логин не указан" }], leaves: true },
                { tag: "port issue", issues: [{ field: "port", message: "Порт вне диапазона" }], leaves: false,
                  shown: "wizPort", message: "Порт вне диапазона" },
                { tag: "host issue", issues: [{ field: "host", message: "Адрес шлюза не указан" }], leaves: false,
                  shown: "wizHost", message: "Адрес шлюза не указан" },
            ]
        }
        function test_stepCheckLooksOnlyAtTheStepsFields(data) {
            const wizard = begin("internal", { validateIssues: data.issues })
            walkTo(wizard, "gateway")
            setText(wizard, "wizName", "Офис")
            next(wizard)
            tryVerify(() => AgentHarness.countOf("edit.validate") === 1 && !wizard.busy, 3000)
            if (data.leaves) {
                tryCompare(wizard, "step", "login", 3000)
                verify(!wizard.session.showErrors)
                compare(item(wizard, "wizUsername").errors, [])
                return
            }
            wait(50)
            compare(wizard.step, "gateway")
            verify(wizard.session.showErrors)
            compare(item(wizard, data.shown).errors, [data.message])
            // The name was sent before the check.
            compare(AgentHarness.argsOf("edit.update").slice(-1)[0].profile.profile.name, "Офис")
            setText(wizard, "wizName", "Офис2")
            verify(!wizard.session.showErrors)
            compare(item(wizard, data.shown).errors, [])
        }

        function test_routesNeedAnEntry_data() {
            return [
                { tag: "separators only", text: " ,; \n,", leaves: false },
                { tag: "empty", text: "", leaves: false },
                { tag: "two entries", text: "10.0.0.0/8, 10.1.2.3", leaves: true },
            ]
        }
        function test_routesNeedAnEntry(data) {
            const wizard = begin("internal")
            walkTo(wizard, "routes")
            const checks = AgentHarness.countOf("edit.validate")
            const field = item(wizard, "wizAddresses")
            field.inputItem.forceActiveFocus()
            field.inputItem.text = data.text
            wizard.session.setField("addressesText", data.text)
            next(wizard)
            tryVerify(() => AgentHarness.countOf("edit.validate") === checks + 1 && !wizard.busy, 3000)
            if (data.leaves) {
                tryCompare(wizard, "step", "names", 3000)
                return
            }
            wait(50)
            compare(wizard.step, "routes")
            verify(wizard.routesEmpty)
            compare(field.errors, ["Укажите хотя бы один адрес или сеть: иначе в туннель ничего не пойдёт"])
            field.inputItem.forceActiveFocus()
            keyClick("1")
            compare(field.errors, [])
            verify(!wizard.routesEmpty)
        }

        function test_skippedNamesComeBackWithTheirIssuesAfterAnInvalidSave() {
            const issues = [{ field: "domain:1", message: "Домен «a..b» не разбирается" },
                            { field: "domain:2", message: "Домен «a..b» не разбирается" }]
            const wizard = begin("internal", { saveIssues: issues })
            walkTo(wizard, "names")
            setText(wizard, "wizDomains", "a..b")
            mouseClick(item(wizard, "wizSkip"))
            compare(wizard.step, "review")
            compare(AgentHarness.countOf("edit.validate"), 3)
            next(wizard)
            tryCompare(wizard, "step", "names", 3000)
            verify(wizard.session.showErrors)
            compare(item(wizard, "wizDomains").errors, ["Домен «a..b» не разбирается"])
            compare(wizard.failure, "")
            verify(wizard.visible)
        }

        function test_invalidSaveOnNoStepsFieldsShowsTheFailureLine() {
            const wizard = begin("internal", { saveIssues: [{ field: "tcpProbe", message: "Адрес проверки не разбирается" }] })
            walkTo(wizard, "review")
            next(wizard)
            tryVerify(() => wizard.failure !== "", 3000)
            compare(wizard.step, "review")
            compare(wizard.failure, "Проверьте поля подключения")
            const line = item(wizard, "wizFailure")
            verify(line.visible)
            compare(line.text, "Проверьте поля подключения")
            verify(!wizard.busy)
        }

        // A kind chosen and nothing typed: nothing would be lost, so the
        // wizard closes at once and drops the form it made.
        function test_nothingTypedClosesAtOnce_data() {
            return [{ tag: "internal, escape", kind: "internal", how: "escape" },
                    { tag: "internal, close button", kind: "internal", how: "button" },
                    { tag: "exit start, escape", kind: "exit", how: "escape" }]
        }
        function test_nothingTypedClosesAtOnce(data) {
            const wizard = begin(data.kind)
            if (data.kind === "internal")
                tryVerify(() => wizard.profileForm.loaded, 3000)
            verify(!wizard.hasInput)
            if (data.how === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(item(wizard, "wizardCloseButton"))
            tryVerify(() => !wizard.visible, 3000)
            verify(!wizard.closeDialog.visible)
            if (data.kind === "internal")
                tryVerify(() => AgentHarness.countOf("edit.revert") === 1, 3000)
        }

        function test_escapeOnTheCloseQuestionContinues() {
            const wizard = begin("internal")
            tryVerify(() => wizard.profileForm.loaded, 3000)
            wizard.session.setField("profile.name", "Офис")
            verify(wizard.hasInput)
            keyClick(Qt.Key_Escape)
            tryVerify(() => wizard.closeDialog.opened, 3000)
            compare(wizard.closeDialog.title, "Закрыть помощника?")
            compare(wizard.closeDialog.text, "Введённые данные не сохранятся.")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !wizard.closeDialog.visible, 3000)
            verify(wizard.visible)
            compare(wizard.step, "intro")
            verify(wizard.profileForm.loaded)
            wait(100)
            compare(AgentHarness.countOf("edit.revert"), 0)
            // The question's other answer closes and drops the form.
            mouseClick(item(wizard, "wizardCloseButton"))
            tryVerify(() => wizard.closeDialog.opened, 3000)
            wizard.closeDialog.buttonAt(1).clicked()
            tryVerify(() => !wizard.visible, 3000)
            tryVerify(() => AgentHarness.countOf("edit.revert") === 1, 3000)
        }

        function test_closeQuestionNamesAConfiguredServer() {
            const wizard = begin("exit")
            wizard.route = "vps"
            wizard.serverConfigured = true
            wizard.requestClose()
            tryVerify(() => wizard.closeDialog.opened, 3000)
            verify(wizard.closeDialog.text.startsWith("Сервер уже настроен под ключ этого компьютера."))
            keyClick(Qt.Key_Escape)
            tryVerify(() => !wizard.closeDialog.visible, 3000)
            verify(wizard.visible)
        }

        function test_whileACheckWaitsNothingElseMoves() {
            const wizard = begin("internal", {}, { "edit.validate": { delayMs: 700 } })
            walkTo(wizard, "gateway")
            next(wizard)
            verify(wizard.busy)
            verify(wizard.nextButton.busy)
            verify(!wizard.backButton.enabled)
            verify(!item(wizard, "wizardCloseButton").enabled)
            keyClick(Qt.Key_Escape)
            wizard.goBack()
            wizard.requestClose()
            verify(!wizard.closeDialog.visible)
            compare(wizard.step, "gateway")
            tryVerify(() => !wizard.busy, 3000)
            tryCompare(wizard, "step", "login", 3000)
        }

        function test_connectNowGoesThroughTheSwitch_data() {
            return [{ tag: "on", connect: true }, { tag: "off", connect: false }]
        }
        function test_connectNowGoesThroughTheSwitch(data) {
            const wizard = begin("internal")
            const spy = createTemporaryObject(spyComponent, root, { target: wizard, signalName: "added" })
            walkTo(wizard, "review")
            const id = wizard.profileForm.targetId
            if (!data.connect)
                mouseClick(item(wizard, "wizConnectNow"))
            compare(wizard.connectNow, data.connect)
            next(wizard)
            tryCompare(spy, "count", 1, 3000)
            compare(spy.signalArguments[0][0], "profile")
            compare(spy.signalArguments[0][1], id)
            tryVerify(() => !wizard.visible, 3000)
            if (data.connect) {
                tryVerify(() => AgentHarness.countOf("connection.setEnabled") === 1, 3000)
                const args = AgentHarness.argsOf("connection.setEnabled")[0]
                compare(args.id, id)
                compare(args.on, true)
            }
            wait(100)
            compare(AgentHarness.countOf("connection.setEnabled"), data.connect ? 1 : 0)
            compare(AgentHarness.countOf("edit.revert"), 0)
        }

        function test_connectNowAskOpensTheGatewayQuestion() {
            const ask = { id: "00000000-0000-4000-8000-000000000077", title: "Шлюз занят",
                          message: "Шлюзом пользуется ноутбук. Поставить его на паузу?", holder: "ноутбук",
                          choices: [{ choice: "tenMinutes", title: "10 минут" }] }
            const wizard = begin("internal", {}, { "connection.setEnabled": { ok: { ask: ask } } })
            const gateway = createTemporaryObject(gatewayComponent, root)
            walkTo(wizard, "review")
            next(wizard)
            tryVerify(() => !wizard.visible, 3000)
            tryVerify(() => gateway.visible, 3000)
            compare(Agent.gatewayPrompt.id, ask.id)
            gateway.close()
        }

        function test_saveThatCannotRunEndsBusyWithAFailure() {
            const wizard = begin("", {}, { "edit.new": { error: { code: "internal", message: "" } } })
            wizard.chooseKind("internal")
            tryVerify(() => wizard.failure === "Не удалось создать форму подключения", 3000)
            verify(!wizard.profileForm.loaded)
            wizard.step = "review"
            next(wizard)
            verify(!wizard.busy)
            compare(wizard.failure, "Форма ещё не открыта")
            verify(item(wizard, "wizFailure").visible)
            verify(item(wizard, "wizardCloseButton").enabled)
        }

        function test_failedSaveShowsTheAgentsMessage() {
            const wizard = begin("internal", {}, { "edit.save": { error: { code: "io", message: "Диск полон" } } })
            walkTo(wizard, "review")
            next(wizard)
            tryVerify(() => wizard.failure !== "", 3000)
            compare(wizard.failure, "Диск полон")
            verify(wizard.visible)
            verify(!wizard.busy)
            // Any edit hides it until the next try.
            mouseClick(wizard.backButton)
            compare(wizard.failure, "")
        }

        function test_lostLinkHoldsNextAndAddWithTheNote() {
            const wizard = begin("internal")
            walkTo(wizard, "gateway")
            AgentHarness.setAutoRestart(false)
            Agent.call("fake.crash", {})
            tryVerify(() => wizard.profileForm.lost, 5000)
            verify(item(wizard, "wizLostNote").visible)
            verify(!wizard.nextButton.enabled)
            const before = AgentHarness.sentCommands().length
            wizard.goNext()
            compare(wizard.step, "gateway")
            verify(!wizard.busy)
            wizard.step = "review"
            wizard.finish()
            verify(!wizard.busy)
            compare(AgentHarness.sentCommands().length, before)
            // Once the agent is back and the form made again, "Добавить" stores it.
            const spy = createTemporaryObject(spyComponent, root, { target: wizard, signalName: "added" })
            AgentHarness.setAutoRestart(true)
            Agent.reconnect()
            tryVerify(() => !wizard.formWaiting && !wizard.profileForm.lost, 5000)
            verify(!item(wizard, "wizLostNote").visible)
            verify(wizard.nextButton.enabled)
            mouseClick(wizard.nextButton)
            tryCompare(spy, "count", 1, 3000)
            compare(spy.signalArguments[0][1], wizard.profileForm.targetId)
        }

        // An answer that reaches a wizard already gone (its host went away
        // while the question was out, or the agent went with it) does
        // nothing: no script error on the gone wizard.
        function test_catalogueAnswerAfterTheWizardIsGone_data() {
            return [{ tag: "answered", crash: false }, { tag: "agent gone", crash: true }]
        }
        function test_catalogueAnswerAfterTheWizardIsGone(data) {
            failOnWarning(/(TypeError|ReferenceError): /)
            startWith({}, { "catalog.get": { ok: { countries: [] }, delayMs: 800 } })
            const wizard = wizardComponent.createObject(root)
            wizard.begin("")
            tryVerify(() => AgentHarness.countOf("catalog.get") === 1, 3000)
            wizard.destroy()
            wait(0)
            if (data.crash) {
                Agent.call("fake.crash", {})
                tryVerify(() => !Agent.linkReady, 5000)
            }
            wait(1200)
        }

        function test_catalogueIsAskedAgainOnlyAfterAFailure() {
            startWith({}, { "catalog.get": { sequence: [{ error: { code: "io", message: "нет" } },
                                                         { ok: { countries: [{ code: "NL", name: "Нидерланды" }] } }] } })
            const wizard = make()
            wizard.begin("")
            tryVerify(() => AgentHarness.countOf("catalog.get") === 1 && !wizard._catalogTried, 3000)
            wizard.close()
            wizard.begin("exit")
            tryVerify(() => wizard.countries.length === 1, 3000)
            wizard.close()
            wizard.begin("")
            wait(100)
            compare(AgentHarness.countOf("catalog.get"), 2)
            compare(wizard.countries[0].code, "NL")
        }

        function test_aFormThatWasNotMadeSaysSoOnItsSteps() {
            const wizard = begin("", {}, { "edit.new": { error: { code: "internal", message: "Агент занят" } } })
            wizard.chooseKind("internal")
            tryCompare(wizard, "failure", "Агент занят", 3000)
            verify(item(wizard, "wizStepFailure").visible)
            mouseClick(wizard.nextButton)
            compare(wizard.step, "gateway")
            verify(!item(wizard, "wizStepFailure").visible)
            mouseClick(wizard.nextButton)
            compare(wizard.step, "gateway")
            compare(wizard.failure, "Не удалось создать форму подключения")
            verify(item(wizard, "wizStepFailure").visible)
            verify(!wizard.busy)
            compare(AgentHarness.countOf("edit.validate"), 0)
        }

        function test_destroyedWhileOpenLeavesNoFormBehind() {
            startWith()
            // Made as a temporary object, so that a failure here leaves no
            // wizard behind for the next tests; destroyed below on purpose.
            const wizard = createTemporaryObject(wizardComponent, root)
            wizard.begin("internal")
            tryVerify(() => wizard.profileForm.loaded, 3000)
            const id = wizard.profileForm.targetId
            // The form's state comes after the reply that made it.
            tryVerify(() => Agent.hasEdit("profile", id), 3000)
            wizard.destroy()
            tryVerify(() => AgentHarness.countOf("edit.revert") === 1, 3000)
            compare(AgentHarness.argsOf("edit.revert")[0].target.id, id)
            tryVerify(() => !Agent.hasEdit("profile", id), 3000)
        }
    }
}
