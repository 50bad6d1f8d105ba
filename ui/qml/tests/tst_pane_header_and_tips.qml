import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Pelorin

Item {
    id: root
    width: 400
    height: 400

    PaneHeader { id: header; width: 200; title: "Очень длинный заголовок экрана настроек"; subtitle: "" }
    PanePlaceholder { id: placeholder; y: 100; width: 400; height: 300; title: "Журнал" }
    SharedToolTip { id: tips }
    AppButton {
        id: hinted
        x: 300
        text: "?"
        readonly property var sharedTip: ToolTip.toolTip
        ToolTip.text: "<img src=\"http://127.0.0.1:1/x.png\">"
        property bool showTip: false
        ToolTip.visible: showTip
    }

    TestCase {
        name: "PaneHeaderAndTips"
        when: windowShown

        function test_header() {
            const title = findChild(header, "paneTitle")
            compare(title.elide, Text.ElideRight)
            tryVerify(() => title.truncated)
            verify(!findChild(header, "paneSubtitle").visible)
            header.subtitle = "Пояснение, которое переносится по словам, потому что не влезает в строку"
            verify(findChild(header, "paneSubtitle").visible)
            tryVerify(() => findChild(header, "paneSubtitle").lineCount > 1)
        }

        function test_placeholder() {
            const empty = findChild(placeholder, "placeholderEmpty")
            compare(empty.iconName, "gear")
            compare(empty.title, "Экран в работе")
            compare(empty.text, "Эта вкладка появится в одной из следующих сборок.")
        }

        function test_tipsArePlain() {
            // Installed after the window's first frame.
            tryVerify(() => tips.installed)
            hinted.showTip = true
            const shared = hinted.sharedTip
            tryVerify(() => shared.visible)
            compare(shared.contentItem.textFormat, Text.PlainText)
            compare(shared.contentItem.text, "<img src=\"http://127.0.0.1:1/x.png\">")
        }
    }
}
