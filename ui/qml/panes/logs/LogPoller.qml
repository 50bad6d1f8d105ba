import QtQuick
import Pelorin

// Reads one log through the agent and follows it while its screen is shown.
// The agent cannot be asked for a log's signature alone, so every period a
// one-entry probe goes out and a full read follows only when the signature
// changed. A full read is forced at the first showing, after a parameter
// change and when the link to the agent comes back.
QtObject {
    id: poller

    property string command: "logs.watchdog"
    property var args: ({})
    property real clearedAt: 0
    property int limit: 2000
    property bool active: false
    property bool enabled: true
    property int interval: 2000
    property bool probeFirst: true
    // The name of a list in full replies that stays in C++ for a reader
    // there: `result` holds a ReplyList in its place instead of an array.
    property string keep: ""

    readonly property bool loaded: _loaded
    readonly property var result: _result
    readonly property string signature: _signature
    readonly property string error: _error
    readonly property string errorCode: _errorCode
    readonly property bool busy: _pending > 0
    readonly property int fullReads: _fullReads

    signal updated(var result)
    signal failed(string code, string message)

    // The most entries one read may ask for.
    readonly property int maxLimit: 10000

    property int _pending: 0
    property int _gen: 0
    property bool _force: true
    property bool _loaded: false
    property var _result: null
    property string _signature: ""
    property string _error: ""
    property string _errorCode: ""
    property int _fullReads: 0
    property bool _alive: true
    property bool _complete: false
    property bool _wasConnected: false

    function refresh() {
        _gen += 1
        _force = true
        _signature = ""
        _tick()
    }

    function reset() {
        _gen += 1
        _loaded = false
        _result = null
        _signature = ""
        _error = ""
        _errorCode = ""
        _schedule()
    }

    function _schedule() {
        _gen += 1
        _force = true
        _signature = ""
        _refreshTimer.restart()
    }

    function _tick() {
        if (!active || !enabled || !Agent.connected)
            return
        if (_force) {
            _force = false
            _read(false)
            return
        }
        if (_pending > 0)
            return
        _read(probeFirst)
    }

    function _arguments(probe) {
        const out = {}
        const given = args || {}
        for (const key in given)
            out[key] = given[key]
        if (probe) {
            out.limit = 1
        } else {
            out.limit = Math.max(1, Math.min(maxLimit, limit))
            if (clearedAt > 0)
                out.clearedAt = clearedAt
        }
        return out
    }

    function _read(probe) {
        const gen = _gen
        _pending += 1
        const done = function (reply, failure) {
            if (!poller || !poller._alive)
                return
            poller._pending -= 1
            if (gen !== poller._gen)
                return
            if (failure) {
                poller._fail(failure)
                return
            }
            const data = reply || {}
            const signature = data.signature !== undefined && data.signature !== null ? String(data.signature) : null
            if (probe) {
                if (signature === null || signature !== poller._signature)
                    poller._read(false)
                return
            }
            poller._error = ""
            poller._errorCode = ""
            poller._signature = signature === null ? "" : signature
            poller._result = data
            poller._loaded = true
            poller._fullReads += 1
            poller.updated(data)
        }
        if (!probe && keep !== "")
            Agent.callWithOptions(command, _arguments(probe), { keep: keep }, done)
        else
            Agent.call(command, _arguments(probe), done)
    }

    function _fail(failure) {
        _error = failure.message !== undefined && failure.message !== null ? String(failure.message) : ""
        _errorCode = failure.code !== undefined && failure.code !== null ? String(failure.code) : ""
        _signature = ""
        failed(_errorCode, _error)
    }

    onCommandChanged: if (_complete) _schedule()
    onArgsChanged: if (_complete) _schedule()
    onClearedAtChanged: if (_complete) _schedule()
    onLimitChanged: if (_complete) _schedule()
    onEnabledChanged: if (_complete && enabled) _schedule()
    onActiveChanged: if (_complete && active) _schedule()

    Component.onCompleted: {
        _complete = true
        _wasConnected = Agent.connected
        if (active)
            _schedule()
    }
    Component.onDestruction: _alive = false

    property Connections _agentWatch: Connections {
        target: Agent
        function onStatusChanged() {
            const connected = Agent.connected
            const cameBack = connected && !poller._wasConnected
            poller._wasConnected = connected
            if (cameBack || (connected && !poller._loaded))
                poller._schedule()
        }
    }

    property Timer _refreshTimer: Timer {
        interval: 0
        onTriggered: poller._tick()
    }

    property Timer _pollTimer: Timer {
        interval: poller.interval
        repeat: true
        running: poller.active && poller.enabled && Agent.connected
        onTriggered: poller._tick()
    }
}
