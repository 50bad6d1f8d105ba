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
        function init() {
            Fmt.resetMemory()
            AgentHarness.setTimings(1500, 6000)
            const state = AgentHarness.fixture("connectionsStatuses")
            state.edits = []
            AgentHarness.start({ state: state, editing: editing() })
            tryVerify(() => Agent.hasState, 10000)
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
