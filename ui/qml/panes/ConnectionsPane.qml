import QtQuick
import QtQuick.Layouts
import Pelorin
import "connections"
import "connections/connectionFormat.js" as Fmt

// The Connections tab: the list on the left, the card of the selected
// connection (or the shared direct list) on the right. The pane owns the
// selection and remembers it for the engine's lifetime; every change of
// selection passes the leave guard, which asks before a new or changed form
// is left, here and, through the window, on a tab change, close or quit.
Item {
    id: pane

    property string selectedConnectionId: ""
    property string selectedConnectionSection: ""
    property string selectedKind: ""
    property string selectedId: ""
    property string detailSection: "status"
    property int cardKey: 0
    property bool cardShown: false
    property string awaitingId: ""
    property string actionError: ""
    property var countryNames: ({})
    property int adoptTimeout: 4000
    property int awaitTimeout: 3000
    property int errorTimeout: 10000
    property Component profileEditorComponent: null
    property Component exitEditorComponent: null
    property Component checksEditorComponent: null
    property Component logComponent: null
    property Component directListComponent: null
    readonly property url cardUrl: Qt.resolvedUrl("connections/ConnectionCard.qml")
    property var _cardType: null

    // The list is made in the turn that brings the agent's first state, so
    // until then the pane reads as offline and never shows "empty" while
    // drafts exist; it is kept afterwards.
    readonly property Item list: listSlot.item
    readonly property QtObject importFlow: fortiMaker.object
    readonly property QtObject wizard: wizardMaker.object
    readonly property QtObject leaveDialog: leaveMaker.object
    readonly property bool hasAny: Agent.rows.count > 0 || (list !== null && list.draftCount > 0)
    readonly property string mode: !Agent.hasState || list === null ? "offline" : hasAny ? "split" : "empty"
    readonly property var hostWindow: Window.window

    property bool _lostSeen: false
    property bool _selWasDraft: false
    property string _externalId: ""
    property string _externalSection: ""
    property var _pendingProceed: null
    property var _pendingTarget: null
    property QtObject _watchedForm: null
    property bool _inRequest: false
    property bool _writingBack: false
    property var _guardFn: null

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Подключения")

    // Selection.
    function requestSelect(kind, id, options) {
        const key = id === undefined || id === null ? "" : String(id).toUpperCase()
        const opts = options || {}
        if (kind === selectedKind && key === selectedId) {
            if (opts.explicitSection === true && opts.section)
                detailSection = opts.section
            return
        }
        guarded("selection", () => pane.applySelection(kind, key, opts))
    }

    function selectById(id, section) {
        const key = String(id).toUpperCase()
        if (key === "DIRECTLIST") {
            requestSelect("directList", "", {})
            return true
        }
        let kind = ""
        const row = Agent.row(key)
        if (row && Object.keys(row).length > 0)
            kind = row.kind === "exit" ? "exit" : "profile"
        else if (Agent.hasEdit("profile", key))
            kind = "profile"
        else if (Agent.hasEdit("exit", key))
            kind = "exit"
        else
            return false
        const named = !!section && String(section) !== ""
        requestSelect(kind, key, { section: named ? String(section) : "status", explicitSection: named })
        return true
    }

    function applySelection(kind, id, options) {
        const opts = options || {}
        selectedKind = kind
        selectedId = id === undefined || id === null ? "" : String(id).toUpperCase()
        cardKey += 1
        cardShown = kind === "profile" || kind === "exit"
        if (opts.section)
            detailSection = opts.section
        if (opts.awaiting === true) {
            awaitingId = selectedId
            awaitTimer.restart()
        } else {
            awaitingId = ""
        }
        actionError = ""
        _lostSeen = false
        _selWasDraft = false
        Fmt.memory.selectedKind = selectedKind
        Fmt.memory.selectedId = selectedId
        syncWindowSelection()
        scheduleValidate()
    }

    function clearSelection() {
        selectedKind = ""
        selectedId = ""
        awaitingId = ""
        cardShown = false
        _lostSeen = false
        _selWasDraft = false
        adoptTimer.stop()
        Fmt.memory.selectedKind = ""
        Fmt.memory.selectedId = ""
        syncWindowSelection()
    }

    function syncWindowSelection() {
        const w = hostWindow
        if (!w || !("selectedConnectionId" in w))
            return
        // The window's property drives ours through a binding: while its
        // change is being handled, the answer waits for the handler to end.
        if (_inRequest) {
            Qt.callLater(pane.syncWindowSelection)
            return
        }
        const value = selectedKind === "directList" ? "directList" : selectedId
        if (w.selectedConnectionId === value)
            return
        // Our own answer comes back through the binding: it is no request,
        // and an older request's section must not apply to it again.
        _writingBack = true
        try {
            w.selectedConnectionId = value
        } finally {
            _writingBack = false
        }
    }

    function selectionExists() {
        if (selectedKind === "directList")
            return true
        if (selectedKind !== "profile" && selectedKind !== "exit")
            return false
        const row = Agent.row(selectedId)
        return (row && Object.keys(row).length > 0) || Agent.hasEdit(selectedKind, selectedId)
    }

    function _isRow(id) {
        const row = Agent.row(id)
        return !!row && Object.keys(row).length > 0
    }

    // The id under which the selected draft lives again after the agent
    // forgot it. The open editor re-creates it and knows its new id; only
    // without an editor does the first new draft of the kind stand in.
    function _adoptionCandidate() {
        const form = liveForm()
        if (form && "targetId" in form) {
            const id = String(form.targetId || "").toUpperCase()
            return id !== "" && id !== selectedId && Agent.hasEdit(selectedKind, id) ? id : ""
        }
        const edits = Agent.edits
        for (let i = 0; i < edits.length; ++i) {
            const target = (edits[i] || {}).target || {}
            if (target.kind !== selectedKind || !Fmt.has(target.id))
                continue
            const draft = edits[i][target.kind]
            if (draft && draft.isNew === true)
                return String(target.id).toUpperCase()
        }
        return ""
    }

    function validateSelection() {
        if (selectedKind !== "profile" && selectedKind !== "exit")
            return
        if (!Agent.hasState) {
            _lostSeen = true
            return
        }
        if (selectionExists()) {
            _selWasDraft = !_isRow(selectedId)
            if (awaitingId === selectedId)
                awaitingId = ""
            adoptTimer.stop()
            _watchedForm = null
            return
        }
        if (awaitingId !== "" && awaitingId === selectedId)
            return
        if (_lostSeen && _selWasDraft) {
            const form = liveForm()
            _watchedForm = form && "targetId" in form ? form : null
            const id = _adoptionCandidate()
            if (id !== "") {
                selectedId = id
                Fmt.memory.selectedId = id
                syncWindowSelection()
                _lostSeen = false
                adoptTimer.stop()
                _watchedForm = null
            } else if (!adoptTimer.running) {
                adoptTimer.start()
            }
            return
        }
        clearSelection()
    }

    function scheduleValidate() {
        validateTimer.restart()
    }

    function loadCatalog() {
        if (Fmt.memory.countriesLoaded) {
            countryNames = Fmt.memory.countryNames
            return
        }
        if (!Agent.connected)
            return
        Fmt.memory.countriesLoaded = true
        const holder = weak.createObject(null, { target: pane })
        Agent.call("catalog.get", {}, (reply, error) => {
            const alive = holder.target
            holder.destroy()
            const countries = !error && reply && Array.isArray(reply.countries) ? reply.countries : null
            if (!countries) {
                // Asked again on the next change of the link.
                Fmt.memory.countriesLoaded = false
                return
            }
            const names = {}
            for (const country of countries) {
                if (country && Fmt.has(country.code))
                    names[String(country.code).toUpperCase()] = Fmt.has(country.name) ? String(country.name) : ""
            }
            Fmt.memory.countryNames = names
            if (alive)
                alive.countryNames = names
        })
    }

    function cardItem() {
        const slot = cards.count > 0 ? cards.itemAt(0) : null
        return slot ? slot.item : null
    }

    // Leave guard.
    function liveForm() {
        let item = null
        if (selectedKind === "directList") {
            item = directLoader.item
        } else {
            const card = cardItem()
            item = card && card.contentLoader ? card.contentLoader.item : null
        }
        if (!item || !("form" in item))
            return null
        const form = item.form
        return form && typeof form === "object" && "loaded" in form ? form : null
    }

    function _flushLiveForm() {
        const form = liveForm()
        if (form && form.loaded && typeof form.flush === "function")
            form.flush()
    }

    // The entry of the open editor's own copy when it is new or changed:
    // lost, for the copy of a form whose agent link is gone; otherwise for a
    // form the agent's state does not list yet.
    function _editorEntry(lost) {
        const form = liveForm()
        if (!form || !form.loaded)
            return null
        if ((form.lost === true || !Agent.hasState) !== lost)
            return null
        if (!(form.dirty === true || form.isNew === true || form.hasUnsentEdits === true))
            return null
        const direct = selectedKind === "directList"
        const profile = form.form && form.form.profile ? form.form.profile : {}
        return {
            exists: true, dirty: true, lost: lost, needs: true, isNew: form.isNew === true,
            kind: selectedKind, id: selectedId,
            name: direct ? qsTr("Прямо в интернет")
                         : Fmt.draftTitle(selectedKind, profile.name,
                                          selectedKind === "exit" ? profile.countryCode : "", countryNames)
        }
    }

    function lostEntry() {
        return _editorEntry(true)
    }

    function formState() {
        const entry = forms.entryFor(selectedKind, selectedId)
        if (!entry.exists) {
            // The agent's state trails its answer to the editor's opening:
            // until it lists the form, the editor's own changes count.
            const own = _editorEntry(true) || _editorEntry(false)
            return own ? own : entry
        }
        // What was typed but not yet acknowledged by the agent counts as a
        // change: the agent's flag follows only once the update arrives.
        const form = liveForm()
        if (!entry.needs && form && form.loaded && form.lost !== true
                && (form.dirty === true || form.hasUnsentEdits === true)) {
            entry.dirty = true
            entry.needs = true
        }
        return entry
    }

    function needsGuard() {
        return formState().needs === true
    }

    function guardList(reason) {
        const current = formState()
        if (reason !== "close" && reason !== "quit")
            return current.needs ? [current] : []
        const result = forms.list()
        const same = entry => result.some(e => e.kind === entry.kind && e.id === entry.id)
        const lost = lostEntry()
        if (lost && !same(lost))
            result.push(lost)
        else if (current.needs && !same(current))
            result.push(current)
        return result
    }

    function guarded(reason, step) {
        _flushLiveForm()
        if (needsGuard())
            askLeave(reason, step)
        else
            step()
    }

    function askLeave(reason, step) {
        let entries = guardList(reason)
        if (entries.length === 0)
            entries = [formState()]
        _pendingProceed = step
        if (entries.length === 1 && entries[0].lost !== true) {
            _pendingTarget = entries[0]
            leaveMaker.make().ask(reason, entries[0].kind, entries[0].name, entries[0].isNew)
        } else {
            _pendingTarget = null
            leaveMaker.make().askMany(reason, entries)
        }
    }

    function saveThenProceed() {
        const step = _pendingProceed
        const target = _pendingTarget
        _pendingProceed = null
        _pendingTarget = null
        if (!target)
            return
        // The selected form's last keystrokes go first, so the save holds them.
        if (target.kind === selectedKind && target.id === selectedId)
            _flushLiveForm()
        const args = target.kind === "directList" ? { target: { kind: "directList" } }
                                                  : { target: { kind: target.kind, id: target.id } }
        const holder = weak.createObject(null, { target: pane })
        Agent.call("edit.save", args, (reply, error) => {
            const alive = holder.target
            holder.destroy()
            if (!alive)
                return
            alive._onSaveReply(target, step, reply, error)
        })
    }

    function _onSaveReply(target, step, reply, error) {
        if (error) {
            actionError = error.message ? String(error.message) : ""
            syncWindowSelection()
            return
        }
        if (reply && reply.outcome === "saved") {
            if (step)
                step()
            return
        }
        if (target.kind !== selectedKind || target.id !== selectedId)
            applySelection(target.kind, target.id, { section: "profile" })
        else if (selectedKind !== "directList")
            detailSection = "profile"
        if (reply && reply.outcome === "failed" && reply.message)
            actionError = String(reply.message)
        syncWindowSelection()
    }

    function installGuard() {
        const w = hostWindow
        if (!w || !("leaveGuard" in w) || !_guardFn)
            return
        if (pane.visible)
            w.leaveGuard = _guardFn
        else if (w.leaveGuard === _guardFn)
            w.leaveGuard = null
    }

    onSelectedConnectionIdChanged: {
        if (selectedConnectionId === "" || _writingBack)
            return
        _inRequest = true
        try {
            if (selectById(selectedConnectionId, selectedConnectionSection)) {
                _externalId = ""
                _externalSection = ""
            } else {
                _externalId = selectedConnectionId
                _externalSection = selectedConnectionSection
            }
        } finally {
            _inRequest = false
        }
    }
    onDetailSectionChanged: Fmt.memory.section = detailSection
    onVisibleChanged: installGuard()
    onHostWindowChanged: installGuard()
    onActionErrorChanged: {
        if (actionError === "")
            errorTimer.stop()
        else if (!errorTimer.running)
            errorTimer.start()
    }

    Component.onCompleted: {
        _guardFn = function (reason, proceed) {
            pane._flushLiveForm()
            if (pane.guardList(reason).length === 0)
                return false
            pane.askLeave(reason, proceed)
            return true
        }
        countryNames = Fmt.memory.countryNames
        installGuard()
        if (Fmt.memory.selectedKind !== "" && selectedKind === "") {
            detailSection = Fmt.memory.section
            applySelection(Fmt.memory.selectedKind, Fmt.memory.selectedId, {})
        }
        loadCatalog()
        scheduleValidate()
    }
    Component.onDestruction: {
        const w = hostWindow
        if (w && ("leaveGuard" in w) && w.leaveGuard === _guardFn)
            w.leaveGuard = null
    }

    Connections {
        target: Agent
        function onEditsChanged() { pane.scheduleValidate() }
        function onConfigurationChanged() { pane.scheduleValidate() }
        function onHasStateChanged() { pane.scheduleValidate() }
        function onStatusChanged() { pane.loadCatalog() }
    }
    Connections {
        target: Agent.rows
        function onRowsInserted() { pane.scheduleValidate() }
        function onRowsRemoved() { pane.scheduleValidate() }
        function onModelReset() { pane.scheduleValidate() }
    }
    Connections {
        target: pane._watchedForm
        ignoreUnknownSignals: true
        function onTargetIdChanged() { pane.scheduleValidate() }
    }

    Timer {
        id: validateTimer
        interval: 0
        onTriggered: {
            pane.validateSelection()
            if (pane._externalId !== "" && pane.selectById(pane._externalId, pane._externalSection)) {
                pane._externalId = ""
                pane._externalSection = ""
            }
        }
    }
    Timer {
        id: awaitTimer
        interval: pane.awaitTimeout
        onTriggered: {
            pane.awaitingId = ""
            pane.scheduleValidate()
        }
    }
    Timer {
        id: adoptTimer
        interval: pane.adoptTimeout
        onTriggered: {
            pane._lostSeen = false
            pane.validateSelection()
        }
    }
    Timer {
        id: errorTimer
        interval: pane.errorTimeout
        onTriggered: pane.actionError = ""
    }

    Component {
        id: weak
        QtObject { property QtObject target }
    }
    UnsavedForms {
        id: forms
        countryNames: pane.countryNames
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.plate ? "transparent" : Theme.window
    }

    LazyItem {
        objectName: "offlineState"
        anchors.fill: parent
        shown: pane.mode === "offline"
        sourceComponent: Component {
            EmptyState {
                iconName: "network"
                iconSize: 36
                title: Agent.status === "connecting" ? qsTr("Связь с агентом…") : qsTr("Нет связи с агентом")
                text: qsTr("Подключения появятся, когда связь восстановится.")
            }
        }
    }

    LazyItem {
        objectName: "emptyState"
        anchors.fill: parent
        shown: pane.mode === "empty"
        source: Qt.resolvedUrl("connections/ConnectionEmptyState.qml")
        onLoaded: {
            item.newProfileRequested.connect(() => pane.openWizard(""))
            item.newExitRequested.connect(() => pane.openWizard("exit"))
            item.importRequested.connect(() => pane.importForti())
        }
    }

    RowLayout {
        objectName: "split"
        anchors.fill: parent
        spacing: 0
        visible: pane.mode === "split"

        LazyItem {
            id: listSlot
            objectName: "connectionListSlot"
            Layout.fillHeight: true
            Layout.preferredWidth: Theme.connectionListWidth
            Layout.minimumWidth: Theme.connectionListWidth
            Layout.maximumWidth: Theme.connectionListWidth
            shown: Agent.hasState
            Component.onCompleted: setSource(Qt.resolvedUrl("connections/ConnectionList.qml"), {
                objectName: "connectionList",
                selectedKind: pane.selectedKind,
                selectedId: pane.selectedId,
                countryNames: pane.countryNames
            })
            onLoaded: {
                const list = item
                list.selectedKind = Qt.binding(() => pane.selectedKind)
                list.selectedId = Qt.binding(() => pane.selectedId)
                list.countryNames = Qt.binding(() => pane.countryNames)
                list.selectRequested.connect((kind, id) => pane.requestSelect(kind, id, {}))
                list.addProfileRequested.connect(() => pane.openWizard("internal"))
                list.addExitRequested.connect(() => pane.openWizard("exit"))
                list.importRequested.connect(() => pane.importForti())
            }
        }
        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            color: Theme.separator
        }
        Item {
            id: detail
            objectName: "detail"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            // Made when the split is first shown with nothing selected.
            LazyItem {
                objectName: "noSelection"
                anchors.fill: parent
                shown: pane.mode === "split" && !pane.cardShown && pane.selectedKind !== "directList"
                sourceComponent: Component {
                    EmptyState {
                        iconName: "sidebar"
                        iconSize: 36
                        title: qsTr("Выберите подключение")
                        text: qsTr("Слева — внутренние сети, выходы в интернет и общий список «Прямо в интернет».")
                    }
                }
            }

            Repeater {
                id: cards
                model: pane.cardShown ? [pane.cardKey] : []
                // The card comes from its file, so that its editors are
                // not loaded with the pane (none shows on the first frame).
                Loader {
                    id: cardSlot
                    width: detail.width
                    height: detail.height
                    Component.onCompleted: setSource(pane.cardUrl, {
                        objectName: "connectionCard",
                        connectionId: pane.selectedId,
                        kind: pane.selectedKind === "exit" ? "exit" : "internal",
                        section: pane.detailSection,
                        countryNames: pane.countryNames,
                        profileEditorComponent: pane.profileEditorComponent,
                        exitEditorComponent: pane.exitEditorComponent,
                        checksEditorComponent: pane.checksEditorComponent,
                        logComponent: pane.logComponent
                    })
                    onLoaded: {
                        const card = item
                        card.connectionId = Qt.binding(() => pane.selectedId)
                        card.kind = Qt.binding(() => pane.selectedKind === "exit" ? "exit" : "internal")
                        card.section = Qt.binding(() => pane.detailSection)
                        card.countryNames = Qt.binding(() => pane.countryNames)
                        card.profileEditorComponent = Qt.binding(() => pane.profileEditorComponent)
                        card.exitEditorComponent = Qt.binding(() => pane.exitEditorComponent)
                        card.checksEditorComponent = Qt.binding(() => pane.checksEditorComponent)
                        card.logComponent = Qt.binding(() => pane.logComponent)
                        card.sectionRequested.connect(section => { pane.detailSection = section })
                        card.removed.connect(() => pane.clearSelection())
                        card.directListRequested.connect(() => pane.requestSelect("directList", "", {}))
                    }
                }
            }

            Loader {
                id: directLoader
                objectName: "directLoader"
                anchors.fill: parent
                active: pane.selectedKind === "directList"
                // The shared list's editor is loaded from its file when it
                // is first shown.
                Component.onCompleted: pane._setDirectListSource()
            }

            LazyItem {
                objectName: "actionError"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: 12
                shown: pane.actionError !== ""
                sourceComponent: Component {
                    Callout {
                        tone: "failure"
                        text: pane.actionError
                        selectable: true

                        AppButton {
                            objectName: "actionErrorClose"
                            kind: "secondary"
                            text: qsTr("Закрыть")
                            onClicked: pane.actionError = ""
                        }
                    }
                }
            }
        }
    }

    // The add wizard and the openfortivpn import are made on a turn of the
    // event loop after the window's first frame, or at once when used before
    // that.
    LazyObject {
        id: wizardMaker
        source: Qt.resolvedUrl("connections/AddConnectionWizard.qml")
        host: pane
        onMade: object => object.added.connect((kind, id) => pane.requestSelect(
            kind, String(id).toUpperCase(), { section: "status", explicitSection: true }))
    }
    function openWizard(kind) {
        const wizard = wizardMaker.make()
        if (wizard)
            wizard.begin(kind)
    }
    Connections {
        target: pane.hostWindow
        ignoreUnknownSignals: true
        enabled: wizardMaker.object === null || fortiMaker.object === null
        // Not before the frame that shows the agent's first state, which
        // matters more; then on the next turn of the event loop, so that
        // the frame is not held up.
        function onFrameSwapped() {
            if (Agent.hasState || (Agent.status !== "connecting" && Agent.status !== "ready"))
                Qt.callLater(pane._prepareLazy)
        }
    }
    function _prepareLazy() {
        wizardMaker.prepare()
        fortiMaker.prepare()
        // The card's files are read now, after the first frame, ready for
        // the first selection; the held component keeps them loaded. Not in
        // the background: the engine's loader thread must not compile while
        // objects are being built (see LazyObject.qml).
        if (!_cardType)
            _cardType = Qt.createComponent(cardUrl)
    }
    function _setDirectListSource() {
        if (directListComponent)
            directLoader.sourceComponent = directListComponent
        else
            directLoader.source = Qt.resolvedUrl("connections/DirectListEditor.qml")
    }
    onDirectListComponentChanged: _setDirectListSource()
    // Refusals of an import whose pane is gone wait for the next such flow
    // made (see lateResults.js): this one is made soon after the pane, so
    // they still show without a click.
    LazyObject {
        id: fortiMaker
        source: Qt.resolvedUrl("transfer/FortiImportFlow.qml")
        host: pane
        onMade: object => object.created.connect(targets => pane._selectImported(targets))
    }
    function makeImportFlow() {
        return fortiMaker.make()
    }
    function importForti() {
        const flow = fortiMaker.make()
        if (flow)
            flow.open()
    }
    function _selectImported(targets) {
        if (!targets || targets.length === 0)
            return
        const first = targets[0] || {}
        requestSelect(first.kind === "exit" ? "exit" : "profile", first.id,
                      { section: "profile", awaiting: true })
    }
    // The leave question is made when first asked, then kept.
    LazyObject {
        id: leaveMaker
        source: Qt.resolvedUrl("connections/LeaveFormDialog.qml")
        host: pane
        onMade: dialog => {
            dialog.stay.connect(() => {
                pane._pendingProceed = null
                pane._pendingTarget = null
                pane.syncWindowSelection()
            })
            dialog.leave.connect(() => {
                const step = pane._pendingProceed
                pane._pendingProceed = null
                pane._pendingTarget = null
                if (step)
                    step()
            })
            dialog.save.connect(() => pane.saveThenProceed())
        }
    }
}
