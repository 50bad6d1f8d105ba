import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "qrc:/Pelorin/panes/logs/logSettings.js" as LogSettings

Item {
    id: root
    width: 900
    height: 600

    readonly property string office: "0000000a-0000-4000-8000-00000000000b"

    Component {
        id: viewComponent
        ConnectionLogView { width: 800; height: 500; pollInterval: 200 }
    }

    TestCase {
        name: "ConnectionLogView"
        when: windowShown

        function startAgent(script) {
            AgentHarness.start(script)
            tryVerify(() => Agent.connected, 5000)
        }
        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setAutoRestart(true)
            AgentHarness.setLanguage("ru")
            LogSettings.remove("logs/connection/" + root.office.toUpperCase() + "/clearedAt")
        }
        function child(view, name) { return findChild(view, name) }

        function test_withoutAConnection() {
            startAgent({ logs: { lines: 3 } })
            const view = createTemporaryObject(viewComponent, root)
            const empty = child(view, "logEmpty")
            verify(empty.visible)
            compare(empty.title, "Подключение не выбрано")
            compare(empty.text, "")
            compare(view.filePath, "")
            const open = child(view, "openFileButton")
            verify(!open.enabled)
            compare(open.toolTipText, "Открыть журнал")
            view.clearLog()
            wait(400)
            compare(AgentHarness.countOf("logs.connection"), 0)
            compare(AgentHarness.countOf("logs.clear"), 0)
        }

        function test_linesFromTheAgent() {
            startAgent({ logs: { lines: 12, lineTexts: ["Пелорин: старт", "<i>tag</i> & \u001b[0m", "error!"] } })
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office })
            tryCompare(view.view, "count", 12, 3000)
            verify(child(view, "logLines").visible)
            verify(!child(view, "logEmpty").visible)
            compare(AgentHarness.argsOf("logs.connection")[0].id, root.office.toUpperCase())
            compare(child(view, "logCount").text, "12 строк")
            verify(view.view.plainText().indexOf("<i>tag</i> & [0m") > 0)
            compare(view.filePath, "/var/log/pelorin/connection-" + root.office.toUpperCase() + ".log")
            compare(child(view, "openFileButton").toolTipText, "Открыть журнал\n" + view.filePath)
            Agent.call("fake.logs.add", { log: "connection", count: 3 })
            tryCompare(view.view, "count", 15, 3000)
            compare(view.view.rebuilds, 1)
        }

        // A line rewritten in the middle of a window of 10,000 shows after the
        // next poll: the whole window is compared, not a sample of it.
        function test_changedLineInTheMiddleShowsAfterTheNextPoll_data() {
            return [5000, 1, 9998].map(i => ({ tag: "line " + i, index: i }))
        }
        function test_changedLineInTheMiddleShowsAfterTheNextPoll(data) {
            startAgent({ logs: { lines: 10000 } })
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office, limit: 10000 })
            tryCompare(view.view, "count", 10000, 20000)
            verify(view.view.plainText().split("\n")[data.index].endsWith("  строка " + data.index))
            const reads = view.poller.fullReads
            Agent.call("fake.logs.edit", { index: data.index, text: "переписанная строка" })
            tryVerify(() => view.poller.fullReads > reads, 10000)
            const shown = view.view.plainText().split("\n")
            compare(shown.length, 10000)
            verify(shown[data.index].endsWith("  переписанная строка"), shown[data.index])
            verify(shown[data.index + 1].endsWith("  строка " + (data.index + 1)))
            compare(view.view.fallbacks, 0)
        }

        // Reads that bring the same window again leave the document alone.
        function test_unchangedReadsLeaveTheDocumentAlone() {
            startAgent({ logs: { lines: 10000 } })
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office, limit: 10000 })
            tryCompare(view.view, "count", 10000, 20000)
            const spy = createTemporaryObject(signalSpy, root, { target: view.view.textArea, signalName: "textChanged" })
            const reads = view.poller.fullReads
            for (let i = 1; i <= 3; ++i) {
                view.refresh()
                tryVerify(() => view.poller.fullReads === reads + i, 10000)
            }
            compare(view.view.rebuilds, 1)
            compare(spy.count, 0)
            Agent.call("fake.logs.add", { log: "connection", count: 2 })
            tryVerify(() => view.poller.fullReads > reads + 3, 10000)
            compare(view.view.rebuilds, 1)
            compare(view.view.count, 10000)
            verify(view.view.plainText().split("\n")[9999].endsWith("  строка 10001"))
        }

        function test_waitingAndEmpty() {
            startAgent({ commands: { "logs.connection": { ok: { signature: "s" }, delayMs: 300 } } })
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office })
            // Before the first reply: neither the empty state nor a line.
            verify(!child(view, "logEmpty").visible)
            compare(view.view.count, 0)
            tryCompare(view, "emptyShown", true, 3000)
            const empty = child(view, "logEmpty")
            verify(empty.visible)
            compare(empty.title, "Журнал пуст")
            verify(empty.text.length > 0)
        }

        function test_clearTitle_data() {
            return [
                { tag: "no name", name: "", title: "Очистить журнал подключения?" },
                { tag: "name", name: "Офис <b>", title: "Очистить журнал «Офис <b>»?" },
            ]
        }
        function test_clearTitle(data) {
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office, subjectName: data.name })
            compare(child(view, "clearDialog").title, data.title)
        }

        function test_readFailures_data() {
            return [
                { tag: "no link", code: "noConnection", callout: false },
                { tag: "time-out", code: "timeout", callout: true },
                { tag: "agent error", code: "readFailed", callout: true },
            ]
        }
        function test_readFailures(data) {
            startAgent({ commands: { "logs.connection": { sequence: [
                { error: { code: data.code, message: "Сбой чтения" } },
                { ok: { lines: [{ time: 1767000000, text: "снова" }], signature: "s" } }] } } })
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office, pollInterval: 60000 })
            tryCompare(view.poller, "errorCode", data.code, 3000)
            const callout = child(view, "logError")
            compare(callout.visible, data.callout)
            if (!data.callout)
                return
            compare(callout.text, "Не удалось прочитать журнал")
            compare(callout.detail, "Сбой чтения")
            const retry = child(view, "logRetry")
            compare(retry.text, "Повторить")
            mouseClick(retry)
            tryCompare(view.view, "count", 1, 10000)
            verify(!callout.visible)
        }

        // With probes close behind one another the read after the clear is
        // soon no longer the last one the agent saw.
        function test_clearStoresWholeSecondsAndReadsAfterThem_data() {
            return [{ tag: "probes every 200 ms", interval: 200 },
                    { tag: "probes every 20 ms", interval: 20 }]
        }
        function test_clearStoresWholeSecondsAndReadsAfterThem(data) {
            startAgent({ logs: { lines: 4 } })
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office.toLowerCase(),
                                                                      pollInterval: data.interval })
            tryCompare(view.view, "count", 4, 3000)
            const readsBefore = AgentHarness.argsOf("logs.connection").length
            const before = Date.now() / 1000
            view.clearLog()
            const key = "logs/connection/" + root.office.toUpperCase() + "/clearedAt"
            const stored = LogSettings.value(key, 0)
            compare(stored, Math.floor(stored))
            verify(stored <= before + 1 && stored >= Math.floor(before))
            compare(view.poller.clearedAt, stored)
            tryCompare(view, "emptyShown", true, 3000)
            // The read after the clear reaches the agent in its own time.
            tryVerify(() => AgentHarness.argsOf("logs.connection").slice(readsBefore)
                                  .some(read => read.clearedAt === stored),
                      5000, "the next read asks for the lines after the clear")
            tryVerify(() => AgentHarness.countOf("logs.clear") === 1, 3000)
        }

        function test_clearSendsTheIdAsHeld() {
            startAgent({ logs: { lines: 1 } })
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office.toLowerCase() })
            view.clearLog()
            tryVerify(() => AgentHarness.countOf("logs.clear") === 1, 3000)
            compare(AgentHarness.argsOf("logs.clear")[0].id, root.office.toLowerCase())
        }

        function test_storedClearMoment_data() {
            return [
                { tag: "number", stored: 1767000002, loaded: 1767000002 },
                { tag: "text of a number", stored: "1767000002", loaded: 1767000002 },
                { tag: "empty text", stored: "", loaded: 0 },
                { tag: "no number", stored: "вчера", loaded: 0 },
            ]
        }
        function test_storedClearMoment(data) {
            LogSettings.setValue("logs/connection/" + root.office.toUpperCase() + "/clearedAt", data.stored)
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office })
            compare(view.clearedAt, data.loaded)
        }

        function test_failedClearIsShown_data() {
            return [
                { tag: "no link", error: { code: "noConnection", message: "Нет связи с агентом" } },
                { tag: "time-out", error: { code: "timeout", message: "Агент не ответил вовремя" } },
            ]
        }
        function test_failedClearIsShown(data) {
            startAgent({ logs: { lines: 2 }, commands: { "logs.clear": { error: data.error } } })
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office })
            const callout = child(view, "clearError")
            verify(!callout.visible)
            view.clearLog()
            tryVerify(() => callout.visible, 3000)
            compare(callout.detail, data.error.message)
        }

        function test_openerThatReturnsNothingOpensThePathPopup() {
            AgentHarness.applyState({ app: { logDirectory: "/var/log/pelorin", connectionLogFile: "connection-{id}.log" } })
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office, opener: url => undefined })
            const spy = createTemporaryObject(signalSpy, root, { target: view.actions, signalName: "opened" })
            view.actions.openFile()
            compare(spy.count, 1)
            compare(spy.signalArguments[0][1], false)
            const hint = child(view, "pathHint")
            tryCompare(hint, "opened", true)
            compare(hint.path, view.filePath)
            compare(hint.failText, "Не удалось открыть журнал")
            keyClick(Qt.Key_Escape)
            tryCompare(hint, "opened", false)
            view.opener = url => "yes"
            view.actions.openFolder()
            compare(spy.signalArguments[1][0], "file:///var/log/pelorin")
            compare(spy.signalArguments[1][1], true)
            verify(!hint.opened)
        }

        function test_followBoxComesBackOnAnotherConnection() {
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office })
            view.followBox.checked = false
            view.connectionId = ""
            view.connectionId = root.office
            verify(!view.followBox.checked)
            view.connectionId = "00000000-0000-4000-8000-000000000002"
            verify(view.followBox.checked)
        }

        function test_crampedToolbarHidesTheCounter() {
            startAgent({ logs: { lines: 3 } })
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office })
            tryCompare(view.view, "count", 3, 3000)
            const count = child(view, "logCount")
            verify(!view.cramped)
            verify(count.visible)
            compare(child(view, "logToolbar").spacing, 12)
            view.width = 300
            verify(view.cramped)
            verify(!count.visible)
            compare(child(view, "logToolbar").spacing, 8)
            view.width = 800
            verify(count.visible)
        }

        // At every width the counter, when shown, stays clear of the icon
        // buttons beside it, in both languages.
        function test_counterNeverLiesUnderTheButtons_data() {
            return [{ tag: "ru", lang: "ru" }, { tag: "en", lang: "en" }]
        }
        function test_counterNeverLiesUnderTheButtons(data) {
            AgentHarness.setLanguage(data.lang)
            startAgent({ logs: { lines: 1234 } })
            const view = createTemporaryObject(viewComponent, root, { connectionId: root.office })
            tryCompare(view.view, "count", 1234, 5000)
            const count = child(view, "logCount")
            const file = child(view, "openFileButton")
            const follow = child(view, "followBox")
            for (let width = 300; width <= 900; width += 10) {
                view.width = width
                waitForRendering(view)
                waitForItemPolished(child(view, "logToolbar"))
                waitForItemPolished(child(view, "logActions"))
                if (!count.visible)
                    continue
                const countRight = count.mapToItem(view, count.width, 0).x
                const countLeft = count.mapToItem(view, 0, 0).x
                const fileLeft = file.mapToItem(view, 0, 0).x
                const followRight = follow.mapToItem(view, follow.width, 0).x
                verify(countRight <= fileLeft + 0.5, width + ": counter ends at " + countRight + ", button at " + fileLeft)
                verify(countLeft >= followRight, width + ": counter starts at " + countLeft + " under the box ending at " + followRight)
            }
            AgentHarness.setLanguage("ru")
        }

        function test_englishTexts() {
            AgentHarness.setLanguage("en")
            const view = createTemporaryObject(viewComponent, root)
            compare(child(view, "logEmpty").title, "No connection selected")
            compare(child(view, "followBox").text, "Follow the end")
            compare(child(view, "clearDialog").title, "Clear the connection log?")
        }
    }

    Component { id: signalSpy; SignalSpy {} }
}
