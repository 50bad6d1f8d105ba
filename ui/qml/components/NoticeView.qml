import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin

// One notice: a glyph by kind, the selectable plain message and a close
// button. It never removes itself: closing only emits dismissed.
Item {
    id: notice

    property string noticeId: ""
    property string kind: "info"
    property string text: ""
    property bool compact: false

    signal dismissed(string noticeId)

    implicitWidth: compact ? 340 : Math.min(row.implicitWidth + 24, Theme.noticeMaxWidth)
    implicitHeight: row.implicitHeight + (compact ? 20 : 24)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Rectangle {
        objectName: "noticeShadow"
        visible: !notice.compact
        x: -1
        y: 1
        width: parent.width + 2
        height: parent.height
        radius: card.radius + 1
        color: "transparent"
        border.width: 2
        border.color: Theme.withAlpha(Theme.shadow, 0.35)
    }
    Rectangle {
        id: card
        objectName: "noticeCard"
        anchors.fill: parent
        radius: notice.compact ? Theme.radiusNotice : Theme.radiusNoticeWindow
        color: notice.compact ? Theme.withAlpha(Theme.noticeColor(notice.kind), Theme.bannerAlpha)
                              : Theme.dark ? Qt.rgba(0.2, 0.2, 0.23, 0.96) : Qt.rgba(1, 1, 1, 0.97)
        border.width: notice.compact ? 0 : 1
        border.color: Theme.separator
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: notice.compact ? 10 : 12
        spacing: 8

        Icon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            size: 15
            name: notice.kind === "error" ? "x-octagon" : notice.kind === "warning" ? "exclamation-triangle" : "check-circle"
            color: Theme.noticeColor(notice.kind)
        }
        TextEdit {
            objectName: "noticeText"
            Layout.fillWidth: true
            text: notice.text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: false
            selectionColor: Theme.selection
            wrapMode: TextEdit.Wrap
            color: Theme.text
            font.pixelSize: notice.compact ? Theme.fontCaption : Theme.fontCallout
            Accessible.ignored: true
        }
        AbstractButton {
            id: close
            objectName: "noticeClose"
            Layout.alignment: Qt.AlignTop
            implicitWidth: 18
            implicitHeight: 18
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Закрыть")
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Закрыть")
            onClicked: notice.dismissed(notice.noticeId)
            Keys.onReturnPressed: event => { event.accepted = true; if (!event.isAutoRepeat) notice.dismissed(notice.noticeId) }
            background: Rectangle {
                radius: 9
                color: close.hovered ? Theme.hoverItem : "transparent"
                border.width: close.visualFocus ? 2 : 0
                border.color: Theme.accent
            }
            contentItem: Icon {
                name: "x"
                size: 10
                color: Theme.textSecondary
            }
        }
    }
}
