import QtQuick
import QtTest
import Pelorin

Item {
    id: root
    width: 600
    height: 400

    CopyButton { id: copy; copyText: "ssh-ed25519 AAAA" }
    CopyButton { id: large; size: 24; x: 100 }
    EmptyState { id: empty; x: 0; y: 100; width: 300; height: 200; iconName: ""; objectName: "empty" }
    EmptyState {
        id: wide; y: 100; x: 300; width: 500; height: 200
        title: "<b>x</b><img src=x>"
        text: "Нет подключений"
    }

    TestCase {
        name: "CopyButtonAndEmptyState"
        when: windowShown

        function test_markLastsAfterTheLastClick() {
            mouseClick(copy)
            verify(copy.copied)
            compare(Clipboard.text, "ssh-ed25519 AAAA")
            compare(copy._tipText, "Скопировано")
            wait(1000)
            mouseClick(copy)
            wait(1000)
            verify(copy.copied)  // 2 s after the first click
            tryVerify(() => !copy.copied, 1500)
            compare(copy._tipText, "Скопировать")
        }

        function test_returnCopies() {
            Clipboard.setText("")
            large.copyText = "по Return"
            large.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(Clipboard.text, "по Return")
            verify(large.copied)
        }

        function test_sizes() {
            compare(large.implicitWidth, 38)
            compare(large.implicitHeight, 34)
            compare(copy.implicitWidth, 30)
        }

        function test_emptyStateLayout() {
            // Nothing to show: no visible entry takes room.
            const column = empty.children[0]
            compare(column.width, 300 - 36)
            for (let i = 0; i < column.children.length - 1; ++i)
                verify(!column.children[i].visible)
            compare(wide.children[0].width, 340)
            // Markup is shown as typed.
            const title = wide.children[0].children[1]
            compare(title.text, "<b>x</b><img src=x>")
            compare(title.textFormat, Text.PlainText)
        }
    }
}
