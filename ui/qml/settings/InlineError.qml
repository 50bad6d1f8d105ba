import QtQuick
import QtQuick.Layouts
import Pelorin

// A red error line under the control whose command failed. It stands back
// when the agent shows the same text as a notice, at once or within
// graceMs after show.
Item {
    id: line

    property string message: ""
    property bool dedupe: true
    property int graceMs: 2500
    property string label: ""
    readonly property bool shown: message !== ""

    function show(text) {
        message = text === undefined || text === null ? "" : String(text)
        if (message === "")
            return
        if (dedupe && _duplicated()) {
            clear()
            return
        }
        graceTimer.restart()
    }
    function clear() {
        message = ""
        graceTimer.stop()
    }
    function _duplicated() {
        const notices = Agent.notices
        for (let i = 0; i < notices.count; ++i) {
            if (notices.get(i).text === message)
                return true
        }
        return false
    }

    visible: shown
    implicitWidth: row.implicitWidth
    implicitHeight: shown ? row.implicitHeight : 0

    Timer {
        id: graceTimer
        objectName: "graceTimer"
        interval: line.graceMs
    }
    Connections {
        target: Agent.notices
        function onCountChanged() {
            if (line.dedupe && line.shown && graceTimer.running && line._duplicated())
                line.clear()
        }
    }

    RowLayout {
        id: row
        width: line.width
        spacing: 6
        Accessible.role: Accessible.AlertMessage
        Accessible.name: line.label !== "" ? line.label : line.message

        Icon {
            Layout.alignment: Qt.AlignTop
            name: "x-octagon"
            size: 13
            color: Theme.red
        }
        TextEdit {
            objectName: "errorText"
            Layout.fillWidth: true
            text: line.message
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: false
            wrapMode: TextEdit.Wrap
            color: Theme.red
            selectionColor: Theme.selection
            font.pixelSize: Theme.fontCallout
            Accessible.ignored: true
        }
    }
}
