import QtQuick
import Pelorin

// A field's error messages: one red line with a mark each.
Column {
    id: errors

    property var messages: []
    property bool alignRight: true

    spacing: 2
    visible: messages !== undefined && messages !== null && messages.length > 0

    Repeater {
        model: errors.visible ? errors.messages : []
        Item {
            id: line
            required property var modelData
            width: errors.width
            height: label.implicitHeight

            Icon {
                objectName: "mark"
                name: "exclamation-circle"
                size: 11
                color: Theme.red
                y: 1
                x: errors.alignRight ? line.width - label.width - width - 4 : 0
            }
            Text {
                id: label
                objectName: "label"
                text: String(line.modelData)
                textFormat: Text.PlainText
                color: Theme.red
                font.pixelSize: Theme.fontCaption
                wrapMode: Text.Wrap
                width: Math.min(implicitWidth, line.width - 15)
                x: errors.alignRight ? line.width - width : 15
                horizontalAlignment: errors.alignRight ? Text.AlignRight : Text.AlignLeft
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
