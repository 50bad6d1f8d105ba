import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Pelorin

Item {
    id: root
    width: 400
    height: 600

    Row {
        AppButton { id: before; text: "до" }
        KeyScrollPage {
            id: page
            width: 300
            height: 500
            Rectangle { width: 100; height: 400 }
            TextField { id: field; text: "поле" }
            Rectangle { width: 100; height: 600 }
            AppButton { id: low; text: "внизу" }
            Rectangle { width: 100; height: 400 }
        }
        KeyScrollPage {
            id: shortPage
            width: 50
            height: 500
            Rectangle { width: 10; height: 100 }
        }
        KeyScrollPage {
            id: dialogBody
            width: 50
            height: 60
            anyFocus: true
            Rectangle { width: 10; height: 1000 }
        }
        AppButton {
            id: footer
            text: "Закрыть"
            Keys.onPressed: event => { if (dialogBody.handleKey(event)) event.accepted = true }
        }
    }
    SignalSpy { id: footerClicks; target: footer; signalName: "clicked" }

    TestCase {
        name: "KeyScrollPage"
        when: windowShown

        function init() {
            page.lineStep = 40
            page.tabStop = true
            page.contentY = 0
            dialogBody.contentY = 0
            footerClicks.clear()
        }

        function test_shortPageIsSkipped() {
            verify(!shortPage.scrollable)
            verify(!shortPage.activeFocusOnTab)
            shortPage.forceActiveFocus()
            keyClick(Qt.Key_PageDown)
            compare(shortPage.contentY, 0)
            verify(!findChild(shortPage, "pageFocusRing").visible)
            before.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            verify(page.activeFocus)
            verify(findChild(page, "pageFocusRing").visible)
        }

        function test_keys_data() {
            return [
                { tag: "down", key: Qt.Key_Down, mods: Qt.NoModifier, from: 0, to: 40 },
                { tag: "up at the top", key: Qt.Key_Up, mods: Qt.NoModifier, from: 0, to: 0 },
                { tag: "page down", key: Qt.Key_PageDown, mods: Qt.NoModifier, from: 0, to: 460 },
                { tag: "space", key: Qt.Key_Space, mods: Qt.NoModifier, from: 0, to: 460 },
                { tag: "shift space", key: Qt.Key_Space, mods: Qt.ShiftModifier, from: 500, to: 40 },
                { tag: "end", key: Qt.Key_End, mods: Qt.NoModifier, from: 0, to: -1 },
                { tag: "home", key: Qt.Key_Home, mods: Qt.ControlModifier, from: 300, to: 0 },
            ]
        }
        function test_keys(data) {
            page.contentY = data.from
            page.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key, data.mods)
            compare(page.contentY, data.to < 0 ? page.contentHeight - page.height : data.to)
        }

        function test_zeroLineStepStepsForty() {
            page.lineStep = 0
            page.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Down)
            compare(page.contentY, 40)
        }

        function test_fieldKeepsArrowsButNotPaging() {
            page.tabStop = false
            verify(!page.activeFocusOnTab)
            field.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(page.contentY, 0)
            keyClick(Qt.Key_PageDown)
            verify(page.contentY > 0)
        }

        function test_focusedElementScrolledIntoView() {
            low.forceActiveFocus(Qt.TabFocusReason)
            const y = low.mapToItem(page.contentItem, 0, 0).y
            compare(page.contentY, y + low.height + 12 - page.height)
            field.forceActiveFocus(Qt.TabFocusReason)
            compare(page.contentY, field.mapToItem(page.contentItem, 0, 0).y - 12)
        }

        function test_footerButtonForwardsNavigationButPressesOnSpace() {
            footer.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_End)
            compare(dialogBody.contentY, dialogBody.contentHeight - dialogBody.height)
            keyClick(Qt.Key_Home)
            compare(dialogBody.contentY, 0)
            // A page shorter than two steps pages by one step.
            keyClick(Qt.Key_PageDown)
            compare(dialogBody.contentY, 40)
            keyClick(Qt.Key_Space)
            compare(footerClicks.count, 1)
            compare(dialogBody.contentY, 40)
        }

        function test_ringFollowsTheVisibleArea() {
            page.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_PageDown)
            compare(findChild(page, "pageFocusRing").y, page.contentY)
        }
    }
}
