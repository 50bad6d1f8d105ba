import QtQuick
import QtQuick.Layouts
import Pelorin

// A form card row without a caption: its children stack in one column
// across the full width, with a thin line above every row but the first.
Item {
    id: plainRow

    default property alias content: column.data
    property int verticalPadding: 8
    property int contentSpacing: 6

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 2 * verticalPadding
    implicitWidth: column.implicitWidth + 28

    Rectangle {
        objectName: "separator"
        x: 14
        y: 0
        width: parent.width - 28
        height: 1
        color: Theme.separator
        visible: plainRow.y > 0.5
    }
    ColumnLayout {
        id: column
        objectName: "column"
        x: 14
        y: plainRow.verticalPadding
        width: plainRow.width - 28
        spacing: plainRow.contentSpacing
    }
}
