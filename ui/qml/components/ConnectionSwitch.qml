import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// The on/off switch of one connection. It shows the agent's position, or the
// asked one while a command is in flight, and switches only through
// Agent.toggle: it never moves by itself.
Switch {
    id: control

    property string connectionId: ""
    property bool isOn: false
    readonly property bool pendingNow: Agent.pending[connectionId.toUpperCase()] !== undefined
    readonly property bool shownOn: pendingNow ? Agent.pending[connectionId.toUpperCase()] === true : isOn

    checked: shownOn
    enabled: Agent.linkReady && !pendingNow
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    implicitWidth: 32
    implicitHeight: 20
    padding: 0
    objectName: "connectionSwitch"
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.name: qsTr("Подключение")
    ToolTip.visible: hovered
    ToolTip.delay: 600
    readonly property string tipText: Agent.linkReady ? (shownOn ? qsTr("Выключить") : qsTr("Включить"))
                                                      : qsTr("Служба не отвечает")
    ToolTip.text: tipText

    function _commit(want) {
        checked = Qt.binding(() => control.shownOn)
        Agent.toggle(connectionId, want)
    }
    function _toggleByKey() {
        if (enabled)
            _commit(!shownOn)
    }

    onToggled: _commit(checked)
    Keys.onReturnPressed: event => { event.accepted = true; if (!event.isAutoRepeat) _toggleByKey() }
    Keys.onEnterPressed: event => { event.accepted = true; if (!event.isAutoRepeat) _toggleByKey() }

    contentItem: Item {}

    indicator: Rectangle {
        id: track
        objectName: "switchTrack"
        implicitWidth: 32
        implicitHeight: 20
        x: 0
        y: (control.height - height) / 2
        radius: height / 2
        color: control.shownOn ? Theme.green : Theme.dark ? "#505057" : "#C7C7CC"
        opacity: control.enabled ? 1 : control.pendingNow ? 0.75 : 0.45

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
            x: control.shownOn ? track.width - 16 - 2 : 2
            Behavior on x {
                NumberAnimation { duration: Theme.animFast }
            }
        }
    }
}
