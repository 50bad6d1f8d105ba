import QtQuick
import QtQuick.Layouts
import Pelorin

// A row of the wizard's summary: the caption and the value on the right;
// an empty value shows a dash.
FieldRow {
    id: summaryRow

    property string value: ""

    labelWidth: 170
    alignTop: false

    Text {
        objectName: "summaryValue"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignRight
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.pixelSize: Theme.fontBody
        color: Theme.text
        text: summaryRow.value !== "" ? summaryRow.value : "—"
    }
}
