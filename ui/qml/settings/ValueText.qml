import QtQuick
import QtQuick.Layouts
import Pelorin

// A read-only value on the right of a captioned row: plain text that can be
// selected and copied, never markup.
TextEdit {
    id: value

    property string label: ""
    property bool mono: false
    property color colorValue: Theme.text

    Layout.fillWidth: true
    readOnly: true
    selectByMouse: true
    activeFocusOnPress: false
    textFormat: TextEdit.PlainText
    horizontalAlignment: TextEdit.AlignRight
    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
    color: colorValue
    selectionColor: Theme.selection
    font.pixelSize: Theme.fontBody
    font.family: mono ? Theme.monoFamily : Theme.fontFamily
    Accessible.role: Accessible.StaticText
    Accessible.name: label !== "" ? label + ": " + text : text
}
