import QtQuick
import Pelorin

// Stands in for a pane that is not built yet.
Item {
    id: placeholder

    property string title: ""
    property string iconName: "gear"

    PaneHeader {
        id: header
        x: Theme.pagePadding
        y: Theme.pagePadding
        width: placeholder.width - 2 * Theme.pagePadding
        title: placeholder.title
    }
    EmptyState {
        objectName: "placeholderEmpty"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        iconName: placeholder.iconName
        title: qsTr("Экран в работе")
        text: qsTr("Эта вкладка появится в одной из следующих сборок.")
    }
}
