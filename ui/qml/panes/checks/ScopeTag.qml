import QtQuick
import Pelorin

// The small round-ended capsule that names a check's scope.
Rectangle {
    id: tag

    property string text: ""

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 2
    radius: height / 2
    color: Theme.withAlpha(Theme.textSecondary, 0.14)
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Text {
        id: label
        anchors.centerIn: parent
        text: tag.text
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: Theme.fontCaption
        font.weight: Theme.weightSemibold
        Accessible.ignored: true
    }
}
