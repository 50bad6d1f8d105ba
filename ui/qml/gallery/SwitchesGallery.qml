import QtQuick
import QtQuick.Layouts
import Pelorin

// Connection switches and form switches in their states.
Rectangle {
    color: Theme.window
    implicitWidth: 420
    implicitHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        x: 20
        y: 20
        spacing: 12
        RowLayout {
            spacing: 16
            ConnectionSwitch { connectionId: "gallery-off"; isOn: false }
            ConnectionSwitch { connectionId: "gallery-on"; isOn: true }
        }
        FieldSwitch { text: qsTr("Включено"); checked: true }
        FieldSwitch { text: qsTr("Выключено"); checked: false }
        FieldSwitch { text: qsTr("Недоступно"); checked: true; enabled: false }
        SidebarItem { text: qsTr("Подключения"); iconName: "network"; selected: true }
        SidebarItem { text: qsTr("Настройки"); iconName: "gear" }
    }
}
