import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "qrc:/Pelorin/panes/connections/connectionFormat.js" as Fmt

// The add wizard in the main window by keyboard alone: it holds the focus
// while open, Tab and Shift+Tab cycle inside it, the keys never reach the
// page behind, Escape closes or asks, and the focus goes back where it was.
Item {
    id: root
    width: 400
    height: 300

    Component {
        id: windowComponent
        SettingsWindow {}
    }

    TestCase {
        name: "WizardKeyboard"
        when: windowShown

        property var win: null

        function editing() {
            return {
                templates: {
                    profile: { profile: { name: "", host: "", port: 443, username: "", realm: "", dnsServer: "" },
                               password: "", addressesText: "", domainsText: "" },
                    exit: { profile: { name: "", countryCode: "", endpointHost: "", endpointPort: 51820,
                                       serverPublicKey: "", tunnelAddress: "" },
                            presharedKey: "", dnsText: "1.1.1.1, 1.0.0.1", publicKey: "Q2xpZW50S2V5" }
                },
                saved: {}
            }
        }
        function startAgent(editingRules, commands) {
            AgentHarness.setTimings(1500, 6000)
            const state = AgentHarness.fixture("connectionsStatuses")
            state.edits = []
            AgentHarness.start({ state: state, editing: editingRules, commands: commands || {} })
            tryVerify(() => Agent.hasState, 10000)
        }
        function init() {
            Fmt.resetMemory()
            startAgent(editing())
            win = createTemporaryObject(windowComponent, root)
            win.visible = true
            win.requestActivate()
            tryVerify(() => win.active, 5000)
        }
        function cleanup() {
            AgentHarness.stop()
            win = null
        }

        function pane() {
            const loader = findChild(win.contentItem, "pane_connections")
            tryVerify(() => loader.status === Loader.Ready, 10000)
            tryCompare(loader.item, "mode", "split", 10000)
            return loader.item
        }
        function inside(item, ancestor) {
            for (let it = item; it; it = it.parent) {
                if (it === ancestor)
                    return true
            }
            return false
        }
        function focusNamed() {
            const item = win.activeFocusItem
            return item ? item.objectName : ""
        }
        // The named item holds the keyboard focus, itself or through a part of it.
        function focusIn(name) {
            for (let it = win.activeFocusItem; it; it = it.parent) {
                if (it.objectName === name)
                    return true
            }
            return false
        }
        function typed(text) {
            AgentHarness.typeText(win, text)
        }
        // The add button behind the wizard has the focus, then the wizard
        // opens as its menu opens it.
        function openFromTheAddButton(kind) {
            const p = pane()
            const add = findChild(p.list, "addButton")
            add.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(() => add.activeFocus, 5000, "add " + add.visible + " " + add.enabled + " " + win.activeFocusItem + " " + focusNamed() + " " + win.active)
            p.openWizard(kind)
            const wizard = p.wizard
            tryVerify(() => wizard.opened, 10000)
            waitForRendering(wizard.contentItem)
            return { wizard: wizard, add: add }
        }

        // As a user opens it: Tab to "Добавить", Return (the menu starts on
        // its first entry), Return.
        function openThroughTheMenuByKeys() {
            const p = pane()
            const add = findChild(p.list, "addButton")
            add.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(() => add.activeFocus, 5000)
            keyClick(Qt.Key_Return)
            const menu = findChild(p.list, "addMenu")
            tryVerify(() => menu.opened, 5000)
            keyClick(Qt.Key_Return)
            tryVerify(() => p.wizard && p.wizard.opened, 10000)
            tryVerify(() => !menu.visible, 5000)
            waitForRendering(p.wizard.contentItem)
            return { wizard: p.wizard, add: add }
        }
        function test_throughTheMenuTheKeysStayInside() {
            const opened = openThroughTheMenuByKeys()
            const wizard = opened.wizard
            tryVerify(() => wizard.profileForm.loaded, 10000)
            wait(50)
            for (let i = 0; i < 12; ++i) {
                keyClick(Qt.Key_Tab)
                verify(inside(win.activeFocusItem, wizard.contentItem.parent), "Tab " + i + " left the wizard for " + focusNamed())
            }
        }

        // Return in a field goes on as "Далее" does, and each step begins
        // with the focus on its first field; a list keeps Return for its
        // line breaks and goes on by Ctrl+Return; the review begins on its
        // "Добавить", whose Return adds once, however often it comes.
        function test_returnGoesOnFromStepToStep() {
            // The save takes a while: the keys after the first Return come
            // while it runs.
            startAgent(editing(), { "edit.save": { delayMs: 700 } })
            const wizard = openThroughTheMenuByKeys().wizard
            tryVerify(() => wizard.profileForm.loaded, 10000)
            compare(wizard.step, "intro")
            tryVerify(() => focusNamed() === "wizNext", 10000, focusNamed())
            keyClick(Qt.Key_Return)
            tryCompare(wizard, "step", "gateway", 10000)
            tryVerify(() => focusIn("wizName"), 10000, focusNamed())
            typed("Офис")
            keyClick(Qt.Key_Tab)
            verify(focusIn("wizHost"), focusNamed())
            typed("vpn.example.com")
            keyClick(Qt.Key_Return)
            tryCompare(wizard, "step", "login", 10000)
            compare(AgentHarness.countOf("edit.validate"), 1)
            tryVerify(() => focusIn("wizUsername"), 10000, focusNamed())
            typed("ivan")
            keyClick(Qt.Key_Tab)
            verify(focusIn("wizPassword"), focusNamed())
            typed("secret")
            keyClick(Qt.Key_Return)
            tryCompare(wizard, "step", "routes", 10000)
            tryVerify(() => focusIn("wizAddresses"), 10000, focusNamed())
            typed("10.0.0.0/8")
            keyClick(Qt.Key_Return)
            typed("10.1.2.3")
            wait(100)
            compare(wizard.step, "routes")
            compare(AgentHarness.countOf("edit.validate"), 2)
            compare(findChild(wizard.contentItem, "wizAddresses").text, "10.0.0.0/8\n10.1.2.3")
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            tryCompare(wizard, "step", "names", 10000)
            tryVerify(() => focusIn("wizDomains"), 10000, focusNamed())
            typed("corp.example.com")
            keyClick(Qt.Key_Tab)
            verify(focusIn("wizDns"), focusNamed())
            typed("10.0.0.53")
            keyClick(Qt.Key_Return)
            tryCompare(wizard, "step", "review", 10000)
            tryVerify(() => focusNamed() === "wizNext", 10000, focusNamed())
            verify(wizard.connectNow)
            compare(AgentHarness.countOf("edit.save"), 0)
            tryVerify(() => wizard.nextButton.enabled, 10000)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            verify(wizard.busy)
            tryVerify(() => !wizard.visible, 10000)
            wait(100)
            compare(AgentHarness.countOf("edit.save"), 1)
            compare(AgentHarness.countOf("connection.setEnabled"), 1)
            const saved = AgentHarness.argsOf("edit.update").slice(-1)[0].profile
            compare(saved.profile.host, "vpn.example.com")
            compare(saved.password, "secret")
            compare(saved.addressesText, "10.0.0.0/8\n10.1.2.3")
            compare(saved.profile.dnsServer, "10.0.0.53")
        }

        // Return in a field the agent finds wanting: the step stays, shows
        // what is missing, and the focus stays in the field.
        function test_returnInAFieldShowsWhatIsMissing() {
            const rules = editing()
            rules.validateIssues = [{ field: "username", message: "Логин не указан" }]
            startAgent(rules)
            const wizard = openThroughTheMenuByKeys().wizard
            tryVerify(() => wizard.profileForm.loaded, 10000)
            keyClick(Qt.Key_Return)
            tryCompare(wizard, "step", "gateway", 10000)
            tryVerify(() => focusIn("wizName"), 10000, focusNamed())
            keyClick(Qt.Key_Return)
            tryCompare(wizard, "step", "login", 10000)
            tryVerify(() => focusIn("wizUsername"), 10000, focusNamed())
            keyClick(Qt.Key_Return)
            tryVerify(() => AgentHarness.countOf("edit.validate") === 2 && !wizard.busy, 10000)
            wait(100)
            compare(wizard.step, "login")
            verify(wizard.session.showErrors)
            compare(findChild(wizard.contentItem, "wizUsername").errors, ["Логин не указан"])
            verify(focusIn("wizUsername"), focusNamed())
            // The review never hears a Return from elsewhere: Ctrl+Return
            // there adds nothing.
            wizard.step = "review"
            tryVerify(() => focusNamed() === "wizNext", 10000, focusNamed())
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            wait(100)
            compare(AgentHarness.countOf("edit.save"), 0)
        }

        // Return, keypad Enter, Ctrl+Return or "Далее" on a step that is
        // still wanting puts the focus into the first field, in screen
        // order, that shows what is missing, and what the user types next
        // goes there; the step itself stays. A failed save goes back to the
        // first wanting step with the focus in its wanting field. Where no
        // field of the step can mend it, the focus stays.
        function test_aWantingStepTakesTheFocusToWhatIsMissing_data() {
            const issue = (field, message) => ({ field: field, message: message })
            return [
                { tag: "gateway: the address, after a name and Return", kind: "internal", step: "gateway",
                  issues: [issue("host", "Укажите адрес шлюза FortiGate")], typedFirst: "Kbd", by: "return",
                  focus: "wizHost", type: "198.51.100.2" },
                { tag: "gateway: the port, by keypad Enter", kind: "internal", step: "gateway",
                  issues: [issue("port", "Порт вне диапазона")], by: "enter", focus: "wizPort", type: "4" },
                { tag: "gateway: the name first of two, by Далее", kind: "internal", step: "gateway",
                  issues: [issue("port", "Порт вне диапазона"), issue("name", "Слишком длинное название")],
                  by: "next", focus: "wizName", type: "x" },
                { tag: "login: the password", kind: "internal", step: "login",
                  issues: [issue("password", "Укажите пароль")], typedFirst: "ivan", by: "return",
                  focus: "wizPassword", type: "secret" },
                { tag: "login: the realm, by keypad Enter", kind: "internal", step: "login",
                  issues: [issue("realm", "Область длиннее 256 байт")], by: "enter", focus: "wizRealm", type: "r" },
                { tag: "routes: the empty list, by Далее", kind: "internal", step: "routes", issues: [],
                  by: "next", focus: "wizAddresses", type: "10.0.0.0/8" },
                { tag: "routes: a bad entry, by Ctrl+Return", kind: "internal", step: "routes",
                  issues: [issue("address:1", "Не адрес")], typedFirst: "10.0.0.300", by: "ctrl",
                  focus: "wizAddresses", type: "1" },
                { tag: "names: the DNS, by Далее", kind: "internal", step: "names",
                  issues: [issue("dnsServer", "Не адрес DNS")], by: "next", focus: "wizDns", type: "10.0.0.53" },
                { tag: "names: a domain, from the DNS field", kind: "internal", step: "names",
                  issues: [issue("domain:1", "Не домен")], from: "wizDns", by: "return", focus: "wizDomains",
                  type: "corp.test" },
                { tag: "vpsServer: the port", kind: "exit", route: "vps", step: "vpsServer",
                  issues: [issue("endpointPort", "Порт вне диапазона")], typedFirst: "203.0.113.10",
                  by: "return", focus: "wizEndpointPortVps", type: "5" },
                { tag: "vpsRun: the server not set up, by Далее", kind: "exit", route: "vps", step: "vpsRun",
                  issues: [], by: "next", focus: "wizRunServer" },
                { tag: "server: the server key", kind: "exit", route: "manual", step: "server",
                  issues: [issue("serverPublicKey", "Укажите открытый ключ сервера")], typedFirst: "203.0.113.10",
                  by: "return", focus: "wizServerKey", type: "KEY" },
                { tag: "server: the port, by keypad Enter", kind: "exit", route: "manual", step: "server",
                  issues: [issue("endpointPort", "Порт вне диапазона"), issue("serverPublicKey", "Укажите ключ")],
                  by: "enter", focus: "wizServerPort", type: "6" },
                { tag: "clientKey: the preshared key, by Далее", kind: "exit", route: "manual", step: "clientKey",
                  issues: [issue("privateKey", "Ключ не разбирается"), issue("presharedKey", "Не ключ")],
                  by: "next", focus: "wizPsk", type: "p" },
                { tag: "clientKey: only the private key, which no field here mends", kind: "exit",
                  route: "manual", step: "clientKey", issues: [issue("privateKey", "Ключ не разбирается")],
                  by: "next", focus: "wizNext" },
                { tag: "tunnel: the DNS", kind: "exit", route: "manual", step: "tunnel",
                  issues: [issue("exitDNS", "Не адрес DNS")], typedFirst: "10.66.66.2/32", by: "return",
                  focus: "wizExitDns", type: "9" },
                { tag: "tunnel: the address, by Ctrl+Return from the DNS", kind: "exit", route: "manual",
                  step: "tunnel", issues: [issue("tunnelAddress", "Укажите адрес в туннеле")], from: "wizExitDns",
                  by: "ctrl", focus: "wizTunnelAddress", type: "10.66.66.2/32" },
                { tag: "nameCountry: the country", kind: "exit", route: "manual", step: "nameCountry",
                  issues: [issue("countryCode", "Неизвестная страна")], typedFirst: "Лаб", by: "return",
                  focus: "wizCountry" },
                { tag: "nameCountry: the name, by Далее", kind: "exit", route: "manual", step: "nameCountry",
                  issues: [issue("name", "Слишком длинное название")], by: "next", focus: "wizExitName", type: "y" },
                { tag: "a failed save: back to the port", kind: "internal", step: "review", save: true,
                  issues: [issue("port", "Порт вне диапазона")], by: "return", wanted: "gateway",
                  focus: "wizPort", type: "7" },
            ]
        }
        function test_aWantingStepTakesTheFocusToWhatIsMissing(data) {
            const rules = editing()
            rules[data.save ? "saveIssues" : "validateIssues"] = data.issues
            startAgent(rules)
            const wizard = openFromTheAddButton(data.kind).wizard
            if (data.kind === "internal") {
                tryVerify(() => wizard.profileForm.loaded, 10000)
                wizard.step = data.step
            } else {
                wizard.startExitForm(data.route, data.step)
                tryVerify(() => wizard.exitForm.loaded && wizard.step === data.step, 10000)
            }
            const first = wizard._stepStart()
            tryVerify(() => first.activeFocus, 5000, focusNamed())
            // The field the step begins in, and what was typed there.
            let begun = first
            while (begun && !String(begun.objectName).startsWith("wiz"))
                begun = begun.parent
            if (data.typedFirst)
                typed(data.typedFirst)
            if (data.from) {
                for (let i = 0; i < 12 && !focusIn(data.from); ++i)
                    keyClick(Qt.Key_Tab)
                verify(focusIn(data.from), focusNamed())
            }
            const checks = AgentHarness.countOf("edit.validate")
            if (data.by === "return")
                keyClick(Qt.Key_Return)
            else if (data.by === "enter")
                keyClick(Qt.Key_Enter, Qt.KeypadModifier)
            else if (data.by === "ctrl")
                keyClick(Qt.Key_Return, Qt.ControlModifier)
            else
                mouseClick(wizard.nextButton)
            const wanted = data.wanted || data.step
            tryVerify(() => !wizard.busy && wizard.session.showErrors && wizard.step === wanted, 10000,
                      "step " + wizard.step + ", errors " + wizard.session.showErrors)
            if (data.step !== "vpsRun" && !data.save)
                compare(AgentHarness.countOf("edit.validate"), checks + 1)
            tryVerify(() => focusIn(data.focus), 5000, "the focus in " + focusNamed())
            if (!data.type)
                return
            const field = findChild(wizard.contentItem, data.focus)
            const before = field.inputItem.text
            typed(data.type)
            compare(field.inputItem.text, before + data.type)
            if (data.typedFirst && begun !== field)
                compare(begun.inputItem.text, data.typedFirst)
        }

        // "Назад" keeps the focus, so that each Return goes back a step; on
        // the chooser, where it goes, the focus goes to the cards' block.
        function test_backKeepsTheFocusUntilTheChooser() {
            const wizard = openFromTheAddButton("internal").wizard
            tryVerify(() => wizard.profileForm.loaded, 10000)
            wizard.step = "login"
            tryVerify(() => focusIn("wizUsername"), 10000, focusNamed())
            for (let i = 0; i < 12 && !focusIn("wizBack"); ++i)
                keyClick(Qt.Key_Tab)
            verify(focusIn("wizBack"), focusNamed())
            keyClick(Qt.Key_Return)
            compare(wizard.step, "gateway")
            verify(focusIn("wizBack"), focusNamed())
            keyClick(Qt.Key_Space)
            compare(wizard.step, "intro")
            verify(focusIn("wizBack"), focusNamed())
            keyClick(Qt.Key_Return)
            compare(wizard.step, "chooser")
            tryVerify(() => focusIn("stepChooser"), 10000, focusNamed())
            keyClick(Qt.Key_Tab)
            verify(focusIn("choiceExit"), focusNamed())
        }

        // Where each step begins: its first field; a step without one on its
        // primary button; a step of cards on its block, from which Tab
        // leads to the first card.
        function test_eachStepBeginsAtItsFirstField_data() {
            return [
                { tag: "chooser", kind: "", route: "undecided", step: "chooser", focus: "stepChooser", tab: "choiceExit" },
                { tag: "intro", kind: "internal", route: "undecided", step: "intro", focus: "wizNext" },
                { tag: "gateway", kind: "internal", route: "undecided", step: "gateway", focus: "wizName" },
                { tag: "login", kind: "internal", route: "undecided", step: "login", focus: "wizUsername" },
                { tag: "routes", kind: "internal", route: "undecided", step: "routes", focus: "wizAddresses" },
                { tag: "names", kind: "internal", route: "undecided", step: "names", focus: "wizDomains" },
                { tag: "internal review", kind: "internal", route: "undecided", step: "review", focus: "wizNext" },
                { tag: "start", kind: "exit", route: "undecided", step: "start", focus: "stepStart", tab: "choicePaste" },
                { tag: "vpsHave", kind: "exit", route: "vps", step: "vpsHave", focus: "stepVpsHave",
                  tab: "choiceHaveServer" },
                { tag: "vpsGuide", kind: "exit", route: "vps", step: "vpsGuide", focus: "wizHaveServer" },
                { tag: "vpsServer", kind: "exit", route: "vps", step: "vpsServer", focus: "wizEndpointHost" },
                { tag: "vpsRun", kind: "exit", route: "vps", step: "vpsRun", focus: "wizRunServer" },
                { tag: "server", kind: "exit", route: "manual", step: "server", focus: "wizServerHost" },
                { tag: "clientKey", kind: "exit", route: "manual", step: "clientKey", focus: "wizPsk" },
                { tag: "tunnel", kind: "exit", route: "manual", step: "tunnel", focus: "wizTunnelAddress" },
                { tag: "nameCountry", kind: "exit", route: "manual", step: "nameCountry", focus: "wizExitName" },
                { tag: "exit review", kind: "exit", route: "manual", step: "review", focus: "wizNext" },
            ]
        }
        function test_eachStepBeginsAtItsFirstField(data) {
            const wizard = openFromTheAddButton(data.kind).wizard
            if (data.kind === "internal")
                tryVerify(() => wizard.profileForm.loaded, 10000)
            wizard.route = data.route
            wizard.step = data.step
            tryVerify(() => focusIn(data.focus), 5000, focusNamed())
            if (data.tab) {
                keyClick(Qt.Key_Tab)
                verify(focusIn(data.tab), focusNamed())
            }
        }

        function test_tabCyclesInsideAndNothingBehindHearsTheKeys_data() {
            return [{ tag: "chooser", kind: "" }, { tag: "internal", kind: "internal" }]
        }
        function test_tabCyclesInsideAndNothingBehindHearsTheKeys(data) {
            const opened = openFromTheAddButton(data.kind)
            const wizard = opened.wizard
            if (data.kind !== "")
                tryVerify(() => wizard.profileForm.loaded, 10000)
            // The wizard takes the focus.
            tryVerify(() => inside(win.activeFocusItem, wizard.contentItem.parent), 5000, focusNamed())
            const forward = []
            for (let i = 0; i < 30; ++i) {
                keyClick(Qt.Key_Tab)
                verify(inside(win.activeFocusItem, wizard.contentItem.parent), "Tab " + i + " left the wizard for " + focusNamed())
                forward.push(win.activeFocusItem)
            }
            // It came round: the first item that took the focus came again.
            verify(forward.indexOf(forward[0], 1) > 0, "Tab never came round")
            verify(forward.some(item => item.objectName === "wizardCloseButton"))
            for (let i = 0; i < 30; ++i) {
                keyClick(Qt.Key_Backtab)
                verify(inside(win.activeFocusItem, wizard.contentItem.parent), "Shift+Tab " + i + " left the wizard for " + focusNamed())
            }
            // Space and Return on the focused item act inside the wizard only.
            compare(win.currentTab, "connections")
            keyClick(Qt.Key_Space)
            compare(win.currentTab, "connections")
            verify(wizard.visible || data.kind === "")
        }

        function test_escapeAsksThenTheFocusGoesBack() {
            const opened = openFromTheAddButton("internal")
            const wizard = opened.wizard
            tryVerify(() => wizard.profileForm.loaded, 10000)
            wizard.session.setField("profile.name", "Офис")
            const question = findChild(wizard, "wizardCloseDialog")
            keyClick(Qt.Key_Escape)
            tryVerify(() => question.opened)
            // Esc answers the question as "Продолжить настройку".
            keyClick(Qt.Key_Escape)
            tryVerify(() => !question.visible)
            verify(wizard.visible)
            tryVerify(() => inside(win.activeFocusItem, wizard.contentItem.parent), 5000, focusNamed())
            keyClick(Qt.Key_Escape)
            tryVerify(() => question.opened)
            question.accept()
            tryVerify(() => !wizard.visible, 5000)
            tryVerify(() => opened.add.activeFocus, 5000, focusNamed())
        }

        function test_theChooserClosesByEscapeAndGivesTheFocusBack() {
            const opened = openFromTheAddButton("")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !opened.wizard.visible, 5000)
            tryVerify(() => opened.add.activeFocus, 5000, focusNamed())
        }
    }
}
