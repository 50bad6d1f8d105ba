import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// One row of the connections list: badge, title, subtitle and the
// unsaved-changes dot. The row only reports clicks; the list decides.
Item {
    id: row

    property string kind: "internal"
    property string flag: ""
    property string title: ""
    property string subtitle: ""
    property string tone: "idle"
    property bool unsaved: false
    property bool isNew: false
    property bool selected: false
    property bool focusRing: false
    property bool windowShown: true
    readonly property bool hovered: hover.hovered
    readonly property color fill: selected ? Theme.selectedListRow : hovered ? Theme.hoverRow : "transparent"
    readonly property alias badge: badge

    signal clicked()

    implicitWidth: 240
    implicitHeight: 46
    width: parent ? parent.width : implicitWidth
    height: implicitHeight

    Accessible.role: Accessible.ListItem
    Accessible.focusable: true
    Accessible.selected: selected
    Accessible.name: title + (subtitle !== "" ? ", " + subtitle : "")
                     + (unsaved ? ", " + qsTr("есть несохранённые изменения") : "")

    // Few items, no positioners: every item here is drawn once per frame for
    // each row on screen. The fill is left out of the scene while there is
    // nothing to paint; the handlers are no items at all.
    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        anchors.topMargin: 1
        anchors.bottomMargin: 1
        visible: color.a > 0 || border.width > 0
        radius: Theme.radiusRowHover - 2
        color: row.fill
        border.width: row.focusRing ? 2 : 0
        border.color: Theme.accent
        Behavior on color { ColorAnimation { duration: Theme.animFast } }
    }

    HoverHandler { id: hover }
    TapHandler { onTapped: row.clicked() }

    ConnectionBadge {
        id: badge
        objectName: "badge"
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        size: Theme.tileSizeList
        kind: row.kind
        flag: row.flag
        tone: row.kind === "direct" || !row.windowShown ? "" : row.tone
        underlay: Theme.window
    }
    Text {
        id: titleText
        objectName: "title"
        x: badge.x + badge.width + 10
        y: Math.round((row.height - height - 1 - subtitleText.height) / 2)
        width: row.width - 32 - badge.width - 10 - (dot.visible ? dot.width + 10 : 0)
        Accessible.ignored: true
        text: row.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.text
        font.pixelSize: Theme.fontBody
        font.weight: Theme.weightMedium
        font.italic: row.isNew
    }
    Text {
        id: subtitleText
        objectName: "subtitle"
        x: titleText.x
        y: titleText.y + titleText.height + 1
        width: titleText.width
        Accessible.ignored: true
        text: row.subtitle
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: row.selected || row.tone === "idle" ? Theme.textSecondary : Theme.toneColor(row.tone)
        font.pixelSize: Theme.fontCaption
        font.weight: row.tone === "idle" ? Font.Normal : Theme.weightMedium
    }
    Rectangle {
        id: dot
        objectName: "unsavedDot"
        x: row.width - 16 - width
        anchors.verticalCenter: parent.verticalCenter
        visible: row.unsaved
        width: 7
        height: 7
        radius: 3.5
        color: Theme.accent
        Accessible.ignored: true
        HoverHandler { id: dotHover }
        ToolTip.visible: dotHover.hovered
        ToolTip.delay: 400
        ToolTip.text: qsTr("Есть несохранённые изменения")
    }
}
