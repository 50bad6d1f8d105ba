import QtQuick
import Pelorin

// Stand-in for the connection editor until the editors land: it takes the
// connection's id, reports "saved" and "removed" like the editor, and has no
// form controller yet.
Item {
    id: editor

    property string connectionId: ""
    property var form: null

    signal saved(string id)
    signal removed()

    implicitWidth: 400
    implicitHeight: 300

    Text {
        anchors.centerIn: parent
        text: editor.connectionId
        textFormat: Text.PlainText
        color: Theme.textTertiary
    }
}
