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
    readonly property bool hovered: mouse.containsMouse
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

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        anchors.topMargin: 1
        anchors.bottomMargin: 1
        radius: Theme.radiusRowHover - 2
        color: row.fill
        border.width: row.focusRing ? 2 : 0
        border.color: Theme.accent
        Behavior on color { ColorAnimation { duration: Theme.animFast } }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.clicked()
    }

    Row {
        x: 16
        width: row.width - 32
        height: row.height
        spacing: 10

        ConnectionBadge {
            id: badge
            objectName: "badge"
            anchors.verticalCenter: parent.verticalCenter
            size: Theme.tileSizeList
            kind: row.kind
            flag: row.flag
            tone: row.kind === "direct" || !row.windowShown ? "" : row.tone
            underlay: Theme.window
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - badge.width - 10 - (dot.visible ? dot.width + 10 : 0)
            spacing: 1
            Accessible.ignored: true
            Text {
                objectName: "title"
                width: parent.width
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.pixelSize: Theme.fontBody
                font.weight: Theme.weightMedium
                font.italic: row.isNew
            }
            Text {
                objectName: "subtitle"
                width: parent.width
                text: row.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: row.selected || row.tone === "idle" ? Theme.textSecondary : Theme.toneColor(row.tone)
                font.pixelSize: Theme.fontCaption
                font.weight: row.tone === "idle" ? Font.Normal : Theme.weightMedium
            }
        }
        Rectangle {
            id: dot
            objectName: "unsavedDot"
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
}
