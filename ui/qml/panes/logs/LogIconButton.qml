import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// The borderless icon button of the log toolbars (open the log, show its
// folder).
AbstractButton {
    id: button

    property string iconName: ""
    property string tip: ""
    property int size: 16
    // The tooltip: the tip, unless the host gives more.
    property string toolTipText: tip

    implicitWidth: size + 14
    implicitHeight: Theme.controlHeight
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: tip

    function _activateByKey(event) {
        event.accepted = true
        if (enabled)
            clicked()
    }
    Keys.onReturnPressed: event => _activateByKey(event)
    Keys.onEnterPressed: event => _activateByKey(event)

    ToolTip.visible: hovered && toolTipText !== ""
    ToolTip.delay: 600
    ToolTip.text: toolTipText

    background: Rectangle {
        radius: Theme.radiusButton
        color: button.pressed ? Theme.hoverItem : button.hovered ? Theme.hoverRow : "transparent"
        border.width: button.activeFocus && button.focusReason !== Qt.MouseFocusReason ? 2 : 0
        border.color: Theme.accent
    }

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            size: button.size
            name: button.iconName
            color: Theme.textSecondary
        }
    }
}
