import QtQuick
import Pelorin

// The scrolling, read-only status page with its clock: `now` in Unix seconds
// advances once a second while the page is visible and its window is shown,
// and jumps to the present whenever either becomes true.
KeyScrollPage {
    id: page

    property real now: Date.now() / 1000
    property bool ticking: true
    readonly property bool windowShown: shownWatch.value

    label: qsTr("Состояние подключения")

    onWindowShownChanged: {
        if (windowShown)
            now = Date.now() / 1000
    }
    onVisibleChanged: {
        if (visible)
            now = Date.now() / 1000
    }

    WindowShown { id: shownWatch }

    Timer {
        id: ticker
        objectName: "statusTicker"
        interval: 1000
        repeat: true
        running: page.visible && page.windowShown && page.ticking
        onTriggered: page.now = Date.now() / 1000
    }
}
