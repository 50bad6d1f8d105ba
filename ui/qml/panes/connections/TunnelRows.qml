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
    // The connection's row as the agent sends it: the state cell tells its
    // status text in its tone, also when there is no session (the service
    // may not answer: then the row says so).
    property var connectionRow: ({})
    property bool shown: true
    property bool showPing: false
    property real now: 0
    readonly property var cells: Fmt.tunnelCells(session, { row: connectionRow, showPing: showPing, now: now })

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
                objectName: "value"
                text: row.cell.text
                mono: row.cell.mono
                tint: row.cell.color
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
