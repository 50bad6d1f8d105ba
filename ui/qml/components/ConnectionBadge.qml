import QtQuick
import Pelorin

// The square mark beside a connection's name: flat (a status dot, a flag or
// a globe, the direct arrow) or a gradient tile with a flag or a glyph, with
// a corner status dot when a tone is given. Decoration only.
Item {
    id: badge

    property int size: 28
    property string kind: "internal"
    property string flag: ""
    readonly property bool _showFlag: flag !== "" && Theme.emojiFamily !== ""
    property string tone: ""
    property color underlay: Theme.window
    property bool flat: Theme.flatBadges
    readonly property color _from: kind === "exit" ? Theme.exitFrom : kind === "direct" ? Theme.directFrom : Theme.internalFrom
    readonly property color _to: kind === "exit" ? Theme.exitTo : kind === "direct" ? Theme.directTo : Theme.internalTo
    readonly property string _glyph: kind === "exit" ? "globe" : kind === "direct" ? "arrow-up-right" : "building"
    readonly property bool _off: tone === "idle"
    readonly property real _flatOpacity: _off ? 0.45 : 1
    readonly property color _dotColor: tone === "idle" || tone === "" ? Theme.textTertiary : Theme.toneColor(tone)

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    Rectangle {
        objectName: "tile"
        anchors.fill: parent
        visible: !badge.flat
        radius: badge.size * Theme.tileRadiusRatio
        gradient: Gradient {
            GradientStop { position: 0; color: badge._from }
            GradientStop { position: 1; color: badge._to }
        }
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.18)
    }
    Text {
        objectName: "tileFlag"
        anchors.centerIn: parent
        visible: badge._showFlag && !badge.flat
        text: badge.flag
        textFormat: Text.PlainText
        font.family: Theme.emojiFamily
        font.pixelSize: Math.round(badge.size * 0.58)
    }
    Icon {
        objectName: "tileGlyph"
        anchors.centerIn: parent
        visible: !badge._showFlag && !badge.flat
        name: badge._glyph
        size: Math.round(badge.size * 0.5)
        color: "white"
    }
    Item {
        id: dotBox
        objectName: "dotBox"
        readonly property real dot: badge.flat ? Math.max(8, badge.size * 0.3) : Math.max(7, badge.size * 0.28)
        readonly property real pad: badge.flat ? Math.max(1.5, badge.size * 0.06) : Math.max(1.5, badge.size * 0.05)
        readonly property real shift: badge.size * (badge.flat ? 0.1 : 0.12)
        visible: badge.tone !== "" && (!badge.flat || badge.kind === "exit")
        width: dot + 2 * pad
        height: width
        x: badge.size - width + shift
        y: x

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: badge.underlay
        }
        StatusDot {
            objectName: "cornerDot"
            anchors.centerIn: parent
            size: dotBox.dot
            tone: badge.tone
            color: badge.flat ? badge._dotColor : Theme.toneColor(badge.tone)
        }
    }
    StatusDot {
        objectName: "flatDot"
        anchors.centerIn: parent
        visible: badge.flat && badge.kind === "internal"
        size: Math.round(badge.size * 0.34)
        tone: badge.tone === "" ? "idle" : badge.tone
        color: badge._dotColor
    }
    Text {
        objectName: "flatFlag"
        anchors.centerIn: parent
        visible: badge.flat && badge.kind === "exit" && badge._showFlag
        text: badge.flag
        textFormat: Text.PlainText
        font.family: Theme.emojiFamily
        font.pixelSize: Math.round(badge.size * 0.74)
        opacity: badge._flatOpacity
    }
    Icon {
        objectName: "flatGlobe"
        anchors.centerIn: parent
        visible: badge.flat && badge.kind === "exit" && !badge._showFlag
        name: "globe"
        size: Math.round(badge.size * 0.62)
        color: Theme.textSecondary
        opacity: badge._flatOpacity
    }
    Icon {
        objectName: "flatDirect"
        anchors.centerIn: parent
        visible: badge.flat && badge.kind === "direct"
        name: "direct-arrow"
        size: badge.size
        color: Theme.directColor
    }
}
