import QtQuick
import Pelorin

// Stand-in for the per-connection check overrides until the watchdog screens
// land.
Item {
    property string connectionId: ""
    property string kind: "internal"

    implicitWidth: 400
    implicitHeight: 300
}
