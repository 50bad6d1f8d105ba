import QtQuick
import QtQuick.Layouts
import Pelorin

// Every button kind and state, for tests and screenshots.
Rectangle {
    color: Theme.window
    implicitWidth: 560
    implicitHeight: grid.implicitHeight + 40

    GridLayout {
        id: grid
        x: 20
        y: 20
        columns: 4
        columnSpacing: 12
        rowSpacing: 12
        Repeater {
            model: ["primary", "secondary", "danger", "plain", "quiet"]
            delegate: Repeater {
                required property string modelData
                readonly property string kindName: modelData
                model: 4
                AppButton {
                    required property int index
                    kind: parent ? kindName : "secondary"
                    text: index === 3 ? "" : qsTr("Кнопка")
                    iconName: index >= 2 ? "gear" : ""
                    enabled: index !== 1
                    busy: false
                }
            }
        }
        PrimaryButton { text: qsTr("Сохранить"); busy: true }
        SecondaryButton { text: qsTr("Отмена") }
        DangerButton { text: qsTr("Удалить…") }
        CopyButton { copyText: "sudo systemctl start pelorin-daemon" }
    }
}
