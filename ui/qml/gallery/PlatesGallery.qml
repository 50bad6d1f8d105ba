import QtQuick
import QtQuick.Layouts
import Pelorin

// Callouts of every tone, a card, the brand mark and an empty state.
Rectangle {
    color: Theme.window
    implicitWidth: 560
    implicitHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: 520
        spacing: 12
        Repeater {
            model: ["failure", "warning", "info", "progress"]
            Callout {
                required property string modelData
                Layout.fillWidth: true
                tone: modelData
                text: qsTr("Журнал не читается")
                detail: qsTr("Нет доступа к файлу журнала.")
                AppButton { text: qsTr("Повторить") }
            }
        }
        Card {
            Layout.fillWidth: true
            padding: 12
            contentSpacing: 6
            PaneHeader { Layout.fillWidth: true; title: qsTr("Карточка"); subtitle: qsTr("Поверхность форм и сводок") }
        }
        RowLayout {
            BrandMark { size: 46 }
            EmptyState { Layout.fillWidth: true; title: qsTr("Нет подключений"); text: qsTr("Добавьте первое подключение.") }
        }
    }
}
