import QtQuick
import QtQuick.Layouts
import Pelorin

// A scrolled page with a header, a log view and a placeholder.
Rectangle {
    color: Theme.window
    implicitWidth: 560
    implicitHeight: 480

    KeyScrollPage {
        anchors.fill: parent
        label: qsTr("Журналы")
        PaneHeader { width: 520; title: qsTr("Журналы"); subtitle: qsTr("Записи службы и подключений") }
        LogTextView {
            width: 520
            height: 200
            lines: [{ text: "pelorin: " + qsTr("подключение начато"), time: 1790000000 },
                    { text: "WARNING: slow gateway", time: 1790000005 },
                    { text: "ERROR: auth_failed", time: 1790000010 }, "tun0 up"]
        }
        PanePlaceholder { width: 520; height: 200; title: qsTr("Проверки") }
    }
}
