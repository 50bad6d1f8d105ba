import QtQuick
import QtQuick.Layouts
import Pelorin

// The value on the right of a status row: read-only, selectable plain text,
// aligned right, monospace unless told otherwise, tinted by a colour name.
TextEdit {
    id: value

    property bool mono: true

    property string tint: ""

    function colorFor(name) {
        if (name === "secondary" || name === "idle")
            return Theme.textSecondary
        if (name === "orange" || name === "progress")
            return Theme.orange
        if (name === "green" || name === "good")
            return Theme.green
        if (name === "red" || name === "failure")
            return Theme.red
        return Theme.text
    }

    objectName: "value"
    Layout.fillWidth: true
    readOnly: true
    selectByMouse: true
    activeFocusOnPress: false
    activeFocusOnTab: false
    textFormat: TextEdit.PlainText
    horizontalAlignment: TextEdit.AlignRight
    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
    font.pixelSize: Theme.fontBody
    font.family: mono ? Theme.monoFamily : Theme.fontFamily
    color: colorFor(tint)
    selectionColor: Theme.selection
    selectedTextColor: Theme.text
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
