import QtQuick
import Pelorin

// What the Connections tab shows when there is nothing to list: a new
// connection, an import of openfortivpn profiles, or an exit.
Item {
    id: state

    property bool createEnabled: Agent.connected
    property bool importEnabled: Agent.connected

    signal newProfileRequested()
    signal importRequested()
    signal newExitRequested()

    implicitWidth: 420
    implicitHeight: 360

    Column {
        anchors.centerIn: parent
        width: Math.min(state.width - 48, 420)
        spacing: 10

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "network"
            size: 40
            color: Theme.textTertiary
        }
        Text {
            objectName: "emptyTitle"
            width: parent.width
            text: qsTr("Подключений пока нет")
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: Theme.text
            font.pixelSize: Theme.fontTitle2
            font.weight: Theme.weightSemibold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "emptyText"
            width: parent.width
            text: qsTr("Добавьте внутреннюю сеть FortiGate: шлюз, логин, пароль и IP или домены, которые пойдут в туннель. Профили openfortivpn (.conf) можно импортировать.")
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: Theme.textSecondary
            font.pixelSize: Theme.fontBody
        }
        Item { width: 1; height: 8 }
        AppButton {
            objectName: "newProfileButton"
            anchors.horizontalCenter: parent.horizontalCenter
            kind: "primary"
            text: qsTr("Новое подключение")
            implicitHeight: 34
            leftPadding: 22
            rightPadding: 22
            font.pixelSize: Theme.fontPanelTitle
            enabled: state.createEnabled
            onClicked: state.newProfileRequested()
        }
        AppButton {
            objectName: "importButton"
            anchors.horizontalCenter: parent.horizontalCenter
            kind: "plain"
            text: qsTr("Импорт профилей openfortivpn…")
            enabled: state.importEnabled
            onClicked: state.importRequested()
        }
        AppButton {
            objectName: "newExitButton"
            anchors.horizontalCenter: parent.horizontalCenter
            kind: "plain"
            text: qsTr("Или выход в интернет через WireGuard")
            enabled: state.createEnabled
            onClicked: state.newExitRequested()
        }
    }
}
