import QtQuick
import Pelorin
import "logFormat.js" as Fmt

// The connections that have a log: internal networks in the order of the
// settings, then exits. The list is replaced only when its content changes,
// so renewed metrics of a connected row leave an open drop-down alone.
QtObject {
    id: subjects

    property var items: []
    readonly property int count: items.length
    property string _signature: "[]"

    function rebuild() {
        const rows = Agent.rows
        const internal = []
        const exits = []
        for (let i = 0; i < rows.count; ++i) {
            const row = rows.get(i)
            if (row && String(row.kind) === "exit")
                exits.push(row)
            else
                internal.push(row)
        }
        const next = Fmt.subjectList(internal, exits)
        const signature = JSON.stringify(next)
        if (signature !== _signature) {
            _signature = signature
            items = next
        }
    }
    function schedule() {
        _timer.restart()
    }
    function indexOf(id) {
        const key = String(id).toUpperCase()
        for (let i = 0; i < items.length; ++i) {
            if (items[i].id === key)
                return i
        }
        return -1
    }
    function contains(id) {
        return indexOf(id) >= 0
    }
    function title(id) {
        const i = indexOf(id)
        return i >= 0 ? items[i].title : ""
    }

    Component.onCompleted: rebuild()

    // Rows arrive one by one: one rebuild after the whole batch, from a
    // timer that dies with the object.
    property Timer _timer: Timer {
        interval: 0
        onTriggered: subjects.rebuild()
    }
    property Connections _rows: Connections {
        target: Agent.rows
        function onRowsInserted() { subjects.schedule() }
        function onRowsRemoved() { subjects.schedule() }
        function onRowsMoved() { subjects.schedule() }
        function onModelReset() { subjects.schedule() }
        function onDataChanged() { subjects.schedule() }
    }
}
