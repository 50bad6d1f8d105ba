import QtQuick
import QtQuick.Layouts
import Pelorin

// Plain wrapping text of a wizard step.
Text {
    Layout.fillWidth: true
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
    font.pixelSize: Theme.fontBody
    color: Theme.textSecondary
}
