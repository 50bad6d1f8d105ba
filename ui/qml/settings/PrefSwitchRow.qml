import QtQuick
import QtQuick.Layouts
import Pelorin
import "lateResults.js" as LateResults

// A captioned row whose switch applies at once through one agent command.
// The switch shows the asked position while the command runs and until the
// agent's state agrees, or settleMs after a success the state never
// confirmed; a failure puts it back and shows the message under it.
FieldRow {
    id: row

    property string command: ""
    property bool stateValue: false
    property int settleMs: 1500
    property bool busy: false
    property var pendingValue: undefined
    readonly property bool displayValue: pendingValue !== undefined ? pendingValue === true
                                                                    : stateValue
    readonly property alias toggle: toggle
    readonly property alias error: error
    readonly property alias _settleTimer: settleTimer
    property int _lateToken: 0
    property bool _alive: true
    readonly property string _scope: "pref:" + command

    labelWidth: 460

    function change(on) {
        if (busy || command === "") {
            toggle.checked = displayValue
            return
        }
        const asked = on === true
        pendingValue = asked
        busy = true
        error.clear()
        const self = row
        const mailbox = LateResults
        const scope = _scope
        Agent.call(command, { on: asked }, function (result, err) {
            if (!self || !self._alive) {
                // A lost agent link is never handed on: every screen shows it.
                if (err && err.code !== "noConnection")
                    mailbox.report(scope, err.message)
                return
            }
            self.busy = false
            if (err) {
                self.pendingValue = undefined
                self.error.show(err.message)
                return
            }
            if (self.stateValue === asked)
                self.pendingValue = undefined
            else
                self._settleTimer.restart()
        })
    }

    onStateValueChanged: {
        if (pendingValue !== undefined && !busy && stateValue === pendingValue)
            pendingValue = undefined
    }
    onDisplayValueChanged: toggle.checked = displayValue

    Component.onCompleted: {
        const self = row
        _lateToken = LateResults.listen(_scope, function (text) {
            if (self && self._alive)
                self.error.show(text)
        })
        const waiting = LateResults.take(_scope)
        if (waiting.text !== "")
            error.show(waiting.text)
        toggle.checked = displayValue
    }
    Component.onDestruction: {
        _alive = false
        LateResults.unlisten(_lateToken)
    }

    Timer {
        id: settleTimer
        objectName: "settleTimer"
        interval: row.settleMs
        onTriggered: {
            if (!row.busy)
                row.pendingValue = undefined
        }
    }

    FieldSwitch {
        id: toggle
        objectName: "toggle"
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        implicitWidth: indicator.implicitWidth
        label: row.label
        enabled: Agent.connected && !row.busy
        onToggled: row.change(checked)
    }
    InlineError {
        id: error
        objectName: "toggleError"
        Layout.fillWidth: true
    }
}
