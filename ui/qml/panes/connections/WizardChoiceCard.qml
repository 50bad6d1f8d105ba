import QtQuick
import QtQuick.Layouts
import Pelorin

// A full-width card the user picks on a wizard step. Reached by Tab, never
// focused by itself; Return, Enter and Space activate it, a click focuses
// and activates it. While the wizard waits (`blocked`) it is dimmed and
// takes nothing.
Rectangle {
    id: card

    property string iconName: ""
    property string title: ""
    property string detail: ""
    property color tileFrom: Theme.exitFrom
    property color tileTo: Theme.exitTo
    property bool blocked: false

    signal clicked()

    function activate() {
        if (!blocked)
            clicked()
    }

    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 24
    radius: Theme.radiusCard
    color: mouse.containsMouse || activeFocus ? Theme.cardAlt : Theme.card
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? Theme.accent : Theme.separator
    opacity: blocked ? 0.6 : 1
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: detail
    Accessible.onPressAction: card.activate()

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            if (!event.isAutoRepeat)
                card.activate()
        }
    }

    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 14

        Rectangle {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignVCenter
            radius: 10
            gradient: Gradient {
                GradientStop { position: 0; color: card.tileFrom }
                GradientStop { position: 1; color: card.tileTo }
            }
            Icon {
                anchors.centerIn: parent
                name: card.iconName
                size: 20
                color: "white"
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: card.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontPanelTitle
                font.weight: Theme.weightSemibold
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: card.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontBody
                color: Theme.textSecondary
            }
        }
        Icon {
            Layout.alignment: Qt.AlignVCenter
            name: "chevron-right"
            size: 14
            color: Theme.textTertiary
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: !card.blocked
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            card.forceActiveFocus(Qt.MouseFocusReason)
            card.activate()
        }
    }
}
