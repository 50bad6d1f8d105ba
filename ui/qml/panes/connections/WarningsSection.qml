import QtQuick
import QtQuick.Layouts
import Pelorin

// The session's warnings, one orange line each; not drawn when there are
// none.
FormSection {
    id: section
    width: parent ? parent.width : implicitWidth

    property var warnings: []
    readonly property alias lines: lineRepeater

    objectName: "warningsSection"
    title: qsTr("Предупреждения")
    visible: !!warnings && warnings.length > 0

    RepeaterColumn {
        id: lineRepeater
        model: section.warnings
        Item {
            id: line
            required property var modelData
            width: parent.width
            height: lineRow.implicitHeight + 20

            Rectangle {
                objectName: "separator"
                visible: line.y > 0.5
                x: 14
                width: line.width - 28
                height: 1
                color: Theme.separator
            }
            Row {
                id: lineRow
                x: 14
                y: 10
                width: line.width - 28
                spacing: 8
                Icon {
                    y: 1
                    name: "exclamation-triangle"
                    size: 14
                    color: Theme.orange
                }
                TextEdit {
                    objectName: "warningText"
                    width: lineRow.width - 22
                    text: String(line.modelData)
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    activeFocusOnPress: false
                    wrapMode: TextEdit.Wrap
                    color: Theme.orange
                    font.pixelSize: Theme.fontBody
                    selectionColor: Theme.selection
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
