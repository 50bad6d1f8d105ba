import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// The check box of the log toolbars ("follow the end", "failures only").
// Return and Enter toggle it too, and the host hears toggled() exactly once
// for them: toggle() alone does not emit it in every Qt version.
CheckBox {
    id: box

    property bool _toggledSeen: false

    padding: 0
    spacing: 7
    font.pixelSize: Theme.fontBody
    implicitHeight: Theme.controlHeight
    implicitWidth: contentItem.implicitWidth + indicator.width + spacing
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked

    onToggled: _toggledSeen = true

    function _toggleByKey() {
        if (!enabled)
            return
        _toggledSeen = false
        toggle()
        if (!_toggledSeen)
            toggled()
    }
    Keys.onReturnPressed: event => { event.accepted = true; _toggleByKey() }
    Keys.onEnterPressed: event => { event.accepted = true; _toggleByKey() }

    indicator: Rectangle {
        x: 0
        y: (box.height - height) / 2
        width: 16
        height: 16
        radius: 4
        color: box.checked ? Theme.accent : Theme.field
        border.width: 1
        border.color: box.checked ? Theme.accent : Theme.fieldBorder
        opacity: box.enabled ? 1 : 0.5
        Icon {
            anchors.centerIn: parent
            visible: box.checked
            name: "check"
            size: 11
            color: Theme.textOnAccent
        }
        FocusRing {
            objectName: "checkFocusRing"
            shown: box.activeFocus && box.focusReason !== Qt.MouseFocusReason
            cornerRadius: 4
        }
    }

    contentItem: Text {
        text: box.text
        textFormat: Text.PlainText
        font: box.font
        color: Theme.text
        opacity: box.enabled ? 1 : 0.5
        verticalAlignment: Text.AlignVCenter
        leftPadding: box.indicator.width + box.spacing
        Accessible.ignored: true
    }
}
