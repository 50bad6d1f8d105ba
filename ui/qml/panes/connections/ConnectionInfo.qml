import QtQuick
import Pelorin

// The view of one connection as the agent's state describes it: its list
// row, its session in the daemon's snapshot, its profile or exit, whether the
// running tunnel still uses an older copy of the profile, and the marks of
// its open edit form (never the form itself, which holds secrets). A property
// is written only when its value really changes, so screens bound to it
// re-evaluate only on real changes although every push signals whole members.
QtObject {
    id: info

    property string connectionId: ""
    property string kind: "internal"
    readonly property string key: connectionId.toUpperCase()
    readonly property string editKind: kind === "exit" ? "exit" : "profile"

    property var row: ({})
    property var session: ({})
    property var config: ({})
    property bool stale: false
    property bool formExists: false
    property bool formNew: false
    property bool formDirty: false
    property string formName: ""
    property string formCountry: ""

    readonly property bool hasRow: !!row && row.id !== undefined && row.id !== null
    readonly property bool hasConfig: !!config && config.id !== undefined && config.id !== null
    readonly property bool isSaved: hasRow || hasConfig || (formExists && !formNew)
    readonly property bool isNewDraft: !isSaved && formExists && formNew
    readonly property bool known: isSaved || formExists

    function _setRecord(name, value) {
        const record = value ? value : {}
        if (JSON.stringify(info[name]) !== JSON.stringify(record))
            info[name] = record
    }

    function _setValue(name, value) {
        if (info[name] !== value)
            info[name] = value
    }

    function _clear() {
        for (const name of ["row", "session", "config"]) {
            if (JSON.stringify(info[name]) !== "{}")
                info[name] = {}
        }
        _setValue("stale", false)
        _setValue("formExists", false)
        _setValue("formNew", false)
        _setValue("formDirty", false)
        _setValue("formName", "")
        _setValue("formCountry", "")
    }

    function refresh() {
        // Computed afresh: right after connectionId changes, key may be stale.
        const id = String(connectionId).toUpperCase()
        if (id === "") {
            _clear()
            return
        }
        const isExit = kind === "exit"
        _setRecord("row", Agent.row(id))
        _setRecord("session", Agent.session(id))
        _setRecord("config", isExit ? Agent.exitProfile(id) : Agent.profile(id))

        const staleIds = Agent.snapshot.staleProfiles || []
        let isStale = false
        for (let i = 0; i < staleIds.length; ++i) {
            if (String(staleIds[i]).toUpperCase() === id) {
                isStale = true
                break
            }
        }
        _setValue("stale", isStale)

        const editKindNow = isExit ? "exit" : "profile"
        const form = Agent.edit(editKindNow, id)
        const exists = !!form && form.target !== undefined && form.target !== null
        const draft = exists && form[editKindNow] ? form[editKindNow] : {}
        const draftProfile = draft.profile ? draft.profile : {}
        _setValue("formExists", exists)
        _setValue("formNew", !!draft.isNew)
        _setValue("formDirty", exists && !!form.isDirty)
        _setValue("formName", exists && draftProfile.name !== undefined && draftProfile.name !== null
                  ? String(draftProfile.name) : "")
        _setValue("formCountry", exists && draftProfile.countryCode !== undefined && draftProfile.countryCode !== null
                  ? String(draftProfile.countryCode) : "")
    }

    onConnectionIdChanged: refresh()
    onKindChanged: refresh()
    Component.onCompleted: refresh()

    property Connections _agentWatch: Connections {
        target: Agent
        function onSnapshotChanged() { info.refresh() }
        function onConfigurationChanged() { info.refresh() }
        function onEditsChanged() { info.refresh() }
        function onHasStateChanged() { info.refresh() }
    }

    property Connections _rowsWatch: Connections {
        target: Agent.rows
        function onRowsInserted() { info.refresh() }
        function onRowsRemoved() { info.refresh() }
        function onRowsMoved() { info.refresh() }
        function onModelReset() { info.refresh() }
        function onDataChanged() { info.refresh() }
    }
}
