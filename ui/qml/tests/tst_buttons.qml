import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 500
    height: 300

    Column {
        spacing: 10
        x: 20
        y: 20
        AppButton { id: first; text: "Первая" }
        AppButton { id: plainIcon; kind: "plain"; iconName: "gear"; ToolTip.text: "Настройки" }
        AppButton { id: secondaryIcon; iconName: "gear" }
        PrimaryButton { id: primary; text: "Сохранить" }
        AppButton { id: strange; kind: "strange"; text: "x" }
        AppButton { id: quiet; kind: "quiet"; text: "Выйти"; iconName: "x" }
        AppButton { id: markup; text: "<b>x</b><img src=x>" }
    }

    SignalSpy { id: primaryClicks; target: primary; signalName: "clicked" }
    SignalSpy { id: firstClicks; target: first; signalName: "clicked" }

    TestCase {
        name: "Buttons"
        when: windowShown

        function init() {
            root.forceActiveFocus()
            primaryClicks.clear()
            firstClicks.clear()
            primary.busy = false
            primary.enabled = Qt.binding(() => !primary.busy)
            ThemeWatcher.setMode("light")
        }
        function cleanupTestCase() { ThemeWatcher.setMode("auto") }

        function bg(button) { return button.background }
        function ring(button) { return findChild(button.background, "buttonFocusRing") }

        function test_widths_data() {
            return [
                { tag: "plain icon only", button: plainIcon, width: 30 },
                { tag: "secondary icon only", button: secondaryIcon, width: 72 },
                { tag: "unknown kind keeps the minimum", button: strange, width: 72 },
            ]
        }
        function test_widths(data) {
            compare(data.button.implicitWidth, data.width)
            compare(data.button.implicitHeight, 28)
        }

        function test_iconOnlyAccessibleNameIsItsTip() {
            compare(plainIcon.Accessible.name, "Настройки")
            compare(first.Accessible.name, "Первая")
        }

        function test_busyKeepsSizeAndShowsFullFill() {
            const width = primary.width
            // The spinner's glyph is drawn once the button is first busy.
            const spinner = findChild(primary, "buttonSpinner")
            compare(spinner.name, "")
            primary.busy = true
            compare(primary.width, width)
            verify(!primary.enabled)
            compare(bg(primary).color, Theme.accent)
            compare(bg(primary).opacity, 1)
            verify(spinner.visible)
            compare(spinner.name, "refresh")
            compare(spinner.children[0].status, Image.Ready)
            compare(findChild(primary, "buttonRow").opacity, 0)
            mouseClick(primary)
            compare(primaryClicks.count, 0)
        }

        function test_disabledLooks() {
            primary.enabled = false
            compare(bg(primary).opacity, 0.6)
            compare(bg(primary).color.a.toFixed(2), "0.40")
            compare(findChild(primary, "buttonLabel").opacity, 0.5)
            first.enabled = false
            compare(bg(first).color, Theme.card)
            compare(bg(first).border.width, 1)
            first.enabled = true
        }

        function test_borders() {
            compare(bg(strange).border.width, 0)
            compare(bg(quiet).border.width, 0)
            compare(bg(first).border.width, 1)
        }

        function test_tabShowsFocusClickDoesNot() {
            mouseClick(first)
            verify(first.activeFocus)
            compare(bg(first).border.width, 1)
            mouseClick(primary)
            verify(!ring(primary).visible)
            first.forceActiveFocus(Qt.TabFocusReason)
            compare(bg(first).border.width, 2)
            compare(bg(first).border.color, Theme.accent)
            primary.forceActiveFocus(Qt.TabFocusReason)
            verify(ring(primary).visible)
            compare(bg(primary).color, Theme.accent)
        }

        function test_heldReturnPressesOnce() {
            first.forceActiveFocus(Qt.TabFocusReason)
            keyPress(Qt.Key_Return)
            // A held key repeats: the repeats are ignored.
            for (let i = 0; i < 3; ++i)
                AgentHarness.pressRepeatedKey(first.Window.window, Qt.Key_Return)
            keyRelease(Qt.Key_Return)
            compare(firstClicks.count, 1)
            keyClick(Qt.Key_Enter)
            compare(firstClicks.count, 2)
        }

        function test_quietStartsAtTheLeftAndBrightensOnHover() {
            const row = findChild(quiet, "buttonRow")
            compare(row.mapToItem(quiet, 0, 0).x, 12)
            compare(findChild(quiet, "buttonLabel").color, Theme.textSecondary)
            mouseMove(quiet, 20, 5)
            tryCompare(findChild(quiet, "buttonLabel"), "color", Theme.text)
        }

        function test_markupShownAsTyped() {
            const label = findChild(markup, "buttonLabel")
            compare(label.textFormat, Text.PlainText)
            compare(label.text, "<b>x</b><img src=x>")
        }
    }
}
