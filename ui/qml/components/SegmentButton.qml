import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// One segment of a segmented switch: the current one filled with the
// accent. Keyboard focus shows as a ring: an accent border on a plain
// segment, and on the current one, whose fill would swallow a border, the
// ring outside it (drawn over its neighbours).
AbstractButton {
    id: segment

    property bool isCurrent: false

    height: 24
    implicitHeight: 24
    implicitWidth: Math.max(78, label.implicitWidth + 28)
    width: implicitWidth
    z: visualFocus ? 1 : 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selected: isCurrent

    background: Rectangle {
        radius: Theme.radiusButton - 1
        color: segment.isCurrent ? Theme.accent : segment.hovered ? Theme.hoverItem : "transparent"
        border.width: segment.visualFocus && !segment.isCurrent ? 2 : 0
        border.color: Theme.accent
        FocusRing {
            objectName: "segmentFocusRing"
            shown: segment.visualFocus && segment.isCurrent
            cornerRadius: parent.radius
        }
    }
    contentItem: Text {
        id: label
        text: segment.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: Theme.fontBody
        font.weight: segment.isCurrent ? Theme.weightMedium : Font.Normal
        color: segment.isCurrent ? Theme.textOnAccent : Theme.text
        Accessible.ignored: true
    }
}
