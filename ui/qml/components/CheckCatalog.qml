import QtQuick
import Pelorin
import "catalogStore.js" as Store

// The agent's catalogue of watchdog checks, fetched once per agent version
// and language for the whole interface and shared by every instance.
QtObject {
    id: catalog

    property bool autoLoad: true
    property int _rev: 0
    property int _token: 0
    readonly property bool loaded: _rev >= 0 && Store.ready(Agent.agentVersion)
    readonly property bool loading: _rev >= 0 && Store.loading
    readonly property var data: loaded ? Store.data : null
    readonly property var checks: _list("checks")
    readonly property var recoveryActions: _list("recoveryActions")
    readonly property var overrides: _list("overrides")
    readonly property var limits: _object("limits")
    readonly property var defaults: _object("defaults")
    readonly property var countries: _list("countries")
    readonly property string error: _rev >= 0 ? Store.error : ""
    readonly property bool unsupported: _rev >= 0 && Store.unsupported

    function _list(key) {
        return data && Array.isArray(data[key]) ? data[key] : []
    }
    function _object(key) {
        return data && data[key] && typeof data[key] === "object" ? data[key] : ({})
    }

    function checksFor(kind) {
        return checks.filter(c => c && c[kind] !== undefined && c[kind] !== null)
    }
    function check(id) {
        for (const c of checks) {
            if (c && c.id === id)
                return c
        }
        return null
    }
    function primaryKind(c) {
        return c && c.internal ? "internal" : "exit"
    }
    function _entry(c, kind) {
        if (!c)
            return null
        const entry = c[kind === undefined ? primaryKind(c) : kind]
        return entry ? entry : null
    }
    function title(c, kind) {
        const entry = _entry(c, kind)
        return entry && entry.title !== undefined ? String(entry.title) : ""
    }
    function failure(c, kind) {
        const entry = _entry(c, kind)
        return entry && entry.failure !== undefined ? String(entry.failure) : ""
    }
    function description(c, kind) {
        return qsTr("Сбой — %1. Делает: %2.").arg(failure(c, kind))
            .arg(c && c.action !== undefined ? String(c.action) : "")
    }
    function scopeLabel(c) {
        if (!c)
            return ""
        if (c.scope === "both")
            return qsTr("все")
        if (c.scope === "internal")
            return "FortiGate"
        return qsTr("выход")
    }
    function recoveryAction(id) {
        for (const a of recoveryActions) {
            if (a && a.id === id)
                return a
        }
        return null
    }
    function overrideTitle(id) {
        for (const o of overrides) {
            if (o && o.id === id)
                return o.title === undefined ? "" : String(o.title)
        }
        return ""
    }
    function generalEnabled(c, watchdog) {
        if (!c)
            return false
        const map = watchdog && watchdog.checks ? watchdog.checks : ({})
        if (Object.prototype.hasOwnProperty.call(map, c.id))
            return map[c.id] === true
        return c.defaultEnabled === true
    }
    function effectiveEnabled(c, watchdog, override) {
        if (!c)
            return false
        if (c.canDisable === false)
            return true
        if (override === "on")
            return true
        if (override === "off")
            return false
        return generalEnabled(c, watchdog)
    }
    function load(force) {
        Store.load(Agent, force === true,
                   qsTr("Агент этой версии не отдаёт справочник проверок. Обновите Пелорин."),
                   qsTr("Справочник проверок пришёл в неожиданном виде."))
    }
    function reset() {
        Store.reset()
    }

    on_RevChanged: {
        if (autoLoad && Store.data === null && !Store.loading && Store.error === "" && !Store.unsupported)
            load(false)
    }

    property Connections _link: Connections {
        target: Agent
        function onStatusChanged() { catalog._onLinkSignal() }
        function onCapabilitiesChanged() { catalog._onLinkSignal() }
    }
    function _onLinkSignal() {
        if (autoLoad && Agent.connected && !Store.unsupported)
            load(false)
    }

    Component.onCompleted: {
        _token = Store.subscribe(() => { catalog._rev = Store.revision })
        _rev = Store.revision
        if (autoLoad)
            load(false)
    }
    Component.onDestruction: Store.unsubscribe(_token)
}
