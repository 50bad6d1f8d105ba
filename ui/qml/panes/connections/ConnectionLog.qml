import QtQuick
import Pelorin

// The Log section of a connection's card: the connection's log view with the
// connection's current name, followed through renames.
Item {
    id: log

    property string connectionId: ""
    property string subjectName: ""
    readonly property alias logView: view

    function refreshSubject() {
        const row = connectionId !== "" ? Agent.row(connectionId) : {}
        subjectName = row && row.title !== undefined && row.title !== null ? String(row.title) : ""
    }

    onConnectionIdChanged: refreshSubject()
    Component.onCompleted: refreshSubject()

    Connections {
        target: Agent.rows
        function onCountChanged() { log.refreshSubject() }
        function onDataChanged() { log.refreshSubject() }
        function onModelReset() { log.refreshSubject() }
    }

    ConnectionLogView {
        id: view
        objectName: "connectionLog"
        anchors.fill: parent
        connectionId: log.connectionId
        subjectName: log.subjectName
    }
}
