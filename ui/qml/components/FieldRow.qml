import QtQuick
import QtQuick.Layouts
import Pelorin

// One row of a form card: a fixed caption column and the field beside it,
// with a thin line above every row but the first.
Item {
    id: fieldRow

    property string label: ""
    property string description: ""
    property int labelWidth: Theme.formLabelWidth
    property bool alignTop: false
    default property alias content: slot.data

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 16
    implicitWidth: row.implicitWidth + 28

    Rectangle {
        x: 14
        y: 0
        width: parent.width - 28
        height: 1
        color: Theme.separator
        visible: fieldRow.y + (fieldRow.parent && fieldRow.parent.stacksRows === true ? fieldRow.parent.y : 0) > 0.5
    }
    RowLayout {
        id: row
        objectName: "row"
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 12

        ColumnLayout {
            spacing: 2
            Layout.preferredWidth: fieldRow.labelWidth
            Layout.minimumWidth: fieldRow.labelWidth
            Layout.maximumWidth: fieldRow.labelWidth
            Layout.alignment: fieldRow.alignTop ? Qt.AlignTop : Qt.AlignVCenter
            Text {
                Layout.fillWidth: true
                text: fieldRow.label
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: Theme.fontBody
                wrapMode: Text.Wrap
                topPadding: fieldRow.alignTop ? 5 : 0
                Accessible.ignored: true
            }
            Text {
                Layout.fillWidth: true
                visible: fieldRow.description !== ""
                text: fieldRow.description
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: Theme.fontCaption
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
        }
        ColumnLayout {
            id: slot
            objectName: "slot"
            spacing: 4
            Layout.fillWidth: true
            Layout.maximumWidth: Number.POSITIVE_INFINITY
            Layout.alignment: fieldRow.alignTop ? Qt.AlignTop : Qt.AlignVCenter
        }
    }
}
