import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "screens.js" as Screens

// The add wizard as a keyboard user sees it, light and Russian, dark and
// English: the chooser with the focus on a card, a step with the focus on a
// field, and the close question with its buttons inside the box. With
// PELORIN_SCREENS_DIR set the pictures are saved there.
Item {
    id: root
    width: 900
    height: 780

    Rectangle { anchors.fill: parent; color: Theme.window }

    Component {
        id: wizardComponent
        AddConnectionWizard {}
    }

    TestCase {
        name: "WizardScreens"
        when: windowShown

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
        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setLanguage("ru")
            ThemeWatcher.setMode("auto")
        }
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
        function shoot(lang, name) {
            // The wizard lies in the window's overlay: the picture takes the window.
            Screens.shoot(this, AgentHarness, root.Window.window.contentItem, lang, name)
        }

        function test_wizardByKeyboard_data() {
            return [{ tag: "ru light", lang: "ru", mode: "light" }, { tag: "en dark", lang: "en", mode: "dark" }]
        }
        function test_wizardByKeyboard(data) {
            AgentHarness.setLanguage(data.lang)
            ThemeWatcher.setMode(data.mode)
            AgentHarness.setTimings(1500, 6000)
            AgentHarness.start({ state: { link: { kind: "ready" }, edits: [] }, editing: editing() })
            tryVerify(() => Agent.hasState, 5000)
            const wizard = createTemporaryObject(wizardComponent, root)
            wizard.begin("")
            tryVerify(() => wizard.opened, 5000)
            waitForItemPolished(wizard.contentItem)
            tabTo("choiceInternal")
            shoot(data.lang, "wizard-chooser-keyboard-" + data.mode)
            keyClick(Qt.Key_Return)
            tryVerify(() => wizard.profileForm.loaded, 5000)
            tabTo("wizNext")
            keyClick(Qt.Key_Return)
            tryCompare(wizard, "step", "gateway", 5000)
            tabTo("wizName")
            shoot(data.lang, "wizard-gateway-keyboard-" + data.mode)
            AgentHarness.typeText(root.Window.window, "Office")
            keyClick(Qt.Key_Escape)
            const question = findChild(wizard, "wizardCloseDialog")
            tryVerify(() => question.opened, 5000)
            waitForItemPolished(question.footer)
            shoot(data.lang, "wizard-close-question-" + data.mode)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !question.visible, 5000)
            verify(wizard.visible)
        }
    }
}
