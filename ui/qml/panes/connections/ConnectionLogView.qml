import QtQuick
import Pelorin

// Stand-in for the connection log view until the log screens land: it takes
// the connection and its name and reads nothing yet.
Item {
    property string connectionId: ""
    property string subjectName: ""
    property bool active: visible

    implicitWidth: 400
    implicitHeight: 300
}
