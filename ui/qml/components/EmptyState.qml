import QtQuick
import Pelorin

// The centred block where a list or pane has nothing to show yet: an icon,
// a title, an explanation and the screen's buttons.
Item {
    id: state

    property string iconName: "network"
    property int iconSize: 28
    property string title: ""
    property string text: ""
    default property alias actions: actionColumn.data

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 40

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(state.width - 36, 340)
        spacing: 8

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: state.iconName
            size: state.iconSize
            color: Theme.textTertiary
            visible: state.iconName !== ""
        }
        Text {
            width: parent.width
            text: state.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.fontBody
            font.weight: Theme.weightMedium
            visible: state.title !== ""
            Accessible.role: Accessible.Heading
            Accessible.name: state.title
        }
        Text {
            width: parent.width
            text: state.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.textSecondary
            font.pixelSize: Theme.fontCaption
            visible: state.text !== ""
        }
        Item {
            width: 1
            height: 2
            visible: actionColumn.children.length > 0
        }
        Column {
            id: actionColumn
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
        }
    }
}
