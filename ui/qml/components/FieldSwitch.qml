import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// The on/off switch of the forms, bound to a boolean path or driven by its
// screen. Return and Enter flip it once and write once.
Switch {
    id: control

    property string label: ""
    property var session: null
    property string path: ""
    property bool fallback: false
    property bool _toggledSeen: false
    property bool _placed: false

    function _toggleByKey() {
        _toggledSeen = false
        toggle()
        if (!_toggledSeen)
            toggled()
    }

    implicitHeight: Theme.controlHeight
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    font.pixelSize: Theme.fontBody
    spacing: 8
    padding: 0
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.name: label !== "" ? label : text

    Binding {
        target: control
        property: "checked"
        when: control.session !== null && control.session !== undefined
        value: {
            const v = control.session ? control.session.value(control.path) : undefined
            return v === undefined || v === null ? control.fallback : !!v
        }
        restoreMode: Binding.RestoreNone
    }

    onToggled: {
        _toggledSeen = true
        if (session)
            session.setField(path, checked)
    }
    Keys.onReturnPressed: event => { event.accepted = true; if (!event.isAutoRepeat) _toggleByKey() }
    Keys.onEnterPressed: event => { event.accepted = true; if (!event.isAutoRepeat) _toggleByKey() }
    Component.onCompleted: _placed = true

    indicator: Rectangle {
        id: track
        objectName: "switchTrack"
        implicitWidth: 36
        implicitHeight: 20
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? Theme.green : Theme.dark ? "#505057" : "#C7C7CC"
        opacity: control.enabled ? 1 : 0.5

        FocusRing {
            shown: control.visualFocus
            cornerRadius: track.radius
        }
        Rectangle {
            objectName: "switchKnob"
            width: 16
            height: 16
            radius: 8
            color: "white"
            y: 2
            x: control.checked ? track.width - 16 - 2 : 2
            Behavior on x {
                enabled: control._placed
                NumberAnimation { duration: Theme.animFast }
            }
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: Theme.text
        opacity: control.enabled ? 1 : 0.5
        verticalAlignment: Text.AlignVCenter
        visible: control.text !== ""
    }
}
