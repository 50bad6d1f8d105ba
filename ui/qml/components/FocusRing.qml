import QtQuick
import Pelorin

// The keyboard-focus ring outside an element whose own border would merge
// with its fill: 2 px of accent, 1 px from the element's edge.
Rectangle {
    id: ring

    property bool shown: false
    property real cornerRadius: 0
    readonly property real gap: 1
    readonly property real thickness: 2

    anchors.fill: parent
    anchors.margins: -(gap + thickness)
    radius: cornerRadius + gap + thickness
    color: "transparent"
    border.width: thickness
    border.color: Theme.accent
    visible: shown
    antialiasing: true
    Accessible.ignored: true
}
