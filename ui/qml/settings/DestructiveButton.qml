import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// An outlined red button for a dangerous action inside a form: never a solid
// red fill. Return and Enter press it only while it is enabled.
Button {
    id: button

    implicitHeight: Theme.controlHeight
    implicitWidth: Math.max(72, label.implicitWidth + leftPadding + rightPadding)
    leftPadding: 14
    rightPadding: 14
    topPadding: 0
    bottomPadding: 0
    font.pixelSize: Theme.fontBody
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: text

    function _activateByKey(event) {
        event.accepted = true
        if (event.isAutoRepeat || !button.enabled)
            return
        button.clicked()
    }
    Keys.onReturnPressed: event => _activateByKey(event)
    Keys.onEnterPressed: event => _activateByKey(event)

    background: Rectangle {
        objectName: "destructiveBackground"
        radius: Theme.radiusButton
        opacity: button.enabled ? 1 : 0.6
        color: button.down ? Theme.withAlpha(Theme.red, 0.18)
                           : button.hovered ? Theme.withAlpha(Theme.red, 0.09) : Theme.card
        border.width: button.visualFocus ? 2 : 1
        border.color: button.visualFocus ? Theme.accent : Theme.withAlpha(Theme.red, 0.55)
    }
    contentItem: Text {
        id: label
        objectName: "destructiveLabel"
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: Theme.red
        opacity: button.enabled ? 1 : 0.55
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
