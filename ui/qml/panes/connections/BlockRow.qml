import QtQuick
import QtQuick.Layouts
import Pelorin

// A full-width row of a form card for a multi-line field: its title and
// counter stand in the field's own header. A thin line separates it from
// the row above.
Item {
    id: blockRow

    default property alias content: column.data

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 16

    Rectangle {
        x: 14
        width: parent.width - 28
        height: 1
        color: Theme.separator
        visible: blockRow.y > 0.5
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 4
    }
}
