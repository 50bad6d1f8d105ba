// A stand-in for the main window: it counts the quit questions it is asked
// and, told that nothing is unsaved, starts the quit itself as the real
// window does.
import QtQuick
import Pelorin

Window {
    property int asked: 0
    property bool unsaved: true
    readonly property bool hasTray: App.hasTray

    width: 200
    height: 100

    // The close button reaches the application through App, as in the real window.
    onClosing: close => {
        close.accepted = false
        App.closeWindow()
    }

    function requestQuit() {
        asked += 1
        if (!unsaved)
            App.quit()
        return unsaved
    }
}
