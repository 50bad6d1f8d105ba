import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// The interface's push button in one of five looks ("primary", "secondary",
// "danger", "plain", "quiet"), with an optional glyph and a busy spinner
// that keeps the label's room. Return and Enter press it once per key press:
// a held key's auto-repeat is ignored.
Button {
    id: button

    property string kind: "secondary"
    property bool busy: false
    property string iconName: ""
    // The glyph's size and its gap to the label: the content is the glyph,
    // the gap and the label's text.
    readonly property int glyphSize: 14
    readonly property int glyphGap: 6
    readonly property bool _primary: kind === "primary" || kind === "danger"
    readonly property color _base: kind === "danger" ? Theme.red : Theme.accent
    readonly property bool _borderless: kind === "plain" || kind === "quiet"
    readonly property color _labelColor: {
        if (_primary)
            return Theme.textOnAccent
        if (kind === "plain")
            return Theme.accent
        if (kind === "quiet")
            return hovered ? Theme.text : Theme.textSecondary
        return Theme.text
    }

    implicitHeight: Theme.controlHeight
    implicitWidth: Math.max(kind === "plain" ? 0 : 72,
                            contentItem.implicitWidth + leftPadding + rightPadding)
    leftPadding: kind === "plain" ? 8 : kind === "quiet" ? 12 : 14
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    font.pixelSize: Theme.fontBody
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    enabled: !busy
    Accessible.role: Accessible.Button
    Accessible.name: text !== "" ? text : ToolTip.text
    // A hint given as ToolTip.text shows while the pointer rests on the button.
    ToolTip.visible: hovered && ToolTip.text !== ""
    ToolTip.delay: 600

    function _activateByKey(event) {
        event.accepted = true
        if (event.isAutoRepeat || !button.enabled)
            return
        button.clicked()
    }
    Keys.onReturnPressed: event => _activateByKey(event)
    Keys.onEnterPressed: event => _activateByKey(event)

    background: Rectangle {
        radius: Theme.radiusButton
        opacity: button.enabled || button.busy ? 1 : 0.6
        color: {
            if (button._primary) {
                if (!button.enabled && !button.busy)
                    return Theme.withAlpha(button._base, 0.4)
                if (button.down)
                    return Qt.darker(button._base, 1.15)
                if (button.hovered)
                    return Qt.lighter(button._base, 1.08)
                return button._base
            }
            if (button._borderless)
                return button.down ? Theme.hoverItem : button.hovered ? Theme.hoverRow : "transparent"
            return button.down ? Theme.hoverItem : button.hovered ? Theme.cardAlt : Theme.card
        }
        border.width: button.visualFocus && !button._primary ? 2 : button.kind === "secondary" ? 1 : 0
        border.color: button.visualFocus && !button._primary ? Theme.accent : Theme.fieldBorder

        FocusRing {
            objectName: "buttonFocusRing"
            shown: button.visualFocus && button._primary
            cornerRadius: parent.radius
        }
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row
            objectName: "buttonRow"
            spacing: icon.visible && label.implicitWidth > 0 ? button.glyphGap : 0
            opacity: button.busy ? 0 : 1
            anchors.verticalCenter: parent.verticalCenter
            x: button.kind === "quiet" ? 0 : Math.round((parent.width - width) / 2)

            Icon {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                name: button.iconName
                size: button.glyphSize
                color: button._labelColor
                visible: button.iconName !== ""
            }
            Text {
                id: label
                objectName: "buttonLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                textFormat: Text.PlainText
                font: button.font
                color: button._labelColor
                opacity: button.enabled ? 1 : 0.5
                visible: implicitWidth > 0
            }
        }

        Icon {
            id: spinner
            objectName: "buttonSpinner"
            anchors.centerIn: parent
            // Its glyph is drawn when first needed, not with every button.
            name: button.busy ? "refresh" : ""
            size: 15
            color: button._labelColor
            visible: button.busy
            RotationAnimation on rotation {
                running: button.busy
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
            }
        }
    }
}
