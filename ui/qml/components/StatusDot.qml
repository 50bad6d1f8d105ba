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

    // One pulse is the phase running from 0 to 1: the ring grows from 1 to
    // 2.4 times the dot and fades from 1 to 0. The software renderer repaints
    // on the processor, so there the ring moves in steps of about 33 ms
    // (30 frames a second) instead of every frame; the phase's ticks between
    // steps change nothing and draw nothing.
    property real _phase: 0
    property bool _started: false
    readonly property int _steps: GraphicsInfo.api === GraphicsInfo.Software
                                  ? Math.max(1, Math.round(Theme.pulseDuration / 33)) : 0
    readonly property real _shownPhase: _steps > 0 ? Math.floor(_phase * _steps) / _steps : _phase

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
        opacity: dot._started ? 1 - dot._shownPhase : 0
        scale: 1 + 1.4 * dot._shownPhase
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: dot.color
    }

    NumberAnimation {
        id: pulse
        objectName: "pulse"
        target: dot
        property: "_phase"
        from: 0
        to: 1
        duration: Theme.pulseDuration
        loops: Animation.Infinite
        running: dot.tone === "progress" && dot.visible && dot.size > 0 && dot.windowShown
        onStarted: dot._started = true
    }
}
