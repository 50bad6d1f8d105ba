import QtQuick
import QtQuick.Layouts
import Pelorin

// Notices of each kind in both looks.
Rectangle {
    color: Theme.window
    implicitWidth: 520
    implicitHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: 480
        spacing: 8
        Repeater {
            model: [{ kind: "info", text: qsTr("Настройки сохранены") },
                    { kind: "warning", text: qsTr("Служба отвечает медленно") },
                    { kind: "error", text: qsTr("Не удалось подключиться: шлюз не ответил за 30 секунд, проверьте адрес и порт.") }]
            NoticeView {
                required property var modelData
                Layout.alignment: Qt.AlignRight
                kind: modelData.kind
                text: modelData.text
            }
        }
        NoticeView { Layout.fillWidth: true; compact: true; kind: "warning"; text: qsTr("Компактный вид") }
    }
}
