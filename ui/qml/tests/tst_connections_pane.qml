import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "qrc:/Pelorin/panes/connections/connectionFormat.js" as Fmt
import "qrc:/Pelorin/settings/lateResults.js" as Late

Item {
    id: root
    width: 400
    height: 300

    readonly property string office: "00000000-0000-4000-8000-000000000001"
    readonly property string store: "00000000-0000-4000-8000-000000000002"
    readonly property string stranger: "00000000-0000-4000-8000-000000000777"

    Component {
        id: windowComponent
        SettingsWindow {}
    }

    TestCase {
        name: "ConnectionsPane"
        when: windowShown

        property var base: null

        // Clicks a dialog button once the footer has placed its buttons
        // (until then they lie on top of each other).
        function press(dialog, index) {
            const count = dialog._buttons.length
            tryVerify(() => count < 2 || dialog.buttonAt(count - 1).x > dialog.buttonAt(0).x)
            mouseClick(dialog.buttonAt(index))
        }

        function init() {
            if (!base)
                base = AgentHarness.fixture("connectionsStatuses")
            Fmt.resetMemory()
            AppHarness.reset()
        }
        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setAutoRestart(true)
        }
        function stateWith(edits, rows) {
            const s = JSON.parse(JSON.stringify(base))
            s.edits = edits || []
            if (rows !== undefined)
                s.rows = rows
            return s
        }
        function editing(extra) {
            const e = {
                templates: { profile: { profile: { name: "", host: "", port: 443 }, password: "" } },
                saved: {}
            }
            e.saved[root.office] = { profile: { id: root.office, name: "Офис", host: "gw.example.org", port: 443 },
                                     password: "x" }
            e.saved[root.store] = { profile: { id: root.store, name: "Склад", host: "gw2.example.org", port: 443 },
                                    password: "y" }
            for (const k in (extra || {}))
                e[k] = extra[k]
            return e
        }
        function start(script) {
            const full = script || {}
            if (!full.state)
                full.state = stateWith([])
            AgentHarness.start(full)
            tryVerify(() => Agent.hasState, 10000)
        }
        function openWindow() {
            const win = createTemporaryObject(windowComponent, root)
            win.visible = true
            win.requestActivate()
            tryVerify(() => win.active, 5000)
            const loader = findChild(win.contentItem, "pane_connections")
            tryVerify(() => loader.status === Loader.Ready)
            return win
        }
        // The openfortivpn import is made after the window's first frame,
        // without a click: refusals held for a pane that is gone show in the
        // next pane all the same, and the first card comes from its file.
        function test_theNextPaneShowsHeldImportRefusals() {
            start()
            Late.reset()
            Late.report("forti", "«a.conf»: не файл openfortivpn", "Файлы не приняты")
            verify(Late.pending("forti"))
            const win = openWindow()
            const pane = paneOf(win)
            tryVerify(() => pane.importFlow !== null && pane.importFlow.alertDialog.opened, 5000)
            compare(findChild(pane.importFlow.alertDialog, "dialogTitle").text, "Файлы не приняты")
            compare(findChild(pane.importFlow.alertDialog, "dialogText").text, "«a.conf»: не файл openfortivpn")
            verify(!Late.pending("forti"))
            compare(pane.makeImportFlow(), pane.importFlow)
            keyClick(Qt.Key_Return)
            tryVerify(() => !pane.importFlow.alertDialog.visible)
            verify(pane.cardItem() === null)
            win.navigate("", root.office)
            tryVerify(() => pane.cardItem() !== null)
            verify(!shown(pane, "noSelection"))
            const card = pane.cardItem()
            compare(card.objectName, "connectionCard")
            compare(card.connectionId, root.office)
            compare(card.width, findChild(pane, "detail").width)
            // The card follows the pane's section both ways.
            pane.detailSection = "log"
            compare(card.section, "log")
            card.sectionRequested("checks")
            compare(pane.detailSection, "checks")
            Late.reset()
        }

        function paneOf(win) {
            return findChild(win.contentItem, "pane_connections").item
        }
        function shown(pane, name) {
            const item = findChild(pane, name)
            return item !== null && item.visible
        }
        // Opens a connection's editor and waits for its form.
        function openEditor(win, id) {
            const pane = paneOf(win)
            win.navigateTo("connections", id, "profile")
            tryCompare(pane, "selectedId", id)
            compare(pane.detailSection, "profile")
            tryVerify(() => pane.liveForm() !== null && pane.liveForm().loaded, 5000)
            return pane.liveForm()
        }
        function nameOf(args) {
            return args && args.profile && args.profile.profile ? args.profile.profile.name : undefined
        }

        function test_offlineNotice_data() {
            return [
                { tag: "connecting", script: { helloSilent: true }, title: "Связь с агентом…", lang: "ru" },
                { tag: "refused", script: { helloError: { code: "incompatible", message: "Старый агент" } },
                  title: "Нет связи с агентом", lang: "ru" },
                { tag: "connecting en", script: { helloSilent: true }, title: "Connecting to the agent…", lang: "en" },
                { tag: "refused en", script: { helloError: { code: "incompatible", message: "Старый агент" } },
                  title: "No connection to the agent", lang: "en" },
            ]
        }
        function test_offlineNotice(data) {
            AgentHarness.setAutoRestart(false)
            AgentHarness.setLanguage(data.lang)
            try {
                AgentHarness.start(data.script)
                const win = openWindow()
                const pane = paneOf(win)
                compare(pane.mode, "offline")
                const notice = findChild(pane, "offlineState").item
                tryCompare(notice, "title", data.title, 5000)
                verify(notice.visible)
                verify(!shown(pane, "split") && !shown(pane, "emptyState"))
                // The plate of the split's empty selection waits for the split.
                compare(findChild(pane, "noSelection").item, null)
            } finally {
                AgentHarness.setLanguage("ru")
            }
        }

        function test_modes_data() {
            return [
                { tag: "rows", rows: undefined, edits: [], mode: "split" },
                { tag: "nothing", rows: [], edits: [], mode: "empty" },
                { tag: "one new draft", rows: [], mode: "split",
                  edits: [{ target: { kind: "profile", id: "00000000-0000-4000-8000-000000000901" }, isDirty: true,
                            profile: { isNew: true, profile: { name: "Дом" } } }] },
                { tag: "saved form without rows", rows: [], mode: "empty",
                  edits: [{ target: { kind: "directList" }, isDirty: true, directList: {} }] },
            ]
        }
        function test_modes(data) {
            start({ state: stateWith(data.edits, data.rows) })
            const win = openWindow()
            const pane = paneOf(win)
            tryCompare(pane, "mode", data.mode)
            compare(shown(pane, "split"), data.mode === "split")
            compare(shown(pane, "emptyState"), data.mode === "empty")
            verify(!shown(pane, "offlineState"))
            const plate = findChild(pane, "noSelection")
            if (data.mode === "split") {
                compare(findChild(pane, "connectionList").width, Theme.connectionListWidth)
                tryVerify(() => plate.item !== null && plate.item.visible)
                compare(plate.item.title, "Выберите подключение")
                compare(plate.item.width, findChild(pane, "detail").width)
            } else {
                compare(plate.item, null)
            }
        }

        // The state goes and comes back: the selection is kept and shown again.
        function test_selectionSurvivesALostLink() {
            start({ state: stateWith([]) })
            const win = openWindow()
            const pane = paneOf(win)
            win.navigate("", root.store)
            tryCompare(pane, "selectedId", root.store)
            const card = pane.cardItem()
            AgentHarness.stop()
            tryCompare(pane, "mode", "offline")
            wait(0)
            compare(pane.selectedId, root.store)
            start({ state: stateWith([]) })
            tryCompare(pane, "mode", "split")
            wait(0)
            compare(pane.selectedId, root.store)
            compare(pane.cardItem(), card)
        }

        function test_directListRequestInAnyCase_data() {
            return [{ tag: "as sent", id: "directList" }, { tag: "upper", id: "DIRECTLIST" },
                    { tag: "lower", id: "directlist" }]
        }
        function test_directListRequestInAnyCase(data) {
            start()
            const win = openWindow()
            const pane = paneOf(win)
            win.navigate("", data.id)
            compare(pane.selectedKind, "directList")
            compare(pane.selectedId, "")
            verify(findChild(pane, "directLoader").active)
            verify(!pane.cardShown)
            tryCompare(win, "selectedConnectionId", "directList")
            compare(pane.selectedKind, "directList")
            compare(Fmt.memory.selectedKind, "directList")
        }

        function test_windowRequestForAnIdNotYetKnownWaits() {
            start()
            const win = openWindow()
            const pane = paneOf(win)
            const later = "00000000-0000-4000-8000-000000000555"
            win.navigate("", later.toLowerCase())
            wait(0)
            compare(pane.selectedKind, "")
            const s = stateWith([{ target: { kind: "exit", id: later }, isDirty: true,
                                   exit: { isNew: true, profile: { name: "" } } }])
            AgentHarness.applyState(s)
            tryCompare(pane, "selectedId", later)
            compare(pane.selectedKind, "exit")
            compare(pane.detailSection, "status")
        }

        // A form the import created is selected at once; when the agent's
        // state does not list it in time it is let go, otherwise it stays.
        function test_importedFormWaitsForTheState_data() {
            return [
                { tag: "never listed", listed: false },
                { tag: "listed in time", listed: true },
            ]
        }
        function test_importedFormWaitsForTheState(data) {
            start()
            const win = openWindow()
            const pane = paneOf(win)
            const created = "00000000-0000-4000-8000-000000000321"
            pane.awaitTimeout = data.listed ? 600000 : 60
            pane.makeImportFlow().created([{ kind: "profile", id: created.toLowerCase() }])
            compare(pane.selectedId, created)
            compare(pane.awaitingId, created)
            compare(pane.detailSection, "profile")
            verify(pane.cardShown)
            if (!data.listed) {
                tryCompare(pane, "selectedKind", "")
                verify(!pane.cardShown)
                compare(win.selectedConnectionId, "")
                return
            }
            AgentHarness.applyState(stateWith([{ target: { kind: "profile", id: created }, isDirty: true,
                                                 profile: { isNew: false, profile: { name: "Из файла" } } }]))
            tryCompare(pane, "awaitingId", "")
            compare(pane.selectedId, created)
            verify(pane.cardShown)
        }

        // After an agent restart the editor creates its new draft again under
        // a new id; another new draft of the same kind that the restarted
        // agent lists first must not take its place.
        function test_restartFollowsTheRestoredDraft() {
            const other = { target: { kind: "profile", id: root.stranger }, isDirty: true,
                            profile: { isNew: true, profile: { name: "Чужой" } } }
            start({ state: stateWith([other]), editing: editing() })
            const win = openWindow()
            const pane = paneOf(win)
            let draft = ""
            Agent.call("edit.new", { kind: "profile" }, r => { draft = String(r.target.id).toUpperCase() })
            tryVerify(() => draft !== "", 5000)
            const form = openEditor(win, draft)
            form.setField("profile.name", "Дача")
            form.flush()
            tryVerify(() => Agent.edit("profile", draft).isDirty === true, 5000)
            const card = pane.cardItem()

            Agent.call("fake.exit", { code: 3 })
            tryVerify(() => !Agent.hasState, 5000)
            tryVerify(() => Agent.hasState, 15000)
            tryVerify(() => form.targetId.toUpperCase() !== draft, 10000)
            const renewed = form.targetId.toUpperCase()
            tryCompare(pane, "selectedId", renewed, 5000)
            compare(pane.cardItem(), card)
            compare(win.selectedConnectionId, renewed)
            compare(Fmt.memory.selectedId, renewed)
            tryVerify(() => nameOf(AgentHarness.argsOf("edit.update").slice(-1)[0]) === "Дача", 5000)
            wait(50)
            compare(pane.selectedId, renewed)
        }

        // The selected connection goes away, deleted through its editor or
        // elsewhere (another window, the command line): nothing stays
        // selected, in the pane or in the window.
        function test_aDeletedSelectionIsCleared_data() {
            return [ { tag: "through the editor", throughEditor: true },
                     { tag: "elsewhere", throughEditor: false } ]
        }
        function test_aDeletedSelectionIsCleared(data) {
            const without = base.rows.filter(r => String(r.id).toUpperCase() !== root.office)
            verify(without.length < base.rows.length)
            start({ state: stateWith([]), editing: editing(),
                    commands: { "connection.delete": { ok: {}, state: stateWith([], without) } } })
            const win = openWindow()
            const pane = paneOf(win)
            openEditor(win, root.office)
            compare(win.selectedConnectionId, root.office)
            if (data.throughEditor) {
                const editor = pane.cardItem().contentLoader.item
                editor.askDelete()
                const confirm = editor.confirmDelete
                tryVerify(() => confirm.opened)
                confirm.accept()
                tryVerify(() => AgentHarness.countOf("connection.delete") === 1, 5000)
            } else {
                Agent.call("fake.state", { state: stateWith([], without) })
            }
            tryCompare(pane, "selectedKind", "", 5000)
            compare(pane.selectedId, "")
            compare(win.selectedConnectionId, "")
            verify(!pane.cardShown)
            if (data.throughEditor)
                compare(AgentHarness.argsOf("connection.delete")[0].id.toUpperCase(), root.office)
        }

        function test_restartWithoutTheDraftComingBackClearsTheSelection() {
            start({ state: stateWith([]), editing: editing() })
            const win = openWindow()
            const pane = paneOf(win)
            pane.adoptTimeout = 50
            let draft = ""
            Agent.call("edit.new", { kind: "profile" }, r => { draft = String(r.target.id).toUpperCase() })
            tryVerify(() => draft !== "", 5000)
            const form = openEditor(win, draft)
            AgentHarness.stop()
            tryCompare(pane, "mode", "offline")
            wait(0)
            compare(pane.selectedId, draft)
            // The restarted agent cannot make the draft again.
            start({ state: stateWith([]), editing: editing(),
                    commands: { "edit.new": { error: { code: "failed", message: "Нет места" } } } })
            tryCompare(pane, "selectedKind", "", 5000)
            compare(win.selectedConnectionId, "")
            verify(!pane.cardShown)
        }

        function test_countryNamesAreAskedAgainAfterAFailure() {
            start({ commands: { "catalog.get": { sequence: [
                { error: { code: "failed", message: "Каталог недоступен" } },
                { ok: { countries: [{ code: "nl", name: "Нидерланды" }] } }] } } })
            const win = openWindow()
            const pane = paneOf(win)
            tryVerify(() => AgentHarness.countOf("catalog.get") === 1, 5000)
            wait(100)
            compare(Object.keys(pane.countryNames).length, 0)
            pane.loadCatalog()
            tryVerify(() => pane.countryNames.NL === "Нидерланды", 5000)
            compare(AgentHarness.countOf("catalog.get"), 2)
            // Loaded once per engine: a pane made later asks nothing.
            const second = openWindow()
            compare(paneOf(second).countryNames.NL, "Нидерланды")
            wait(100)
            compare(AgentHarness.countOf("catalog.get"), 2)
        }

        // Text typed a moment ago has not reached the agent yet: leaving asks
        // all the same, and the text goes out before the card is gone.
        function test_switchingRightAfterTypingAsks_data() {
            return [
                { tag: "stay", button: -1 },
                { tag: "leave", button: 1 },
                { tag: "save and leave", button: 2 },
                // The agent's state trails its answer to the opening: until
                // it lists the form, the editor's own changes count.
                { tag: "stay, form not listed yet", button: -1, later: true },
                { tag: "leave, form not listed yet", button: 1, later: true },
                { tag: "save and leave, form not listed yet", button: 2, later: true },
            ]
        }
        function test_switchingRightAfterTypingAsks(data) {
            start({ state: stateWith([]), editing: editing({ editsLater: data.later === true }) })
            const win = openWindow()
            const pane = paneOf(win)
            const form = openEditor(win, root.office)
            const cardKey = pane.cardKey
            if (data.later === true)
                verify(!Agent.hasEdit("profile", root.office))
            // The update would go out only after this long: the guard must
            // send it itself.
            form.updateDelay = 600000
            form.setField("profile.name", "Офис 2")
            verify(form.hasUnsentEdits)
            compare(AgentHarness.countOf("edit.update"), 0)
            pane.list.selectRequested("profile", root.store)
            const dialog = pane.leaveDialog
            tryVerify(() => dialog.opened)
            compare(dialog.reason, "selection")
            compare(dialog.buttons.length, 3)
            tryVerify(() => AgentHarness.countOf("edit.update") === 1, 5000)
            compare(nameOf(AgentHarness.argsOf("edit.update")[0]), "Офис 2")
            if (data.button < 0) {
                keyClick(Qt.Key_Escape)
                tryVerify(() => !dialog.visible)
                compare(pane.selectedId, root.office)
                compare(pane.cardKey, cardKey)
                compare(form.value("profile.name"), "Офис 2")
                compare(win.selectedConnectionId, root.office)
                return
            }
            press(dialog, data.button)
            tryCompare(pane, "selectedId", root.store, 5000)
            if (data.button === 2) {
                const sent = AgentHarness.sentCommands().filter(c => c.startsWith("edit."))
                verify(sent.indexOf("edit.update") < sent.indexOf("edit.save"), sent.join(","))
                tryVerify(() => Agent.edit("profile", root.office).isDirty === false, 5000)
                compare(nameOf(Agent.edit("profile", root.office)), "Офис 2")
            } else {
                compare(AgentHarness.countOf("edit.save"), 0)
                tryVerify(() => Agent.edit("profile", root.office).isDirty === true, 5000)
                compare(nameOf(Agent.edit("profile", root.office)), "Офис 2")
            }
        }

        // The empty state's three ways in: the wizard at the choice of kind,
        // the wizard at the exit steps, and the openfortivpn import.
        function test_emptyStateOpensTheWizardAndTheImport() {
            start({ state: stateWith([], []) })
            const win = openWindow()
            const pane = paneOf(win)
            tryCompare(pane, "mode", "empty")
            const empty = findChild(pane, "emptyState").item
            empty.newProfileRequested()
            tryVerify(() => pane.wizard.opened)
            compare(pane.wizard.step, "chooser")
            compare(pane.wizard.kind, "")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !pane.wizard.visible)
            compare(AgentHarness.countOf("edit.new"), 0)
            empty.newExitRequested()
            tryVerify(() => pane.wizard.opened)
            compare(pane.wizard.kind, "exit")
            pane.wizard.close()
            tryVerify(() => !pane.wizard.visible)
            empty.importRequested()
            tryVerify(() => pane.makeImportFlow().picker.active)
        }

        // The wizard saved a new connection while the selected form has
        // changes: the pane asks before showing the new one.
        function test_anAddedConnectionAsksBeforeLeavingAChangedForm() {
            start({ state: stateWith([]), editing: editing() })
            const win = openWindow()
            const pane = paneOf(win)
            const form = openEditor(win, root.office)
            form.setField("profile.name", "Офис 2")
            // The pane makes its wizard in the background after the first
            // frame.
            tryVerify(() => pane.wizard !== null, 5000)
            pane.wizard.added("profile", root.store.toLowerCase())
            const dialog = pane.leaveDialog
            tryVerify(() => dialog.opened)
            compare(pane.selectedId, root.office)
            press(dialog, 1)
            compare(pane.selectedId, root.store)
            compare(pane.detailSection, "status")
            compare(win.selectedConnectionId, root.store)
        }

        // Without the agent the typed text lives only in the editor: closing
        // asks about it, and offers no save.
        function test_closingWithTextTypedWhileTheAgentIsGone() {
            start({ state: stateWith([]), editing: editing() })
            const win = openWindow()
            const pane = paneOf(win)
            const form = openEditor(win, root.office)
            form.setField("profile.name", "Офис 2")
            AgentHarness.setAutoRestart(false)
            Agent.call("fake.exit", { code: 3 })
            tryVerify(() => !Agent.hasState, 5000)
            tryVerify(() => form.lost)
            let quits = 0
            const count = () => ++quits
            App.closeWindowRequested.connect(count)
            try {
                win.close()
                const dialog = pane.leaveDialog
                tryVerify(() => dialog.opened)
                compare(dialog.mode, "lost")
                compare(dialog.buttons.length, 2)
                compare(pane.guardList("close").map(e => e.id), [root.office])
                press(dialog, 1)
                compare(quits, 1)
            } finally {
                App.closeWindowRequested.disconnect(count)
            }
        }

        function test_unchangedFormSwitchesAtOnce() {
            start({ state: stateWith([]), editing: editing() })
            const win = openWindow()
            const pane = paneOf(win)
            openEditor(win, root.office)
            const key = pane.cardKey
            // The same connection again: nothing asked, the card stays.
            pane.requestSelect("profile", root.office.toLowerCase(), {})
            compare(pane.cardKey, key)
            pane.requestSelect("profile", root.store, {})
            compare(pane.selectedId, root.store)
            compare(pane.cardKey, key + 1)
            compare(pane.detailSection, "profile")
            // No question was needed, so none was even made.
            compare(pane.leaveDialog, null)
        }

        function test_saveDecisionThatDoesNotSaveStays_data() {
            return [
                { tag: "invalid", extra: { saveIssues: [{ field: "host", message: "Адрес шлюза не указан" }] },
                  commands: {}, error: "" },
                { tag: "error", extra: {}, commands: { "edit.save": { error: { code: "failed", message: "Диск полон" } } },
                  error: "Диск полон" },
            ]
        }
        function test_saveDecisionThatDoesNotSaveStays(data) {
            start({ state: stateWith([]), editing: editing(data.extra), commands: data.commands })
            const win = openWindow()
            const pane = paneOf(win)
            const form = openEditor(win, root.office)
            form.setField("profile.name", "Офис 2")
            form.flush()
            tryVerify(() => Agent.edit("profile", root.office).isDirty === true, 5000)
            pane.detailSection = "status"
            win.navigate("", root.store)
            const dialog = pane.leaveDialog
            tryVerify(() => dialog.opened)
            compare(win.selectedConnectionId, root.store)
            keyClick(Qt.Key_Return)
            tryVerify(() => AgentHarness.countOf("edit.save") === 1, 5000)
            tryCompare(win, "selectedConnectionId", root.office, 5000)
            compare(pane.selectedId, root.office)
            compare(pane.actionError, data.error)
            compare(shown(pane, "actionError"), data.error !== "")
            if (data.error === "")
                compare(pane.detailSection, "profile")
            // The same request again reaches the pane.
            win.navigate("", root.store)
            tryVerify(() => dialog.opened)
        }

        function test_listByKeyboard() {
            start({ state: stateWith([]), editing: editing() })
            const win = openWindow()
            const pane = paneOf(win)
            win.navigate("", root.office)
            tryCompare(pane, "selectedId", root.office)
            const key = pane.cardKey
            // Tab alone leads from the side column into the list.
            for (let i = 0; i < 12 && !pane.list.activeFocus; ++i)
                keyClick(Qt.Key_Tab)
            verify(pane.list.activeFocus)
            keyClick(Qt.Key_Down)
            tryCompare(pane, "selectedId", root.store)
            compare(pane.cardKey, key + 1)
            compare(win.selectedConnectionId, root.store)
        }

        function test_guardFollowsThePanesVisibility() {
            start({ state: stateWith([]), editing: editing() })
            const win = openWindow()
            const pane = paneOf(win)
            const form = openEditor(win, root.office)
            form.setField("profile.name", "Офис 2")
            keyClick(Qt.Key_2, Qt.ControlModifier)
            const dialog = pane.leaveDialog
            tryVerify(() => dialog.opened)
            compare(dialog.reason, "tab")
            compare(win.currentTab, "connections")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            compare(win.currentTab, "connections")
            keyClick(Qt.Key_2, Qt.ControlModifier)
            tryVerify(() => dialog.opened)
            press(dialog, 1)
            compare(win.currentTab, "watchdog")
            compare(win.leaveGuard, null)
            keyClick(Qt.Key_1, Qt.ControlModifier)
            compare(win.leaveGuard, pane._guardFn)
            compare(pane.selectedId, root.office)
            compare(pane.liveForm(), form)
            compare(form.value("profile.name"), "Офис 2")
        }

        function test_aNewPaneStartsFromTheMemory() {
            start()
            const win = openWindow()
            win.navigateTo("", root.store, "checks")
            tryCompare(paneOf(win), "detailSection", "checks")
            const second = openWindow()
            const pane = paneOf(second)
            compare(pane.selectedId, root.store)
            compare(pane.detailSection, "checks")
            compare(second.selectedConnectionId, root.store)
        }
    }
}
