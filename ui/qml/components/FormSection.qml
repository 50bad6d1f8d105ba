import QtQuick
import QtQuick.Layouts
import Pelorin

// A titled card of form rows with a caption under it.
ColumnLayout {
    id: section

    property string title: ""
    property string footer: ""
    default property alias rows: card.content

    spacing: 6

    Text {
        Layout.fillWidth: true
        Layout.leftMargin: 4
        visible: section.title !== ""
        text: section.title
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: Theme.fontCallout
        font.weight: Theme.weightSemibold
        Accessible.role: Accessible.Heading
        Accessible.name: section.title
    }
    Card {
        id: card
        objectName: "card"
        Layout.fillWidth: true
    }
    Text {
        Layout.fillWidth: true
        Layout.leftMargin: 4
        visible: section.footer !== ""
        text: section.footer
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: Theme.fontCaption
        wrapMode: Text.Wrap
    }
}
