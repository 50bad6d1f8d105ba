import QtQuick
import QtQuick.Window
import Pelorin

// The small mark of a connection's state in its tone's colour. While the
// tone is "progress" a ring spreads out from it and fades, but only while
// somebody can see it: not in a hidden or minimised window, not inside a
// hidden parent, not at size 0.
Item {
    id: dot

    property string tone: "idle"
    property real size: 8
    property color color: Theme.toneColor(tone)
    readonly property bool windowShown: {
        const window = Window.window
        if (!window)
            return true
        return window.visible && window.visibility !== Window.Minimized
                && Qt.application.state !== Qt.ApplicationHidden
                && Qt.application.state !== Qt.ApplicationSuspended
    }

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        id: ring
        objectName: "ring"
        anchors.centerIn: parent
        width: dot.size
        height: dot.size
        radius: width / 2
        color: "transparent"
        border.width: Math.max(1, dot.size / 4)
        border.color: Theme.withAlpha(Theme.toneColor(dot.tone), 0.6)
        visible: dot.tone === "progress"
        opacity: 0
        scale: 1
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: dot.color
    }

    ParallelAnimation {
        id: pulse
        objectName: "pulse"
        running: dot.tone === "progress" && dot.visible && dot.size > 0 && dot.windowShown
        loops: Animation.Infinite
        NumberAnimation { target: ring; property: "scale"; from: 1; to: 2.4; duration: Theme.pulseDuration }
        NumberAnimation { target: ring; property: "opacity"; from: 1; to: 0; duration: Theme.pulseDuration }
    }
}
