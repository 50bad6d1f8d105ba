import QtQuick
import Pelorin

// The screen's copy of one form the agent holds (a profile, an exit or the
// direct list). Fields read and write it by path; the whole copy goes to the
// agent after each pause in typing; replies and state events never replace
// text the agent has not confirmed yet, and the copy outlives a lost link
// and an agent restart.
QtObject {
    id: controller

    property string kind: "profile"
    property string targetId: ""
    property bool autoOpen: false
    property int updateDelay: 150
    property int savedMarkDuration: Theme.savedMarkDuration
    readonly property var agentOnlyKeys: ({ exit: ["publicKey", "scriptNote", "lacksOwnKey", "needsVPSNote", "maskHint"] })

    property bool loaded: false
    property var form: ({})
    property bool isNew: false
    readonly property bool saving: _savingLocal || _agentSaving
    property bool justSaved: false
    property var issues: []
    property string failure: ""
    property bool attempted: false
    property var notes: []
    property string importedFrom: ""
    // What the imported file gave, in the agent's words.
    property string importSummary: ""
    property bool secretsUnavailable: false
    property string error: ""
    property bool lost: false
    readonly property bool dirty: _agentDirty || _localDirty
    readonly property bool hasUnsentEdits: _pendingUpdate
    readonly property bool opening: _opening

    signal opened()
    signal saved()
    signal reverted()
    signal closed()

    property bool _agentDirty: false
    property bool _localDirty: false
    property bool _agentSaving: false
    property bool _savingLocal: false
    property bool _opening: false
    property bool _pendingUpdate: false
    property int _inflight: 0
    property int _updateSeq: 0
    property bool _lastServerJustSaved: false
    property bool _restoring: false
    property int _openSeq: 0
    property var _unsentPaths: ({})
    property var _flyingPaths: ({})
    property bool _keepTarget: false
    property bool _alive: true

    property Connections _agent: Connections {
        target: Agent
        function onEditsChanged() { controller._onAgentEdits() }
        function onHasStateChanged() {
            if (Agent.hasState)
                controller._onAgentEdits()
        }
    }
    property Timer updateTimer: Timer {
        interval: controller.updateDelay
        onTriggered: controller._sendUpdate()
    }
    property Timer markTimer: Timer {
        interval: controller.savedMarkDuration
        onTriggered: controller.justSaved = false
    }

    Component.onCompleted: {
        if (autoOpen)
            open()
    }
    Component.onDestruction: _alive = false
    onKindChanged: {
        if (autoOpen)
            open()
    }
    onTargetIdChanged: {
        if (autoOpen && !_keepTarget)
            open()
    }

    // Reading.
    function value(path) {
        let node = form
        for (const key of String(path).split(".")) {
            if (node === undefined || node === null)
                return undefined
            node = node[key]
        }
        return node
    }
    function textValue(path) {
        const v = value(path)
        return v === undefined || v === null ? "" : String(v)
    }
    function _matches(f, field) {
        if (f === field)
            return true
        if (field.indexOf(":") >= 0)
            return false
        return f.startsWith(field + ":") || f === field + "s" || f === field + "es"
    }
    function issuesFor(field) {
        return (issues || []).filter(i => i && _matches(String(i.field), String(field))).map(i => String(i.message))
    }
    function issuesDetailed(field) {
        const out = []
        for (const i of (issues || [])) {
            const f = String(i.field)
            if (f === field)
                out.push({ index: -1, message: String(i.message) })
            else if (f.startsWith(field + ":"))
                out.push({ index: parseInt(f.slice(field.length + 1), 10), message: String(i.message) })
            else if (f === field + "s" || f === field + "es")
                out.push({ index: -1, message: String(i.message) })
        }
        return out
    }
    function hasIssue(field) {
        return issuesFor(field).length > 0
    }

    // Writing.
    function setField(path, newValue) {
        if (!loaded)
            return
        const keys = String(path).split(".")
        let node = form
        for (let i = 0; i < keys.length - 1; ++i) {
            if (node[keys[i]] === undefined || node[keys[i]] === null)
                node[keys[i]] = {}
            node = node[keys[i]]
        }
        node[keys[keys.length - 1]] = newValue
        _unsentPaths[String(path)] = true
        _localDirty = true
        _pendingUpdate = true
        justSaved = false
        markTimer.stop()
        _announce()
        updateTimer.restart()
    }

    function _announce() {
        formChanged()
    }
    function _copy(v) {
        return v === undefined ? undefined : JSON.parse(JSON.stringify(v))
    }
    function _target() {
        return kind === "directList" ? { kind: kind } : { kind: kind, id: targetId }
    }
    function _isProtected(path) {
        if (_unsentPaths[path])
            return true
        for (const seq in _flyingPaths) {
            if (_flyingPaths[seq][path])
                return true
        }
        return false
    }
    function _hasUnacked() {
        return _pendingUpdate || _inflight > 0
    }
    function _call(callback, ...args) {
        if (typeof callback === "function")
            callback(...args)
    }

    // Sending the form. A failed update keeps its paths pending: the next
    // update, flush, save or validation sends them first, and until then no
    // reply takes their text.
    function _sendUpdate(callback) {
        updateTimer.stop()
        if (!loaded || !_pendingUpdate || _restoring) {
            _call(callback)
            return
        }
        _pendingUpdate = false
        const seq = _updateSeq + 1
        _updateSeq = seq
        _inflight += 1
        _flyingPaths[seq] = _unsentPaths
        _unsentPaths = {}
        const args = { target: _target() }
        args[kind] = form
        Agent.call("edit.update", args, function (result, failure) {
            if (!controller || !controller._alive)
                return
            const carried = controller._flyingPaths[seq] || {}
            delete controller._flyingPaths[seq]
            controller._inflight -= 1
            if (failure) {
                controller.error = String(failure.message)
                for (const path in carried)
                    controller._unsentPaths[path] = true
                controller._pendingUpdate = true
                controller._localDirty = true
            } else if (seq === controller._updateSeq) {
                controller._applyMeta(result)
                if (controller._inflight === 0 && !controller._pendingUpdate)
                    controller._localDirty = false
            }
            controller._call(callback)
        })
    }
    function flush() {
        _sendUpdate()
    }

    // Taking an edit state.
    function _draftOf(edit) {
        return edit && edit[kind] !== undefined && edit[kind] !== null ? edit[kind] : undefined
    }
    function _applyMeta(edit) {
        if (!edit)
            return
        const draft = _draftOf(edit)
        if (draft !== undefined) {
            isNew = draft.isNew === true
            secretsUnavailable = draft.secretsUnavailable === true
            for (const k of (agentOnlyKeys[kind] || [])) {
                if (JSON.stringify(form[k]) !== JSON.stringify(draft[k])) {
                    if (draft[k] === undefined || draft[k] === null)
                        delete form[k]
                    else
                        form[k] = _copy(draft[k])
                }
            }
            _announce()
        }
        issues = edit.issues || []
        attempted = edit.attempted === true
        failure = edit.failure ? String(edit.failure) : ""
        notes = edit.notes || []
        importedFrom = edit.importedFrom ? String(edit.importedFrom) : ""
        importSummary = edit.importSummary ? String(edit.importSummary) : ""
        _agentDirty = edit.isDirty === true
        _agentSaving = edit.saving === true
        const js = edit.justSaved === true
        if (js && !_lastServerJustSaved)
            _showSavedMark()
        if (!js && _lastServerJustSaved) {
            justSaved = false
            markTimer.stop()
        }
        _lastServerJustSaved = js
    }
    function _adopt(edit) {
        const draft = _draftOf(edit)
        form = draft === undefined ? {} : _copy(draft)
        _localDirty = false
        _pendingUpdate = false
        _unsentPaths = {}
        updateTimer.stop()
        loaded = true
        lost = false
        isNew = draft !== undefined && draft.isNew === true
        secretsUnavailable = draft !== undefined && draft.secretsUnavailable === true
        issues = edit.issues || []
        attempted = edit.attempted === true
        failure = edit.failure ? String(edit.failure) : ""
        notes = edit.notes || []
        importedFrom = edit.importedFrom ? String(edit.importedFrom) : ""
        importSummary = edit.importSummary ? String(edit.importSummary) : ""
        _agentDirty = edit.isDirty === true
        _agentSaving = edit.saving === true
        _lastServerJustSaved = edit.justSaved === true
        _takeTarget(edit)
    }
    // The agent names the form in its own case: the same id in another case
    // is the same form, and a new id never reopens the form by itself.
    function _takeTarget(edit) {
        const id = edit && edit.target && edit.target.id ? String(edit.target.id) : ""
        if (id === "" || id.toUpperCase() === targetId.toUpperCase())
            return
        _keepTarget = true
        targetId = id
        _keepTarget = false
    }
    function _acceptReply(edit) {
        if (loaded && _hasUnacked())
            _mergeReply(edit)
        else
            _adopt(edit)
    }
    function _mergeReply(edit) {
        const draft = _draftOf(edit)
        if (draft !== undefined)
            _mergeObject(form, draft, "")
        lost = false
        _applyMeta(edit)
        _announce()
        _pendingUpdate = true
        _sendUpdate()
    }
    // Takes the agent's values where the user has nothing unconfirmed; a key
    // the agent dropped goes too, unless the user's edit protects it.
    function _mergeObject(local, agent, prefix) {
        for (const k of Object.keys(agent)) {
            const path = prefix + k
            if (_isProtected(path))
                continue
            const a = agent[k]
            const l = local[k]
            const plain = v => v !== null && typeof v === "object" && !Array.isArray(v)
            if (plain(a) && plain(l))
                _mergeObject(l, a, path + ".")
            else
                local[k] = typeof a === "object" && a !== null ? _copy(a) : a
        }
        for (const k of Object.keys(local)) {
            if (!(k in agent) && !_isProtected(prefix + k) && !_protectsInside(prefix + k + "."))
                delete local[k]
        }
    }
    function _protectsInside(prefix) {
        const inside = set => Object.keys(set).some(p => p.startsWith(prefix))
        if (inside(_unsentPaths))
            return true
        for (const seq in _flyingPaths) {
            if (inside(_flyingPaths[seq]))
                return true
        }
        return false
    }
    function _showSavedMark() {
        justSaved = true
        markTimer.restart()
    }

    // Commands. A form the user is typing in keeps the typing: a reply to an
    // open of a loaded form is merged, not taken whole.
    function open(callback) { _open(callback, false) }
    function reload(callback) { _open(callback, true) }
    function _open(callback, isReload) {
        if (kind !== "directList" && targetId === "")
            return
        _opening = true
        error = ""
        const seq = _openSeq + 1
        _openSeq = seq
        Agent.call("edit.open", { target: _target() }, function (result, failure) {
            if (!controller || !controller._alive || controller._openSeq !== seq)
                return
            controller._opening = false
            if (failure) {
                controller.error = String(failure.message)
                // A form holding typing the agent has not confirmed stays,
                // so that the next open merges into it instead of replacing it.
                if (!(controller.loaded && (controller._hasUnacked() || controller._localDirty)))
                    controller.loaded = false
                controller._call(callback, false, failure)
                return
            }
            if (isReload || controller.loaded)
                controller._acceptReply(result)
            else
                controller._adopt(result)
            controller.opened()
            controller._call(callback, true, result)
        })
    }
    function createNew(callback) {
        _opening = true
        error = ""
        const seq = _openSeq + 1
        _openSeq = seq
        const agent = Agent
        agent.call("edit.new", { kind: kind }, function (result, failure) {
            if (!controller || !controller._alive || controller._openSeq !== seq) {
                if (result && result.target)
                    agent.call("edit.revert", { target: result.target })
                return
            }
            controller._opening = false
            if (failure) {
                controller.error = String(failure.message)
                controller._call(callback, false, failure)
                return
            }
            controller._adopt(result)
            controller.opened()
            controller._call(callback, true, result)
        })
    }
    function adopt(edit) {
        _acceptReply(edit)
    }
    // Always answers: a save that cannot run now says why.
    function save(callback) {
        if (!loaded) {
            _call(callback, false, { code: "notLoaded", message: qsTr("Форма ещё не открыта") })
            return
        }
        if (saving) {
            _call(callback, false, { code: "busy", message: qsTr("Сохранение уже идёт") })
            return
        }
        _sendUpdate()
        _savingLocal = true
        Agent.call("edit.save", { target: _target() }, function (result, failure) {
            if (!controller || !controller._alive)
                return
            controller._savingLocal = false
            if (failure) {
                controller.failure = String(failure.message)
                controller._call(callback, false, failure)
                return
            }
            if (result && result.outcome === "saved") {
                const edited = controller.loaded && controller._hasUnacked()
                if (result.edit) {
                    if (edited) {
                        controller._lastServerJustSaved = true
                        controller._mergeReply(result.edit)
                    } else {
                        controller._adopt(result.edit)
                    }
                } else if (!edited) {
                    controller._localDirty = false
                }
                controller.failure = ""
                controller._lastServerJustSaved = true
                if (!edited)
                    controller._showSavedMark()
                controller.saved()
                controller._call(callback, true, result)
                return
            }
            if (result && result.edit)
                controller._applyMeta(result.edit)
            if (result && result.outcome === "failed" && result.message)
                controller.failure = String(result.message)
            controller._call(callback, false, result)
        })
    }
    function validate(callback) {
        if (!loaded) {
            _call(callback, false)
            return
        }
        _sendUpdate(function () {
            if (!controller || !controller._alive)
                return
            Agent.call("edit.validate", { target: controller._target() }, function (result, failure) {
                if (!controller || !controller._alive)
                    return
                if (failure) {
                    controller.error = String(failure.message)
                    controller._call(callback, false)
                    return
                }
                controller._applyMeta(result)
                controller._call(callback, true)
            })
        })
    }
    function revert(callback) {
        if (!loaded)
            return
        updateTimer.stop()
        _pendingUpdate = false
        Agent.call("edit.revert", { target: _target() }, function (result, failure) {
            if (!controller || !controller._alive)
                return
            if (failure) {
                controller.error = String(failure.message)
                controller._call(callback, false, failure)
                return
            }
            if (controller._draftOf(result) !== undefined) {
                controller._unsentPaths = {}
                controller._adopt(result)
                controller.reverted()
            } else {
                controller.loaded = false
                controller.form = {}
                controller._localDirty = false
                controller.closed()
            }
            controller._call(callback, true, result)
        })
    }
    function retrySecrets(callback) {
        if (!loaded)
            return
        _sendUpdate(function () {
            if (!controller || !controller._alive)
                return
            Agent.call("edit.retrySecrets", { target: controller._target() }, function (result, failure) {
                if (!controller || !controller._alive)
                    return
                if (failure) {
                    controller.error = String(failure.message)
                    controller._call(callback, false, failure)
                    return
                }
                controller._acceptReply(result)
                controller._call(callback, true, result)
            })
        })
    }
    function forget() {
        _openSeq += 1
        _opening = false
        loaded = false
        form = {}
        _localDirty = false
        _pendingUpdate = false
        _unsentPaths = {}
        updateTimer.stop()
    }

    // Agent events.
    function _onAgentEdits() {
        if (!loaded)
            return
        if (!Agent.hasState) {
            lost = true
            return
        }
        const edit = Agent.edit(kind, targetId)
        if (!edit || Object.keys(edit).length === 0) {
            if (_restoring)
                return
            if (lost) {
                _restore()
                return
            }
            loaded = false
            form = {}
            _localDirty = false
            closed()
            return
        }
        lost = false
        _applyMeta(edit)
    }
    function _restore() {
        _restoring = true
        const seq = _openSeq
        const wasNew = isNew
        const done = function (result, failure) {
            if (!controller || !controller._alive)
                return
            controller._restoring = false
            if (controller._openSeq !== seq)
                return
            if (failure || !result) {
                controller.error = failure ? String(failure.message) : ""
                return
            }
            const draft = controller._draftOf(result)
            if (controller.form.profile && draft && draft.profile)
                controller.form.profile.id = draft.profile.id
            controller._takeTarget(result)
            controller.lost = false
            controller._localDirty = true
            controller._pendingUpdate = true
            controller._announce()
            controller._sendUpdate()
        }
        if (wasNew)
            Agent.call("edit.new", { kind: kind }, done)
        else
            Agent.call("edit.open", { target: _target() }, done)
    }
}
