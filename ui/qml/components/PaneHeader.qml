import QtQuick
import QtQuick.Layouts
import Pelorin

// The heading of a pane: a title and an optional line of explanation.
ColumnLayout {
    id: header

    property string title: ""
    property string subtitle: ""

    spacing: 2

    Text {
        objectName: "paneTitle"
        Layout.fillWidth: true
        text: header.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.text
        font.pixelSize: Theme.fontTitle2
        font.weight: Theme.weightSemibold
        Accessible.role: Accessible.Heading
        Accessible.name: header.title
    }
    Text {
        objectName: "paneSubtitle"
        Layout.fillWidth: true
        visible: header.subtitle !== ""
        text: header.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: Theme.textSecondary
        font.pixelSize: Theme.fontCallout
    }
}
