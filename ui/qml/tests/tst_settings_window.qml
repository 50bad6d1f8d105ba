import QtQuick
import QtQuick.Templates as T
import QtTest
import Pelorin
import PelorinTesting
import "qrc:/Pelorin/panes/connections/connectionFormat.js" as Fmt

Item {
    id: root
    width: 400
    height: 300

    readonly property string office: "00000000-0000-4000-8000-000000000001"
    readonly property string store: "00000000-0000-4000-8000-000000000002"

    Component {
        id: windowComponent
        SettingsWindow {}
    }
    // Counts what the window asks of the shell (a SignalSpy on the
    // singleton outlives its test).
    Component {
        id: appWatch
        Connections {
            target: App
            property int closes: 0
            property int quits: 0
            function onCloseWindowRequested() { ++closes }
            function onQuitRequested() { ++quits }
        }
    }

    TestCase {
        name: "SettingsWindow"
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
            AppHarness.reset()
        }
        // The fixture state with the given forms of the agent.
        function stateWith(edits) {
            const s = JSON.parse(JSON.stringify(base))
            s.edits = edits || []
            return s
        }
        function changedOffice() {
            return { target: { kind: "profile", id: root.office }, isDirty: true,
                     profile: { isNew: false, profile: { id: root.office, name: "Офис" } } }
        }
        function changedStore() {
            return { target: { kind: "profile", id: root.store }, isDirty: true,
                     profile: { isNew: false, profile: { id: root.store, name: "Склад" } } }
        }
        function start(edits) {
            AgentHarness.start({ state: stateWith(edits) })
            tryVerify(() => Agent.hasState, 10000)
        }
        function openWindow() {
            const win = createTemporaryObject(windowComponent, root)
            win.visible = true
            win.requestActivate()
            tryVerify(() => win.active, 5000)
            return win
        }
        function loader(win, tab) {
            return findChild(win.contentItem, "pane_" + tab)
        }
        function visibleDialog(win) {
            const pane = loader(win, "connections").item
            if (pane && pane.leaveDialog && pane.leaveDialog.visible)
                return pane.leaveDialog
            const dialog = win.formsGuard.dialog
            return dialog && dialog.visible ? dialog : null
        }

        function test_panesAreMadeWhenFirstShownAndKept() {
            start()
            const win = openWindow()
            compare(win.currentTab, "connections")
            compare(win.tabs.map(t => t.id), ["connections", "watchdog", "logs", "preferences"])
            const connections = loader(win, "connections")
            tryVerify(() => connections.status === Loader.Ready)
            for (const tab of ["watchdog", "logs", "preferences"])
                verify(!loader(win, tab).active && loader(win, tab).item === null, tab)
            const first = connections.item
            compare(findChild(win.contentItem, "paneLoader").item, first)

            win.selectTab("watchdog")
            compare(win.currentTab, "watchdog")
            tryVerify(() => loader(win, "watchdog").status === Loader.Ready)
            const watchdog = loader(win, "watchdog").item
            verify(!first.visible)
            compare(findChild(win.contentItem, "paneLoader").item, watchdog)

            win.selectTab("connections")
            compare(loader(win, "connections").item, first)
            verify(first.visible)
            win.selectTab("watchdog")
            compare(loader(win, "watchdog").item, watchdog)
            verify(!loader(win, "logs").active)
        }

        // The Settings pane comes from its own file: while it is missing the
        // tab stays empty and the window goes on working.
        function test_aPaneThatCannotLoadLeavesItsTabEmpty() {
            start()
            const win = openWindow()
            win.selectTab("preferences")
            compare(win.currentTab, "preferences")
            const prefs = loader(win, "preferences")
            verify(prefs.active)
            tryVerify(() => prefs.status === Loader.Ready || prefs.status === Loader.Error)
            win.selectTab("logs")
            compare(win.currentTab, "logs")
            tryVerify(() => loader(win, "logs").status === Loader.Ready)
        }

        function test_selectTabAsksTheGuardOnlyForAnotherKnownTab_data() {
            return [
                { tag: "current tab", id: "connections", asks: 0, tab: "connections" },
                { tag: "unknown tab", id: "sync", asks: 0, tab: "connections" },
                { tag: "empty id", id: "", asks: 0, tab: "connections" },
                { tag: "another tab", id: "logs", asks: 1, tab: "logs" },
            ]
        }
        function test_selectTabAsksTheGuardOnlyForAnotherKnownTab(data) {
            start()
            const win = openWindow()
            tryVerify(() => win.leaveGuard !== null)
            let asked = []
            // A guard that lets everything through, and counts.
            win.leaveGuard = (reason, proceed) => { asked.push(reason); return false }
            win.selectTab(data.id)
            compare(asked.length, data.asks)
            if (data.asks > 0)
                compare(asked[0], "tab")
            compare(win.currentTab, data.tab)
        }

        function test_shortcutsShowTheirTabs_data() {
            return [
                { tag: "Ctrl+2", key: Qt.Key_2, tab: "watchdog" },
                { tag: "Ctrl+3", key: Qt.Key_3, tab: "logs" },
                { tag: "Ctrl+5", key: Qt.Key_5, tab: "preferences" },
                { tag: "Ctrl+,", key: Qt.Key_Comma, tab: "preferences" },
            ]
        }
        function test_shortcutsShowTheirTabs(data) {
            start()
            const win = openWindow()
            keyClick(data.key, Qt.ControlModifier)
            compare(win.currentTab, data.tab)
            keyClick(Qt.Key_1, Qt.ControlModifier)
            compare(win.currentTab, "connections")
        }

        // Tab walks the side column and Return or Space shows the tab.
        function test_sidebarByKeyboard() {
            start()
            const win = openWindow()
            const items = win.tabs.map(t => findChild(win.contentItem, "tab_" + t.id))
            keyClick(Qt.Key_Tab)
            tryVerify(() => items[0].activeFocus)
            keyClick(Qt.Key_Tab)
            verify(items[1].activeFocus)
            keyClick(Qt.Key_Return)
            compare(win.currentTab, "watchdog")
            verify(items[1].selected && !items[0].selected)
            items[2].forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(win.currentTab, "logs")
        }

        function test_aHiddenConnectionsPaneGuardsNoTabChange() {
            start([changedOffice()])
            const win = openWindow()
            const pane = loader(win, "connections").item
            tryVerify(() => pane && win.leaveGuard === pane._guardFn)
            win.selectTab("watchdog")
            compare(win.currentTab, "watchdog")
            compare(win.leaveGuard, null)
            win.selectTab("logs")
            compare(win.currentTab, "logs")
            compare(visibleDialog(win), null)
            win.selectTab("connections")
            compare(win.leaveGuard, pane._guardFn)
        }

        // Without a tray, closing ends the program: unsaved forms are asked
        // about first, on the Connections tab by its pane, elsewhere by the
        // window's own guard.
        function test_closeWithoutTrayAsksAndStayKeepsTheWindow_data() {
            return [
                { tag: "connections tab", tab: "connections" },
                { tag: "logs tab", tab: "logs" },
            ]
        }
        function test_closeWithoutTrayAsksAndStayKeepsTheWindow(data) {
            start([changedOffice()])
            AppHarness.setTray(true, false)
            const watch = createTemporaryObject(appWatch, root)
            const win = openWindow()
            win.selectTab(data.tab)
            compare(win.currentTab, data.tab)
            win.close()
            let dialog = null
            tryVerify(() => (dialog = visibleDialog(win)) !== null && dialog.opened)
            compare(dialog.title, "Закрыть Пелорин без сохранения?")
            compare(dialog.buttons.length, 3)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            verify(win.visible)
            compare(watch.closes, 0)

            win.close()
            tryVerify(() => (dialog = visibleDialog(win)) !== null && dialog.opened)
            press(dialog, 1)
            compare(watch.closes, 1)
            compare(watch.quits, 0)
        }

        function test_closeWithTrayHidesWithoutAQuestion() {
            start([changedOffice(), changedStore()])
            AppHarness.setTray(true, true)
            const watch = createTemporaryObject(appWatch, root)
            const win = openWindow()
            win.close()
            compare(watch.closes, 1)
            compare(visibleDialog(win), null)
        }

        function test_requestQuit_data() {
            return [
                { tag: "nothing unsaved", edits: [], asked: false, buttons: 0 },
                { tag: "one changed form", edits: ["office"], asked: true, buttons: 3 },
                { tag: "two changed forms", edits: ["office", "store"], asked: true, buttons: 2 },
            ]
        }
        function test_requestQuit(data) {
            start(data.edits.map(e => e === "office" ? changedOffice() : changedStore()))
            const watch = createTemporaryObject(appWatch, root)
            const win = openWindow()
            // Asked from the tray while another tab is shown: the window's
            // own guard answers.
            win.selectTab("logs")
            compare(win.requestQuit(), data.asked)
            compare(watch.quits, data.asked ? 0 : 1)
            if (!data.asked)
                return
            let dialog = null
            tryVerify(() => (dialog = visibleDialog(win)) !== null && dialog.opened)
            compare(dialog, win.formsGuard.dialog)
            compare(dialog.buttons.length, data.buttons)
            compare(dialog.buttons[1].text, "Выйти без сохранения")
            press(dialog, 1)
            compare(watch.quits, 1)
        }

        function test_ctrlQAsksThePaneWhileItIsShown() {
            start([changedOffice(), changedStore()])
            const watch = createTemporaryObject(appWatch, root)
            const win = openWindow()
            const pane = loader(win, "connections").item
            tryVerify(() => win.leaveGuard === pane._guardFn)
            keyClick(Qt.Key_Q, Qt.ControlModifier)
            tryVerify(() => pane.leaveDialog.opened)
            compare(pane.leaveDialog.mode, "many")
            compare(pane.leaveDialog.buttons.length, 2)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !pane.leaveDialog.visible)
            compare(watch.quits, 0)
            keyClick(Qt.Key_Q, Qt.ControlModifier)
            tryVerify(() => pane.leaveDialog.opened)
            press(pane.leaveDialog, 1)
            compare(watch.quits, 1)
        }

        function test_trayHint() {
            start()
            AppHarness.setTray(true, false)
            const win = openWindow()
            const hint = findChild(win.contentItem, "trayHint")
            verify(hint.visible)
            compare(hint.item.text, "Значок Пелорина не виден")
            const button = findChild(hint, "trayHintDismiss")
            button.forceActiveFocus()
            keyClick(Qt.Key_Space)
            verify(!App.trayHintVisible)
            verify(!hint.visible)
            win.destroy()
            wait(0)

            // A later run reads the stored answer: the hint stays away.
            AppHarness.reset()
            AppHarness.setTrayHintDismissed(true)
            AppHarness.setTray(true, false)
            const again = openWindow()
            verify(!findChild(again.contentItem, "trayHint").visible)
            // With a tray there is nothing to hint at.
            AppHarness.reset()
            AppHarness.setTray(true, true)
            verify(!findChild(again.contentItem, "trayHint").visible)
        }

        // A request for the id the window already holds goes through the
        // empty id, so that the pane sees it again; one that names another
        // tab does not.
        function test_navigationPassesARepeatedIdToThePane() {
            start()
            const win = openWindow()
            let seen = []
            const log = () => seen.push(win.selectedConnectionId)
            win.selectedConnectionIdChanged.connect(log)
            win.navigate("", root.office)
            compare(seen, [root.office])
            const pane = loader(win, "connections").item
            tryCompare(pane, "selectedId", root.office)
            win.navigate("connections", root.office)
            compare(seen, [root.office, "", root.office])
            win.navigate("", "")
            compare(seen.length, 3)
            win.selectTab("logs")
            seen = []
            win.navigate("logs", root.office)
            compare(seen, [])
            win.navigateTo("connections", root.office, "profile")
            compare(win.currentTab, "connections")
            compare(seen, ["", root.office])
            compare(win.selectedConnectionSection, "profile")
            tryCompare(pane, "detailSection", "profile")
            win.selectedConnectionIdChanged.disconnect(log)
        }

        function test_appNavigationReachesTheWindow() {
            start()
            const win = openWindow()
            App.showWindow("logs", "")
            compare(win.currentTab, "logs")
            App.showWindow("connections", root.store)
            compare(win.currentTab, "connections")
            compare(win.selectedConnectionId, root.store)
            const pane = loader(win, "connections").item
            tryCompare(pane, "selectedId", root.store)
        }

        function buttons(win) {
            return { exporting: findChild(win.contentItem, "exportButton"),
                     importing: findChild(win.contentItem, "importButton") }
        }

        // Both buttons wait while either flow runs, on every tab; only the
        // running flow's button spins.
        function test_transferButtons_data() {
            return [
                { tag: "export", flow: "export" },
                { tag: "import", flow: "import" },
            ]
        }
        function test_transferButtons(data) {
            AgentHarness.start({ state: stateWith([]), commands: {
                "transfer.export": { silent: true },
                "transfer.importOpen": { ok: { fileName: "старые.pelorin.json", profiles: 1, exits: 0 } },
                "transfer.importConfirm": { silent: true } } })
            tryVerify(() => Agent.hasState, 10000)
            const win = openWindow()
            const b = buttons(win)
            verify(b.exporting.enabled && b.importing.enabled)
            win.navigate("", root.office)
            tryCompare(loader(win, "connections").item, "selectedId", root.office)
            if (data.flow === "export") {
                win.transfers.makeExportFlow().exportTo("/tmp/pelorin-test.pelorin.json")
                verify(b.exporting.busy && !b.importing.busy)
            } else {
                const flow = win.transfers.makeImportFlow()
                flow.openFile("/tmp/старые.pelorin.json")
                tryVerify(() => flow.confirm.opened, 5000)
                // The focus starts on "Отмена": Tab reaches the replacing button.
                keyClick(Qt.Key_Tab)
                keyClick(Qt.Key_Return)
                verify(b.importing.busy && !b.exporting.busy)
                tryVerify(() => !flow.confirm.visible)
            }
            verify(win.transferring)
            verify(!b.exporting.enabled && !b.importing.enabled)
            compare(b.exporting.Accessible.description === "Идёт передача настроек…", data.flow === "export")
            keyClick(Qt.Key_3, Qt.ControlModifier)
            compare(win.currentTab, "logs")
            verify(!b.exporting.enabled && !b.importing.enabled)
            verify(win.transferring)
        }

        function test_aSuccessfulImportClearsTheSelection() {
            AgentHarness.start({ state: stateWith([]), commands: {
                "transfer.importOpen": { ok: { fileName: "старые.pelorin.json", profiles: 1, exits: 0 } } } })
            tryVerify(() => Agent.hasState, 10000)
            const win = openWindow()
            win.navigate("", root.office)
            const pane = loader(win, "connections").item
            tryCompare(pane, "selectedId", root.office)
            const flow = win.transfers.makeImportFlow()
            flow.openFile("/tmp/старые.pelorin.json")
            tryVerify(() => flow.confirm.opened, 5000)
            press(flow.confirm, 1)
            tryCompare(win, "transferring", false, 5000)
            compare(AgentHarness.countOf("transfer.importConfirm"), 1)
            compare(win.selectedConnectionId, "")
            const b = buttons(win)
            verify(b.exporting.enabled && b.importing.enabled)
        }

        // What the first frame does not show is made after it: the settings
        // file's flows, the pane's add wizard and openfortivpn import, the
        // shared tool tip. The buttons' busy state follows the flows once
        // they exist.
        function test_flowsAreMadeAfterTheFirstFrame() {
            AgentHarness.start({ state: stateWith([]), commands: { "transfer.export": { silent: true } } })
            tryVerify(() => Agent.hasState, 10000)
            const win = createTemporaryObject(windowComponent, root)
            const pane = loader(win, "connections").item
            verify(pane !== null)
            verify(win.transfers.exportFlow === null && win.transfers.importFlow === null)
            verify(pane.importFlow === null && pane.wizard === null)
            const tips = findChild(win.contentItem, "sharedToolTip")
            verify(!tips.installed)
            win.visible = true
            tryVerify(() => tips.installed, 5000)
            tryVerify(() => win.transfers.exportFlow !== null && win.transfers.importFlow !== null, 5000)
            tryVerify(() => pane.importFlow !== null && pane.wizard !== null, 5000)
            const b = buttons(win)
            verify(!b.exporting.busy && b.exporting.enabled)
            win.transfers.exportFlow.exportTo("/tmp/pelorin-test.pelorin.json")
            verify(b.exporting.busy && !b.importing.busy && win.transferring)
        }

        // While the agent's first state is awaited nothing is made in the
        // background: the frame that shows the state comes first. An agent
        // that does not come lets the making go on.
        function test_backgroundMakingWaitsForTheFirstState() {
            AgentHarness.start({ state: stateWith([]), helloSilent: true })
            const win = openWindow()
            const pane = loader(win, "connections").item
            tryCompare(Agent, "status", "connecting")
            waitForRendering(win.contentItem)
            // Room for a background load, had one started with that frame.
            wait(500)
            compare(findChild(pane, "offlineState").item.title, "Связь с агентом…")
            verify(win.transfers.exportFlow === null && win.transfers.importFlow === null)
            verify(pane.importFlow === null && pane.wizard === null)
            AgentHarness.stop()
            tryVerify(() => win.transfers.exportFlow !== null && win.transfers.importFlow !== null, 5000)
            tryVerify(() => pane.importFlow !== null && pane.wizard !== null, 5000)
        }

        // What the first frame does not show is not made: while the agent
        // is awaited only the pane's offline notice is. The first state makes
        // the list in the same turn, so a draft leads straight to the split
        // view, never through "empty"; the error line is made when it first
        // shows and kept; the leave question is made when first asked and
        // then asked again.
        function test_hiddenPartsAreMadeWhenFirstNeeded() {
            AgentHarness.start({ state: stateWith([]), helloSilent: true })
            const win = openWindow()
            const pane = loader(win, "connections").item
            tryCompare(Agent, "status", "connecting")
            compare(pane.mode, "offline")
            verify(findChild(pane, "offlineState").item !== null)
            compare(pane.list, null)
            for (const name of ["emptyState", "actionError", "noSelection"])
                compare(findChild(pane, name).item, null, name)
            for (const name of ["trayHint", "agentCallout", "protectionBlock", "blockerCallout",
                                "storageCallout", "secretsCallout"])
                compare(findChild(win.contentItem, name).item, null, name)
            compare(pane.leaveDialog, null)
            compare(win.formsGuard.dialog, null)

            const modes = []
            const watch = createTemporaryObject(modeWatch, root, { target: pane, modes: modes })
            const draft = { target: { kind: "profile", id: "00000000-0000-4000-8000-000000000901" }, isDirty: true,
                            profile: { isNew: true, profile: { name: "Дом" } } }
            const state = stateWith([draft])
            state.rows = []
            AgentHarness.applyState(state)
            compare(pane.mode, "split")
            compare(watch.modes, ["split"])
            verify(pane.list !== null)
            compare(pane.list.draftCount, 1)
            compare(findChild(pane, "emptyState").item, null)

            pane.actionError = "Диск полон"
            const error = findChild(pane, "actionError")
            verify(error.visible)
            const line = error.item
            compare(line.text, "Диск полон")
            pane.actionError = ""
            verify(!error.visible)
            pane.actionError = "Снова"
            compare(error.item, line)
            compare(line.text, "Снова")

            win.guardedLeave("quit", () => {})
            const dialog = pane.leaveDialog
            verify(dialog !== null)
            tryVerify(() => dialog.opened)
            press(dialog, 0)
            tryVerify(() => !dialog.visible)
            win.guardedLeave("quit", () => {})
            compare(pane.leaveDialog, dialog)
            tryVerify(() => dialog.opened)
            press(dialog, 0)
            tryVerify(() => !dialog.visible)
            compare(win.formsGuard.dialog, null)
        }
        Component {
            id: modeWatch
            Connections {
                property var modes: []
                function onModeChanged() { modes.push(target.mode) }
            }
        }

        function test_buttonsStartTheirFlowsByKeyboard() {
            start()
            const win = openWindow()
            const b = buttons(win)
            b.exporting.forceActiveFocus()
            keyClick(Qt.Key_Return)
            const warning = win.transfers.makeExportFlow().warning
            tryVerify(() => warning.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !warning.visible)
            verify(!win.transfers.makeExportFlow().picker.active)
            compare(AgentHarness.countOf("transfer.export"), 0)
            b.importing.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryVerify(() => win.transfers.makeImportFlow().picker.active)
        }

        function test_importWaitsForTheServiceLink() {
            const s = stateWith([])
            s.link = { kind: "unreachable" }
            AgentHarness.start({ state: s })
            tryVerify(() => Agent.hasState, 10000)
            const win = openWindow()
            const b = buttons(win)
            verify(!b.importing.enabled)
            verify(b.exporting.enabled)
            compare(b.importing.hint, "Импорт выключает подключения через службу, а она сейчас не отвечает")
            compare(b.exporting.hint, "Сохранить все настройки, пароли и ключи в файл .pelorin.json")
        }

        function test_textsInBothLanguages_data() {
            return [
                { tag: "ru", lang: "ru", titles: ["Подключения", "Регламент", "Журналы", "Настройки"],
                  hint: "Значок Пелорина не виден", dismiss: "Больше не показывать", title: "Пелорин",
                  exporting: "Экспортировать…", importing: "Импортировать…" },
                { tag: "en", lang: "en", titles: ["Connections", "Checks & repair", "Logs", "Settings"],
                  hint: "The Pelorin icon is not visible", dismiss: "Do not show again", title: "Pelorin",
                  exporting: "Export…", importing: "Import…" },
            ]
        }
        function test_textsInBothLanguages(data) {
            start()
            AppHarness.setTray(true, false)
            verify(AgentHarness.setLanguage(data.lang))
            try {
                const win = openWindow()
                compare(win.title, data.title)
                compare(win.tabs.map(t => findChild(win.contentItem, "tab_" + t.id).text), data.titles)
                const hint = findChild(win.contentItem, "trayHint")
                compare(hint.item.text, data.hint)
                compare(findChild(hint, "trayHintDismiss").text, data.dismiss)
                compare(findChild(win.contentItem, "exportButton").text, data.exporting)
                compare(findChild(win.contentItem, "importButton").text, data.importing)
            } finally {
                AgentHarness.setLanguage("ru")
            }
        }

        // Pictures of every tab with the service banner and the tray hint,
        // saved when PELORIN_SCREENS_DIR is set.
        // At the window's default size the texts show whole in both
        // languages: a connection's title and status beside the route
        // check, and each file dialog's filter names, in its list and in
        // its drop-down (Qt Quick's own dialog, as offscreen here).
        function test_textsWholeAtTheDefaultSize_data() {
            return [{ tag: "ru", lang: "ru", title: "Пароль неверный", status: "Ошибка входа" },
                    { tag: "en", lang: "en", title: "Wrong password", status: "Login failed" }]
        }
        function test_textsWholeAtTheDefaultSize(data) {
            AgentHarness.setLanguage(data.lang)
            try {
                const s = stateWith([])
                Object.assign(s.rows[0], { title: data.title, statusText: data.status, tone: "failure", isOn: false })
                AgentHarness.start({ state: s })
                tryVerify(() => Agent.hasState, 10000)
                const win = openWindow()
                compare(win.width, Theme.windowWidth)
                compare(win.height, Theme.windowHeight)
                win.navigate("", root.office)
                let header = null
                tryVerify(() => (header = findChild(win.contentItem, "cardHeader")) !== null
                          && findChild(header, "headerTitle").text === data.title, 5000)
                const probe = findChild(header, "probeButton")
                tryVerify(() => probe.visible && probe.width > 0)
                for (const name of ["headerTitle", "headerStatus"]) {
                    const text = findChild(header, name)
                    waitForItemPolished(text)
                    verify(!text.truncated, name + " cut: " + text.text + " in " + text.width)
                }

                const pickers = [win.transfers.makeExportFlow().picker, win.transfers.makeImportFlow().picker,
                                 loader(win, "connections").item.makeImportFlow().picker]
                for (const picker of pickers) {
                    picker.open()
                    // Qt Quick's file dialog: the popup of the overlay with a file list.
                    const overlay = win.contentItem.T.Overlay.overlay
                    let dialog = null
                    for (let i = 0; i < overlay.children.length; ++i) {
                        if (overlay.children[i].visible && findChild(overlay.children[i], "fileDialogListView"))
                            dialog = overlay.children[i]
                    }
                    verify(dialog !== null, picker.objectName + ": Qt Quick's file dialog")
                    let box = null
                    const walk = it => {
                        if (it.implicitContentWidthPolicy !== undefined)
                            box = it
                        for (let i = 0; i < it.children.length; ++i)
                            walk(it.children[i])
                    }
                    walk(dialog)
                    verify(box !== null, picker.objectName + ": the filter list")
                    compare(box.count, picker.nameFilters.length)
                    waitForItemPolished(box)
                    const field = box.contentItem
                    const room = () => field.width - field.leftPadding - field.rightPadding
                    for (let i = 0; i < box.count; ++i) {
                        box.currentIndex = i
                        // Once the dialog has taken its width.
                        tryVerify(() => field.contentWidth <= room() + 0.5, 5000,
                                  picker.objectName + ": " + box.displayText + " cut: " + field.contentWidth + " in " + room())
                        box.popup.open()
                        tryVerify(() => box.popup.opened)
                        const cut = []
                        const rows = it => {
                            if (it.truncated === true)
                                cut.push(it.text)
                            for (let k = 0; k < it.children.length; ++k)
                                rows(it.children[k])
                        }
                        waitForItemPolished(box.popup.contentItem)
                        rows(box.popup.contentItem)
                        compare(cut, [], picker.objectName + ": cut in the drop-down with " + box.displayText + " current")
                        box.popup.close()
                        tryVerify(() => !box.popup.visible)
                    }
                    picker.dialog.reject()
                    tryVerify(() => !picker.active)
                }
                win.destroy()
            } finally {
                AgentHarness.setLanguage("ru")
            }
        }

        function test_screens() {
            for (const v of [{ lang: "ru", mode: "light" }, { lang: "en", mode: "dark" }]) {
                AgentHarness.setLanguage(v.lang)
                ThemeWatcher.setMode(v.mode)
                try {
                    const s = stateWith([changedStore()])
                    s.link = { kind: "unreachable", text: "Служба Пелорина не отвечает" }
                    AgentHarness.start({ state: s })
                    tryVerify(() => Agent.hasState, 10000)
                    AppHarness.setTray(true, false)
                    const win = openWindow()
                    win.navigate("", root.office)
                    for (const tab of win.tabs) {
                        win.selectTab(tab.id)
                        compare(win.currentTab, tab.id)
                        wait(50)
                        let done = false
                        findChild(win.contentItem, "frame").grabToImage(result => {
                            const dir = AgentHarness.screensDir()
                            if (dir !== "")
                                result.saveToFile(dir + "/settings-window-" + tab.id + "-" + v.lang + "-" + v.mode + ".png")
                            done = true
                        })
                        tryVerify(() => done, 5000, tab.id)
                    }
                    win.destroy()
                    AgentHarness.stop()
                } finally {
                    AgentHarness.setLanguage("ru")
                    ThemeWatcher.setMode("auto")
                }
            }
        }

        function test_aFailedSaveOfTheWindowGuardShowsTheForm() {
            start([changedOffice()])
            const win = openWindow()
            win.selectTab("logs")
            win.formsGuard.formRequested(root.office)
            compare(win.currentTab, "connections")
            compare(win.selectedConnectionId, root.office)
            const pane = loader(win, "connections").item
            tryCompare(pane, "selectedId", root.office)
            compare(pane.detailSection, "profile")
        }
    }
}
