import QtQuick
import QtTest
import Pelorin

Item {
    id: root
    width: 400
    height: 200

    Column {
        SidebarItem { id: first; text: "Подключения"; iconName: "network" }
        SidebarItem { id: second; text: "Очень длинное название вкладки, которое не влезает"; width: 120 }
    }
    SignalSpy { id: clicks; target: first; signalName: "clicked" }

    TestCase {
        name: "SidebarItem"
        when: windowShown

        function init() {
            clicks.clear()
            root.forceActiveFocus()
            first.selected = false
        }

        function test_keys() {
            first.forceActiveFocus(Qt.TabFocusReason)
            compare(first.background.border.width, 2)
            keyPress(Qt.Key_Return)
            compare(clicks.count, 1)
            keyRelease(Qt.Key_Return)
            keyPress(Qt.Key_Enter)
            compare(clicks.count, 2)
            keyRelease(Qt.Key_Enter)
            keyPress(Qt.Key_Space)
            compare(clicks.count, 2)
            keyRelease(Qt.Key_Space)
            compare(clicks.count, 3)
        }

        function test_clickShowsNoRingAndSelectsNothing() {
            mouseClick(first)
            compare(clicks.count, 1)
            compare(first.background.border.width, 0)
            verify(!first.selected)
            verify(!first.checked)
        }

        function test_looks() {
            ThemeWatcher.setMode("light")
            mouseMove(first, 50, 10)
            tryCompare(first.background, "color", Theme.hoverRow)
            first.selected = true
            compare(first.background.color, Theme.selectedRow)
            verify(findChild(first, "accentBar").visible)
            compare(findChild(first, "sidebarLabel").color, Theme.text)
            compare(findChild(first, "sidebarLabel").font.weight, Theme.weightMedium)
            tryVerify(() => findChild(second, "sidebarLabel").truncated)
            ThemeWatcher.setMode("auto")
        }
    }
}
