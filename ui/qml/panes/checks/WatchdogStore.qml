import QtQuick
import Pelorin

// The application-wide watchdog settings of the Checks & repair tab. The
// agent takes the settings object whole and resets what it lacks, so every
// edit is laid over the last known copy and the complete result is sent.
// The copy also shows the user's choice at once; it is dropped when the
// agent's state matches it, or a little after the last answer, so values the
// agent narrowed or the service refused show as the agent holds them.
QtObject {
    id: store

    readonly property var agentSettings: {
        const configuration = Agent.configuration
        const watchdog = configuration ? configuration.watchdog : undefined
        return watchdog && typeof watchdog === "object" ? watchdog : ({})
    }
    property var local: null
    readonly property var settings: local !== null ? local : agentSettings
    property int inflight: 0
    property string error: ""
    readonly property bool busy: inflight > 0
    readonly property bool available: Agent.connected && Agent.hasState
    property int settleMs: 3000
    property bool _alive: true

    // The wrong-password check cannot be turned off.
    readonly property string lockedCheck: "authFailure"

    function clone(s) {
        const out = {}
        if (s) {
            for (const key in s) {
                if (key !== "checks")
                    out[key] = s[key]
            }
        }
        out.checks = {}
        if (s && s.checks) {
            for (const id in s.checks)
                out.checks[id] = s.checks[id]
        }
        return out
    }

    function same(a, b) {
        if (!a || !b)
            return false
        for (const key of ["periodSeconds", "pingPeriodSeconds", "recoveryAction", "showPing"]) {
            if (a[key] !== b[key])
                return false
        }
        const ca = a.checks || {}
        const cb = b.checks || {}
        for (const id in ca) {
            if (ca[id] !== cb[id])
                return false
        }
        for (const id in cb) {
            if (ca[id] !== cb[id])
                return false
        }
        return true
    }

    function checkEnabled(id, fallback) {
        const checks = settings.checks
        return checks && checks[id] !== undefined ? checks[id] === true : fallback
    }

    function apply(patch) {
        if (!available)
            return false
        const next = clone(local !== null ? local : agentSettings)
        for (const key in patch || {}) {
            if (key === "checks") {
                for (const id in patch.checks)
                    next.checks[id] = patch.checks[id]
            } else {
                next[key] = patch[key]
            }
        }
        next.checks[lockedCheck] = true
        local = next
        error = ""
        inflight += 1
        _settleTimer.stop()
        Agent.call("settings.watchdog", { settings: next }, function (result, failure) {
            if (!store || !store._alive)
                return
            store.inflight -= 1
            if (failure) {
                store.error = failure.message !== undefined && failure.message !== null ? String(failure.message) : ""
                if (store.inflight === 0)
                    store.local = null
                return
            }
            if (store.inflight === 0) {
                store._settle()
                if (store.local !== null)
                    store._settleTimer.restart()
            }
        })
        return true
    }

    function setCheck(id, on) {
        const checks = {}
        checks[id] = on
        return apply({ checks: checks })
    }

    function dismissError() {
        error = ""
    }

    function _settle() {
        if (local !== null && inflight === 0 && same(local, agentSettings))
            local = null
    }

    Component.onDestruction: _alive = false

    property Timer _settleTimer: Timer {
        interval: store.settleMs
        onTriggered: {
            if (store.inflight === 0)
                store.local = null
        }
    }

    property Connections _agent: Connections {
        target: Agent
        function onConfigurationChanged() { store._settle() }
        function onHasStateChanged() {
            if (!Agent.hasState) {
                store.local = null
                store.inflight = 0
            }
        }
    }
}
