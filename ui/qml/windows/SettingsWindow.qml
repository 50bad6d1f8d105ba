import QtQuick
import Pelorin

// The main window. Its panes come with the window's own work; until then it
// shows the link's status and quits through the agent when closed.
Window {
    id: window
    width: 960
    height: 640
    visible: false
    title: qsTr("Пелорин")

    function requestQuit() {
        App.quit()
        return false
    }

    onClosing: function(close) {
        close.accepted = false
        App.closeWindow()
    }

    Text {
        anchors.centerIn: parent
        text: Agent.status
    }
}
