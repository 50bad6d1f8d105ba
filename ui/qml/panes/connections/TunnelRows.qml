import QtQuick
import QtQuick.Layouts
import Pelorin
import "connectionFormat.js" as Fmt

// The six rows of a connection's tunnel (state, connected for, ping,
// interface, tunnel address, pinged address) inside a form section's card.
// The rows are made once; the clock only changes their bindings.
Repeater {
    id: rows

    property var session: ({})
    property bool shown: true
    property bool showPing: false
    property real now: 0
    // Without a session the row's own status line tells the state (the
    // service may not answer: then the state is not known).
    property string rowText: ""
    readonly property var cells: Fmt.tunnelCells(session, { showPing: showPing, now: now })

    model: 6

    FieldRow {
        id: row
        required property int index
        readonly property var cell: rows.cells[index]

        objectName: "tunnelRow_" + cell.id
        visible: rows.shown && cell.visible
        label: cell.label

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            StatusValue {
                readonly property bool fromRow: row.cell.id === "state" && !rows.session.status
                                                && rows.rowText !== ""
                objectName: "value"
                text: fromRow ? rows.rowText : row.cell.text
                mono: row.cell.mono
                tint: fromRow ? "secondary" : row.cell.color
            }
            Text {
                objectName: "sub"
                Layout.fillWidth: true
                visible: row.cell.sub !== ""
                text: row.cell.sub
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.pixelSize: Theme.fontCaption
            }
        }
    }
}
