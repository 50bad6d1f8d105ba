import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// A frameless icon button that copies a text and shows a check mark until
// 1.5 s after the last copy.
AbstractButton {
    id: button

    property string copyText: ""
    property string tip: qsTr("Скопировать")
    property bool copied: false
    property int size: 16
    readonly property string _tipText: copied ? qsTr("Скопировано") : tip

    implicitWidth: size + 14
    implicitHeight: size + 10
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: tip

    Keys.onReturnPressed: event => { event.accepted = true; if (!event.isAutoRepeat) button.clicked() }
    Keys.onEnterPressed: event => { event.accepted = true; if (!event.isAutoRepeat) button.clicked() }

    onClicked: {
        Clipboard.setText(copyText)
        copied = true
        markTimer.restart()
    }

    Timer {
        id: markTimer
        interval: Theme.copiedMarkDuration
        onTriggered: button.copied = false
    }

    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: _tipText

    background: Rectangle {
        radius: 6
        color: button.pressed ? Theme.hoverItem : button.hovered ? Theme.hoverRow : "transparent"
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.accent
    }

    contentItem: Icon {
        size: button.size
        name: button.copied ? "check" : "copy"
        color: button.copied ? Theme.green : Theme.textSecondary
    }
}
