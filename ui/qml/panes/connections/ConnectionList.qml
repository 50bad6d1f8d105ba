import QtQuick
import QtQuick.Controls.Basic
import Pelorin
import "connectionFormat.js" as Fmt

// The left column of the Connections tab: internal networks, exits, their
// unsaved new drafts, the direct-to-internet row and the add menu. The list
// never changes the selection itself: it asks with selectRequested and its
// host writes the answer back into selectedKind and selectedId.
Item {
    id: list

    property string selectedKind: ""
    property string selectedId: ""
    property var countryNames: ({})
    readonly property alias profileDrafts: profileDraftModel
    readonly property alias exitDrafts: exitDraftModel
    readonly property int draftCount: profileDraftModel.count + exitDraftModel.count
    property var dirtyIds: ({})
    property bool directDirty: false
    readonly property var _direct: Fmt.directCounts(Agent.configuration)
    readonly property int directCount: _direct.addresses + _direct.domains
    property bool pointerUsed: false
    readonly property alias flickable: scroller
    readonly property alias addMenu: addMenu
    readonly property bool windowShown: shownWatch.value

    signal selectRequested(string kind, string id)
    signal addProfileRequested()
    signal addExitRequested()
    signal importRequested()

    activeFocusOnTab: true
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Список подключений")

    onActiveFocusChanged: {
        if (!activeFocus)
            pointerUsed = false
    }
    onCountryNamesChanged: refreshDrafts()
    Component.onCompleted: {
        refreshDrafts()
        revealTimer.restart()
    }

    Connections {
        target: Agent
        function onEditsChanged() { list.refreshDrafts() }
        function onHasStateChanged() { list.refreshDrafts() }
        function onStateChanged() { list._syncIfStale() }
    }

    ListModel { id: profileDraftModel }
    ListModel { id: exitDraftModel }
    WindowShown { id: shownWatch }

    function _syncDrafts(model, drafts) {
        let same = model.count === drafts.length
        for (let i = 0; same && i < drafts.length; ++i)
            same = model.get(i).draftId === drafts[i].draftId
        if (same) {
            for (let i = 0; i < drafts.length; ++i) {
                const element = model.get(i)
                if (element.title !== drafts[i].title)
                    model.setProperty(i, "title", drafts[i].title)
                if (element.flag !== drafts[i].flag)
                    model.setProperty(i, "flag", drafts[i].flag)
            }
            return
        }
        model.clear()
        for (const draft of drafts)
            model.append(draft)
    }

    function refreshDrafts() {
        const internal = []
        const exits = []
        const dirty = {}
        let direct = false
        const edits = Agent.edits
        for (let i = 0; i < edits.length; ++i) {
            const form = edits[i] || {}
            const target = form.target || {}
            if (target.kind === "directList") {
                direct = form.isDirty === true
                continue
            }
            const draft = form[target.kind] || {}
            const id = Fmt.has(target.id) ? String(target.id).toUpperCase() : ""
            const profile = draft.profile || {}
            if (draft.isNew === true) {
                if (target.kind === "exit") {
                    exits.push({ draftId: id, title: Fmt.draftTitle("exit", profile.name, profile.countryCode, countryNames),
                                 flag: Fmt.flagFor(profile.countryCode) })
                } else {
                    internal.push({ draftId: id, title: Fmt.draftTitle("profile", profile.name, "", countryNames),
                                    flag: "" })
                }
            } else if (form.isDirty === true) {
                dirty[id] = true
            }
        }
        _syncDrafts(profileDraftModel, internal)
        _syncDrafts(exitDraftModel, exits)
        syncEntries()
        if (JSON.stringify(dirty) !== JSON.stringify(dirtyIds))
            dirtyIds = dirty
        if (directDirty !== direct)
            directDirty = direct
    }

    function entries() {
        const result = []
        for (let i = 0; i < Agent.internalRows.count; ++i)
            result.push({ kind: "profile", id: String(Agent.internalRows.get(i).id).toUpperCase() })
        for (let i = 0; i < profileDraftModel.count; ++i)
            result.push({ kind: "profile", id: profileDraftModel.get(i).draftId })
        for (let i = 0; i < Agent.exitRows.count; ++i)
            result.push({ kind: "exit", id: String(Agent.exitRows.get(i).id).toUpperCase() })
        for (let i = 0; i < exitDraftModel.count; ++i)
            result.push({ kind: "exit", id: exitDraftModel.get(i).draftId })
        result.push({ kind: "directList", id: "" })
        return result
    }

    // delta: entries to move by; "home" and "end" go to the ends.
    function move(delta) {
        pointerUsed = false
        const all = entries()
        let current = -1
        for (let i = 0; i < all.length; ++i) {
            if (all[i].kind === selectedKind && all[i].id === selectedId)
                current = i
        }
        let target
        if (delta === "home")
            target = 0
        else if (delta === "end")
            target = all.length - 1
        else if (current < 0)
            target = delta > 0 ? 0 : all.length - 1
        else
            target = Math.max(0, Math.min(all.length - 1, current + delta))
        if (target !== current && target >= 0)
            selectRequested(all[target].kind, all[target].id)
    }

    function _pick(kind, id) {
        pointerUsed = true
        list.forceActiveFocus(Qt.MouseFocusReason)
        selectRequested(kind, id)
    }

    Keys.onPressed: event => {
        if (!list.activeFocus)
            return
        let delta = null
        switch (event.key) {
        case Qt.Key_Up: delta = -1; break
        case Qt.Key_Down: delta = 1; break
        case Qt.Key_PageUp: delta = -5; break
        case Qt.Key_PageDown: delta = 5; break
        case Qt.Key_Home: delta = "home"; break
        case Qt.Key_End: delta = "end"; break
        }
        if (delta === null)
            return
        event.accepted = true
        move(delta)
    }

    // The rows in screen order as one list model, kept in step by key so
    // that a row that stays keeps its delegate: headings, saved rows,
    // drafts, the first-network button and the direct-list row. The view
    // makes delegates only for what shows.
    ListModel { id: entryModel }

    function _savedEntry(kind, row) {
        const id = String(row.id).toUpperCase()
        return { key: kind + ":" + id, type: "saved", kind: kind, rowId: id,
                 title: Fmt.has(row.title) ? String(row.title) : "",
                 flag: kind === "exit" && Fmt.has(row.flag) ? String(row.flag) : "",
                 subtitle: Fmt.listSubtitle({ statusText: row.statusText, metrics: row.metrics }),
                 tone: Fmt.has(row.tone) ? String(row.tone) : "idle" }
    }

    function _wantedEntries() {
        const want = [{ key: "heading:internal", type: "heading", kind: "internal", rowId: "", title: "", flag: "", subtitle: "", tone: "" }]
        for (let i = 0; i < Agent.internalRows.count; ++i)
            want.push(_savedEntry("internal", Agent.internalRows.get(i)))
        for (let i = 0; i < profileDraftModel.count; ++i) {
            const draft = profileDraftModel.get(i)
            want.push({ key: "draft:internal:" + draft.draftId, type: "draft", kind: "internal", rowId: draft.draftId,
                        title: draft.title, flag: "", subtitle: "", tone: "idle" })
        }
        if (Agent.internalRows.count === 0 && profileDraftModel.count === 0)
            want.push({ key: "button", type: "button", kind: "", rowId: "", title: "", flag: "", subtitle: "", tone: "" })
        want.push({ key: "heading:exit", type: "heading", kind: "exit", rowId: "", title: "", flag: "", subtitle: "", tone: "" })
        for (let i = 0; i < Agent.exitRows.count; ++i)
            want.push(_savedEntry("exit", Agent.exitRows.get(i)))
        for (let i = 0; i < exitDraftModel.count; ++i) {
            const draft = exitDraftModel.get(i)
            want.push({ key: "draft:exit:" + draft.draftId, type: "draft", kind: "exit", rowId: draft.draftId,
                        title: draft.title, flag: draft.flag, subtitle: "", tone: "idle" })
        }
        want.push({ key: "direct", type: "direct", kind: "direct", rowId: "", title: "", flag: "", subtitle: "", tone: "idle" })
        return want
    }

    function syncEntries() {
        _entriesStale = false
        const want = _wantedEntries()
        const wanted = {}
        for (const entry of want)
            wanted[entry.key] = true
        for (let i = entryModel.count - 1; i >= 0; --i) {
            if (!wanted[entryModel.get(i).key])
                entryModel.remove(i)
        }
        for (let i = 0; i < want.length; ++i) {
            const entry = want[i]
            if (i >= entryModel.count || entryModel.get(i).key !== entry.key) {
                let from = -1
                for (let j = i + 1; j < entryModel.count; ++j) {
                    if (entryModel.get(j).key === entry.key) {
                        from = j
                        break
                    }
                }
                if (from < 0) {
                    entryModel.insert(i, entry)
                    continue
                }
                entryModel.move(from, i, 1)
            }
            const have = entryModel.get(i)
            for (const role of ["title", "flag", "subtitle", "tone"]) {
                if (have[role] !== entry[role])
                    entryModel.setProperty(i, role, entry[role])
            }
        }
    }

    // The agent's models change one row at a time, many rows per pushed
    // state. A change of rows marks the entries stale and they are matched
    // once, when the state's change is complete (or, at the latest, on the
    // next turn of the event loop); a changed row is written into its own
    // entry in place, so that rows that did not change cost nothing.
    property bool _entriesStale: false

    function _markStale() {
        if (_entriesStale)
            return
        _entriesStale = true
        Qt.callLater(list._syncIfStale)
    }

    function _syncIfStale() {
        if (_entriesStale)
            syncEntries()
    }

    // The entry of row `row` of `model`: its index in entryModel, or -1.
    function _savedIndex(kind, row) {
        let index = 1 + row
        if (kind === "exit") {
            const internal = Agent.internalRows.count + profileDraftModel.count
            index = 1 + internal + (internal === 0 ? 1 : 0) + 1 + row
        }
        return index < entryModel.count ? index : -1
    }

    function _rowsChanged(kind, model, first, last) {
        if (_entriesStale)
            return
        for (let row = first; row <= last; ++row) {
            const entry = _savedEntry(kind, model.get(row))
            const index = _savedIndex(kind, row)
            if (index < 0 || entryModel.get(index).key !== entry.key) {
                syncEntries()
                return
            }
            const have = entryModel.get(index)
            for (const role of ["title", "flag", "subtitle", "tone"]) {
                if (have[role] !== entry[role])
                    entryModel.setProperty(index, role, entry[role])
            }
        }
    }

    Connections {
        target: Agent.internalRows
        function onRowsInserted() { list._markStale() }
        function onRowsRemoved() { list._markStale() }
        function onRowsMoved() { list._markStale() }
        function onModelReset() { list._markStale() }
        function onDataChanged(topLeft, bottomRight) {
            list._rowsChanged("internal", Agent.internalRows, topLeft.row, bottomRight.row)
        }
    }
    Connections {
        target: Agent.exitRows
        function onRowsInserted() { list._markStale() }
        function onRowsRemoved() { list._markStale() }
        function onRowsMoved() { list._markStale() }
        function onModelReset() { list._markStale() }
        function onDataChanged(topLeft, bottomRight) {
            list._rowsChanged("exit", Agent.exitRows, topLeft.row, bottomRight.row)
        }
    }

    // Keeping the selected row in view, after layout.
    onSelectedKindChanged: revealTimer.restart()
    onSelectedIdChanged: revealTimer.restart()
    Timer {
        id: revealTimer
        interval: 0
        onTriggered: list.revealSelection()
    }
    function revealSelection() {
        if (scroller.height <= 0)
            return
        const key = selectedKind === "directList" ? "direct" : selectedKind === "exit" ? "exit:" + selectedId : "internal:" + selectedId
        const draftKey = selectedKind === "exit" ? "draft:exit:" + selectedId : "draft:internal:" + selectedId
        let index = -1
        for (let i = 0; i < entryModel.count && index < 0; ++i) {
            const entryKey = entryModel.get(i).key
            if (entryKey === key || entryKey === draftKey)
                index = i
        }
        if (index < 0)
            return
        scroller.positionViewAtIndex(index, ListView.Contain)
        const row = scroller.itemAtIndex(index)
        if (!row)
            return
        const top = row.y - scroller.originY
        const bottom = top + row.height
        const offset = scroller.contentY - scroller.originY
        const largest = Math.max(0, scroller.contentHeight - scroller.height)
        if (top - 6 < offset || top - 6 < 44) {
            scroller.contentY = scroller.originY + (top - 6 < 44 ? 0 : top - 6)
        } else if (bottom + 6 > offset + scroller.height) {
            scroller.contentY = scroller.originY + Math.min(largest, bottom - scroller.height + 6)
        }
    }

    component Heading: Text {
        leftPadding: 16
        rightPadding: 16
        bottomPadding: 4
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: Theme.fontCallout
        font.weight: Theme.weightSemibold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    ListView {
        id: scroller
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: separator.top
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        focus: false
        activeFocusOnTab: false
        keyNavigationEnabled: false
        reuseItems: true
        model: entryModel
        footer: Item { width: 1; height: 8 }
        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        delegate: Item {
            id: entry
            required property int index
            required property string key
            required property string type
            required property string kind
            required property string rowId
            required property string title
            required property string flag
            required property string subtitle
            required property string tone
            readonly property string selectKind: kind === "exit" ? "exit" : "profile"

            width: ListView.view.width
            height: type === "heading" ? (kind === "exit" ? 14 : 12) + 4 + headingMetrics.height
                  : type === "button" ? Theme.controlHeight + 2 : 46

            // A row is made right in the entry, with no loader between, as
            // nearly every entry is one; the headings and the first-network
            // button come through a loader that stays out of the scene
            // while the entry is a row.
            readonly property bool isRow: type === "saved" || type === "draft" || type === "direct"

            Loader {
                anchors.fill: parent
                active: !entry.isRow
                visible: active
                sourceComponent: entry.type === "heading" ? headingPart : buttonPart
            }

            Component {
                id: headingPart
                Heading {
                    objectName: entry.kind === "exit" ? "exitHeading" : "internalHeading"
                    topPadding: entry.kind === "exit" ? 14 : 12
                    text: entry.kind === "exit" ? qsTr("Выход в интернет") : qsTr("Внутренние сети")
                }
            }
            Component {
                id: buttonPart
                Item {
                    AppButton {
                        objectName: "addFirstProfile"
                        x: 10
                        y: 2
                        kind: "plain"
                        iconName: "plus-circle"
                        text: qsTr("Добавить внутреннюю сеть")
                        enabled: Agent.connected
                        onClicked: list.addProfileRequested()
                    }
                }
            }
            ConnectionListRow {
                visible: entry.isRow
                objectName: !entry.isRow ? "" : entry.type === "direct" ? "row_direct" : "row_" + entry.rowId
                kind: entry.kind
                flag: entry.flag
                title: entry.type === "direct" ? qsTr("Прямо в интернет") : entry.title
                subtitle: entry.type === "direct" ? Fmt.directSubtitle(list.directCount)
                        : entry.type === "draft" ? qsTr("Не сохранено") : entry.subtitle
                tone: entry.type === "saved" ? entry.tone : "idle"
                isNew: entry.type === "draft"
                unsaved: entry.type === "draft" || (entry.type === "direct" ? list.directDirty : list.dirtyIds[entry.rowId] === true)
                selected: !entry.isRow ? false : entry.type === "direct" ? list.selectedKind === "directList"
                        : list.selectedKind === entry.selectKind && list.selectedId === entry.rowId
                focusRing: selected && list.activeFocus && !list.pointerUsed
                windowShown: list.windowShown
                onClicked: list._pick(entry.type === "direct" ? "directList" : entry.selectKind,
                                      entry.type === "direct" ? "" : entry.rowId)
            }
        }
    }

    // The heading's height, for entries whose part is not made yet.
    Text {
        id: headingMetrics
        visible: false
        text: "X"
        font.pixelSize: Theme.fontCallout
        font.weight: Theme.weightSemibold
    }

    Rectangle {
        id: separator
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footer.top
        height: 1
        color: Theme.separator
    }

    Item {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: addMenu.implicitHeight + 20
        AddMenu {
            id: addMenu
            objectName: "addMenuControl"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            onNewProfileRequested: list.addProfileRequested()
            onNewExitRequested: list.addExitRequested()
            onImportRequested: list.importRequested()
        }
    }
}
