import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "qrc:/Pelorin/panes/logs/logSettings.js" as LogSettings

Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: viewComponent
        WatchdogLogView { width: 900; height: 600; pollInterval: 200 }
    }
    Component {
        id: tableComponent
        WatchdogTable { width: 700; height: 400; model: tableModel }
    }
    ListModel { id: tableModel }

    function rowsState(ids) {
        return { rows: ids.map(n => ({ id: "00000000-0000-4000-8000-00000000000" + n, kind: "internal",
                                       title: "Подключение " + n, isOn: false, status: "disconnected" })) }
    }

    TestCase {
        name: "WatchdogLog"
        when: windowShown

        function startAgent(script) {
            AgentHarness.start(script)
            tryVerify(() => Agent.connected, 5000)
        }
        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setAutoRestart(true)
            AgentHarness.setLanguage("ru")
            LogSettings.remove("logs/watchdog/clearedAt")
            LogSettings.remove("logs/watchdog/columnWidths")
            tableModel.clear()
        }
        function names(model, from, n) {
            const out = []
            for (let i = from; i < from + n; ++i)
                out.push(model.get(i).result)
            return out
        }

        function test_slideRemovesAtTheBottomAndInsertsAtTheTop() {
            startAgent({ logs: { records: 2000 } })
            const view = createTemporaryObject(viewComponent, root)
            tryCompare(view.recordModel, "count", 2000, 5000)
            compare(view.recordModel.get(0).result, "ответ 1999")
            compare(view.recordModel.get(1999).result, "нет ответа 0")
            compare(findChild(view, "logCount").text, "2000 записей")
            const removed = []
            const inserted = []
            const model = view.recordModel
            model.rowsRemoved.connect((p, first, last) => removed.push([first, last]))
            model.rowsInserted.connect((p, first, last) => inserted.push([first, last]))
            Agent.call("fake.logs.add", { log: "watchdog", count: 3 })
            tryVerify(() => inserted.length === 3, 5000)
            compare(removed, [[1997, 1999]])
            compare(inserted, [[0, 0], [0, 0], [0, 0]])
            compare(names(model, 0, 3), ["ответ 2002", "ответ 2001", "нет ответа 2000"])
            compare(model.count, 2000)
        }

        function test_failuresOnlyWithoutRecords() {
            startAgent({ logs: { records: 3 }, commands: { "logs.watchdog": { ok: { records: [], signature: "s" } } } })
            const view = createTemporaryObject(viewComponent, root, { failuresOnly: true })
            tryCompare(view, "emptyShown", true, 3000)
            const empty = findChild(view, "watchdogEmpty")
            verify(empty.visible)
            compare(empty.title, "Записей нет")
            compare(empty.text, "Сбоев с выбранным фильтром не было.")
            verify(!findChild(view, "watchdogTable").visible)
            compare(AgentHarness.argsOf("logs.watchdog")[0].failuresOnly, true)
            compare(findChild(view, "logCount").visible, false)
        }

        function test_deletedConnectionFallsBackToAll() {
            startAgent({ logs: { records: 12 }, state: root.rowsState([1, 2]) })
            tryVerify(() => Agent.hasState, 3000)
            const view = createTemporaryObject(viewComponent, root)
            tryCompare(view.poller, "loaded", true, 3000)
            const picker = findChild(view, "subjectPicker")
            compare(picker.count, 3)
            compare(picker.displayText, "Все подключения")
            view.subject = "00000000-0000-4000-8000-000000000002"
            tryVerify(() => AgentHarness.argsOf("logs.watchdog").some(a => a.profileID === view.subject), 3000)
            tryVerify(() => view.recordModel.count === 4, 3000)
            compare(picker.displayText, "Подключение 2")
            const readsBefore = AgentHarness.argsOf("logs.watchdog").length
            Agent.call("fake.state", { state: root.rowsState([1]) })
            tryCompare(view, "subject", "", 3000)
            compare(picker.displayText, "Все подключения")
            // Probes (one entry) follow the full read every 200 ms.
            tryVerify(() => AgentHarness.argsOf("logs.watchdog").slice(readsBefore)
                                .some(read => read.limit !== 1 && read.profileID === undefined), 3000)
            tryCompare(view.recordModel, "count", 12, 3000)
        }

        function test_failedRecordShowsTheTriangleAndARedResult() {
            tableModel.append([{ ts: 1767000000, ok: false, name: "", check: "ping", result: "нет ответа", action: "переподключение" },
                               { ts: 1767000001, ok: true, name: "Офис", check: "ping", result: "ответ", action: "ничего" }])
            const table = createTemporaryObject(tableComponent, root)
            waitForRendering(table)
            const rows = [table.list.itemAtIndex(0), table.list.itemAtIndex(1)]
            compare(findChild(rows[0], "cellCheckIcon").name, "exclamation-triangle")
            compare(findChild(rows[0], "cellCheckIcon").color, Theme.orange)
            compare(findChild(rows[0], "cellResult").color, Theme.red)
            compare(findChild(rows[0], "cellSubject").text, "—")
            compare(findChild(rows[1], "cellCheckIcon").name, "check-circle")
            compare(findChild(rows[1], "cellResult").color, Theme.text)
            compare(findChild(rows[1], "cellAction").color, Theme.textSecondary)
        }

        // A name or result holding "%3" reads as it is: each field goes into
        // the row's accessible name once, never substituted again.
        function test_accessibleNamesKeepPlaceholdersInTheirFields() {
            tableModel.append({ ts: 1767000000, ok: false, name: "Офис %3 %4", check: "ping",
                                result: "код %5", action: "%1" })
            const table = createTemporaryObject(tableComponent, root)
            waitForRendering(table)
            const row = table.list.itemAtIndex(0)
            compare(row.Accessible.name, row.timeText + ", Офис %3 %4, ping, код %5, %1")
        }

        function test_cutActionCellTooltip() {
            const longAction = "переподключение и очень длинное описание того, что было сделано сторожем"
            tableModel.append({ ts: 1767000000, ok: false, name: "Офис", check: "ping", result: "нет ответа", action: longAction })
            const table = createTemporaryObject(tableComponent, root)
            waitForRendering(table)
            const row = table.list.itemAtIndex(0)
            verify(findChild(row, "cellAction").truncated)
            verify(row.tip.endsWith("Что сделано: " + longAction))
            verify(row.tip.startsWith("нет ответа"))
            AgentHarness.setLanguage("en")
            const english = createTemporaryObject(tableComponent, root)
            waitForRendering(english)
            verify(english.list.itemAtIndex(0).tip.endsWith("Action taken: " + longAction))
        }

        function test_storedWidths_data() {
            return [
                { tag: "valid", text: "[100,150,200,250,120]", set: true },
                { tag: "no json", text: "[100,150,", set: false },
                { tag: "object", text: "{\"0\":100}", set: false },
                { tag: "markup", text: "<script>1</script>", set: false },
            ]
        }
        function test_storedWidths(data) {
            LogSettings.setValue("logs/watchdog/columnWidths", data.text)
            const table = createTemporaryObject(tableComponent, root)
            compare(Object.keys(table.userWidths).length, data.set ? 5 : 0)
            const total = table.widths.reduce((a, b) => a + b, 0)
            fuzzyCompare(total, table.width - 2 * table.sideMargin, 0.01)
        }

        function test_dragSavesOnlyAfterMoving() {
            const table = createTemporaryObject(tableComponent, root)
            table.beginResize()
            table.endResize()
            compare(LogSettings.value("logs/watchdog/columnWidths", "none"), "none")
            const before = table.widths.slice()
            table.beginResize()
            table.resizeBy(1, 30)
            table.endResize()
            fuzzyCompare(table.widths[1], before[1] + 30, 0.01)
            compare(table.widths[0], before[0])
            const saved = JSON.parse(LogSettings.value("logs/watchdog/columnWidths", "[]"))
            compare(saved.length, 5)
            fuzzyCompare(saved[1], before[1] + 30, 0.06)
        }

        function test_tableKeys_data() {
            return [
                { tag: "down", key: Qt.Key_Down, from: 0, to: 28 },
                { tag: "up", key: Qt.Key_Up, from: 56, to: 28 },
                { tag: "up at the top", key: Qt.Key_Up, from: 0, to: 0 },
                { tag: "home", key: Qt.Key_Home, from: 200, to: 0 },
                { tag: "end", key: Qt.Key_End, from: 0, to: -1 },
            ]
        }
        function test_tableKeys(data) {
            for (let i = 0; i < 100; ++i)
                tableModel.append({ ts: 1767000000 + i, ok: true, name: "", check: "c", result: "r" + i, action: "ничего" })
            const table = createTemporaryObject(tableComponent, root)
            table.list.forceActiveFocus()
            table.list.contentY = data.from
            keyClick(data.key)
            const bottom = table.list.contentHeight - table.list.height
            fuzzyCompare(table.list.contentY, data.to < 0 ? bottom : data.to, 0.5)
        }

        function test_clearStoresWholeSecondsAndHidesEverything() {
            startAgent({ logs: { records: 5 } })
            const view = createTemporaryObject(viewComponent, root)
            tryCompare(view.recordModel, "count", 5, 3000)
            view.clearLog()
            const stored = LogSettings.value("logs/watchdog/clearedAt", 0)
            compare(stored, Math.floor(stored))
            verify(stored > 0)
            tryCompare(view, "emptyShown", true, 3000)
            compare(findChild(view, "watchdogEmpty").text, "Каждая проверка регламентного задания попадает сюда.")
            tryVerify(() => AgentHarness.countOf("logs.clear") === 1, 3000)
            compare(Object.keys(AgentHarness.argsOf("logs.clear")[0]).length, 0)
        }

        // A clearing time comes back from the settings file as text in the
        // next run and still counts as the same moment.
        function test_clearingTimeFromAnEarlierRun() {
            verify(AgentHarness.writeSettingsFile("[logs]\nwatchdog\\clearedAt=1765432109\n"))
            compare(LogSettings.value("logs/watchdog/clearedAt", 0), "1765432109")
            const view = createTemporaryObject(viewComponent, root)
            compare(view.clearedAt, 1765432109)
        }

        function test_failuresBoxByKeyboard_data() {
            return [{ tag: "return", key: Qt.Key_Return }, { tag: "enter", key: Qt.Key_Enter },
                    { tag: "space", key: Qt.Key_Space }]
        }
        function test_failuresBoxByKeyboard(data) {
            startAgent({ logs: { records: 8 } })
            const view = createTemporaryObject(viewComponent, root)
            tryCompare(view.recordModel, "count", 8, 3000)
            const box = findChild(view, "failuresBox")
            box.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            verify(view.failuresOnly)
            verify(box.checked)
            tryCompare(view.recordModel, "count", 2, 3000)
            const reads = AgentHarness.argsOf("logs.watchdog")
            compare(reads[reads.length - 1].failuresOnly, true)
            for (let i = 0; i < view.recordModel.count; ++i)
                verify(!view.recordModel.get(i).ok)
        }

        function test_firstReadWithoutLinkShowsNothing() {
            startAgent({ commands: { "logs.watchdog": { error: { code: "noConnection", message: "Нет связи с агентом" } } } })
            const view = createTemporaryObject(viewComponent, root)
            tryCompare(view.poller, "errorCode", "noConnection", 3000)
            verify(!findChild(view, "watchdogTable").visible)
            verify(!findChild(view, "watchdogEmpty").visible)
            verify(!findChild(view, "logError").visible)
        }
    }
}
