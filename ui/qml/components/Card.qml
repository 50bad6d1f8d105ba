import QtQuick
import QtQuick.Layouts
import Pelorin

// The rounded surface on which forms, summaries and lists lie.
Rectangle {
    id: card

    property int padding: 0
    property int contentSpacing: 0
    default property alias content: column.data

    color: Theme.card
    radius: Theme.radiusCard
    border.width: 1
    border.color: Theme.separator
    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: card.contentSpacing
    }
}
