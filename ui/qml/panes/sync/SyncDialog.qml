import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin

// The modal frame of the sync dialogs: a title, free content and the
// owner's buttons, in the look of the confirmation dialog.
ModalDialog {
    id: dialog

    property int dialogWidth: 480
    default property alias body: bodyColumn.data
    property alias actions: actionRow.data

    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? Math.min(dialogWidth, parent.width - 40) : dialogWidth


    background: Rectangle {
        radius: Theme.radiusCallout + 2
        color: Theme.card
        border.width: 1
        border.color: Theme.separator
    }
    header: Item {
        implicitHeight: titleText.implicitHeight + 28
        Text {
            id: titleText
            objectName: "dialogTitle"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 20
            text: dialog.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.fontTitle3
            font.weight: Theme.weightSemibold
            Accessible.role: Accessible.Heading
            Accessible.name: dialog.title
        }
    }
    contentItem: Item {
        implicitHeight: bodyColumn.implicitHeight + 14
        implicitWidth: bodyColumn.implicitWidth + 40
        ColumnLayout {
            id: bodyColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 10
        }
    }
    footer: Item {
        implicitHeight: 56
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 8
            Item { Layout.fillWidth: true }
            RowLayout {
                id: actionRow
                spacing: 8
            }
        }
    }
}
