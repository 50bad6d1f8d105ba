import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "../panes/transfer"
import "../settings/lateResults.js" as Late

Item {
    id: root
    width: 800
    height: 600

    readonly property var readyState: ({ link: { kind: "ready" }, rows: [] })
    readonly property string idA: "0A000000-0000-4000-8000-00000000000A"
    readonly property string idB: "0B000000-0000-4000-8000-00000000000B"

    Component { id: flowMaker; FortiImportFlow {} }
    Component { id: spyMaker; SignalSpy {} }

    TestCase {
        name: "FortiImportFlow"
        when: windowShown

        property bool barrierDone: false

        function init() {
            Late.reset()
        }
        function cleanupTestCase() {
            Late.reset()
            AgentHarness.stop()
        }

        // Takes the typed-path prompt in place of the file dialog, once the
        // picker's own opening check has run.
        function usePrompt(picker) {
            tryVerify(() => picker.dialog.visible || picker.prompt.visible)
            wait(0)
            if (!picker.prompt.visible) {
                picker.dialog.close()
                picker.openPrompt()
            }
            tryVerify(() => picker.prompt.opened)
        }
        function startAgent(script) {
            script.state = root.readyState
            AgentHarness.start(script)
            tryVerify(() => Agent.connected && Agent.hasState, 5000)
        }
        function barrier() {
            barrierDone = false
            Agent.call("fake.barrier", {}, () => { barrierDone = true })
            tryVerify(() => barrierDone, 5000)
            return AgentHarness.sentCommands().filter(c => c !== "fake.barrier")
        }
        function makeFlow() {
            const flow = createTemporaryObject(flowMaker, root)
            const spy = createTemporaryObject(spyMaker, root, { target: flow, signalName: "created" })
            // The flow looks for held failures one turn after it is made.
            wait(0)
            return { flow: flow, spy: spy }
        }

        function test_outcomes_data() {
            const a = { kind: "profile", id: root.idA }
            const b = { kind: "profile", id: root.idB }
            return [
                { tag: "all refused", reply: { created: [], problems: ["a.conf: нет шлюза", "b.conf: <b>x</b>"] },
                  created: [], title: "Файлы не приняты", text: "a.conf: нет шлюза\nb.conf: <b>x</b>" },
                { tag: "nothing at all", reply: {}, created: [], title: "", text: "" },
                { tag: "some taken", reply: { created: [a], problems: ["b.conf: нет шлюза"] },
                  created: [a], title: "Часть файлов не принята", text: "b.conf: нет шлюза" },
                { tag: "all taken", reply: { created: [a, b], problems: [] }, created: [a, b], title: "", text: "" },
            ]
        }
        function test_outcomes(data) {
            startAgent({ commands: { "edit.importForti": { ok: data.reply } } })
            const made = makeFlow()
            const flow = made.flow
            let alertOpenAtCreated = false
            flow.created.connect(() => { alertOpenAtCreated = flow.alertDialog.visible })
            flow.importFiles(["/home/u/a.conf", "/home/u/b.conf"])
            verify(flow.busy)
            compare(barrier(), ["edit.importForti"])
            tryVerify(() => !flow.busy)
            compare(AgentHarness.argsOf("edit.importForti"), [{ paths: ["/home/u/a.conf", "/home/u/b.conf"] }])
            compare(made.spy.count, data.created.length > 0 ? 1 : 0)
            if (data.created.length > 0) {
                compare(made.spy.signalArguments[0][0], data.created)
                verify(!alertOpenAtCreated)  // the forms first, then the alert
            }
            if (data.title === "") {
                verify(!flow.alertDialog.visible)
                return
            }
            tryVerify(() => flow.alertDialog.opened)
            compare(flow.alertDialog.width, 520)
            compare(findChild(flow.alertDialog, "dialogTitle").text, data.title)
            compare(findChild(flow.alertDialog, "dialogText").text, data.text)
            compare(findChild(flow.alertDialog, "dialogText").textFormat, Text.PlainText)
            keyClick(Qt.Key_Return)  // "Понятно"
            tryVerify(() => !flow.alertDialog.visible)
        }

        function test_failureAlert() {
            startAgent({ commands: { "edit.importForti": { error: { code: "invalid", message: "Агент занят" } } } })
            const flow = makeFlow().flow
            flow.importFiles(["/home/u/a.conf"])
            tryVerify(() => flow.alertDialog.opened)
            verify(!flow.busy)
            compare(findChild(flow.alertDialog, "dialogTitle").text, "Импорт не выполнен")
            compare(findChild(flow.alertDialog, "dialogText").text, "Агент занят")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !flow.alertDialog.visible)
        }

        function test_nothingToSend_data() {
            return [{ tag: "empty", paths: [] }, { tag: "missing", paths: undefined }, { tag: "null", paths: null }]
        }
        function test_nothingToSend(data) {
            startAgent({})
            const flow = makeFlow().flow
            flow.importFiles(data.paths)
            verify(!flow.busy)
            compare(barrier(), [])
        }

        function test_secondImportWhileBusySendsNothing() {
            startAgent({ commands: { "edit.importForti": { ok: { created: [] }, delayMs: 300 } } })
            const flow = makeFlow().flow
            flow.importFiles(["/home/u/a.conf"])
            flow.importFiles(["/home/u/b.conf"])
            flow.open()
            verify(!flow.picker.active)
            tryVerify(() => !flow.busy)
            compare(AgentHarness.countOf("edit.importForti"), 1)
        }

        // Problems that come back after the asking pane is gone reach the next
        // flow: one made later shows them one turn after it is made, one that
        // lives already shows them at once.
        function test_lateProblemsReachTheNextFlow_data() {
            return [
                { tag: "later flow, problems", later: true, rule: { ok: { created: [{ kind: "profile", id: root.idA }], problems: ["b.conf: нет шлюза"] } },
                  title: "Часть файлов не принята", text: "b.conf: нет шлюза" },
                { tag: "later flow, failure", later: true, rule: { error: { code: "x", message: "Агент занят" } },
                  title: "Импорт не выполнен", text: "Агент занят" },
                { tag: "live flow, problems", later: false, rule: { ok: { problems: ["a.conf: пусто"] } },
                  title: "Файлы не приняты", text: "a.conf: пусто" },
            ]
        }
        function test_lateProblemsReachTheNextFlow(data) {
            const rule = JSON.parse(JSON.stringify(data.rule))
            rule.delayMs = 200
            startAgent({ commands: { "edit.importForti": rule } })
            const first = flowMaker.createObject(root)
            wait(0)
            const live = data.later ? null : makeFlow()
            first.importFiles(["/home/u/a.conf", "/home/u/b.conf"])
            first.destroy()
            tryVerify(() => !first || first.busy === undefined)
            compare(barrier(), ["edit.importForti"])
            if (live) {
                tryVerify(() => live.flow.alertDialog.opened, 5000)
                compare(findChild(live.flow.alertDialog, "dialogTitle").text, data.title)
                compare(findChild(live.flow.alertDialog, "dialogText").text, data.text)
                compare(live.spy.count, 0)  // another pane's forms are not selected here
                verify(!Late.pending("forti"))
                live.flow.alertDialog.close()
                return
            }
            tryVerify(() => Late.pending("forti"), 5000)
            const next = createTemporaryObject(flowMaker, root)
            verify(!next.alertDialog.visible)
            tryVerify(() => next.alertDialog.opened)
            compare(findChild(next.alertDialog, "dialogTitle").text, data.title)
            compare(findChild(next.alertDialog, "dialogText").text, data.text)
            verify(!Late.pending("forti"))
            next.alertDialog.close()
        }

        // A lost agent link is never handed on to the next flow.
        function test_lostLinkAfterTheFlowIsGoneIsNotHandedOn() {
            startAgent({ commands: { "edit.importForti": { silent: true } } })
            const first = flowMaker.createObject(root)
            first.importFiles(["/home/u/a.conf"])
            compare(barrier(), ["edit.importForti"])
            first.destroy()
            tryVerify(() => !first || first.busy === undefined)
            AgentHarness.stop()
            verify(!Late.pending("forti"))
        }

        function test_openFilesByKeyboard() {
            startAgent({ commands: { "edit.importForti": { ok: { created: [{ kind: "profile", id: root.idA }] } } } })
            const made = makeFlow()
            const flow = made.flow
            flow.open()
            tryVerify(() => flow.picker.active)
            usePrompt(flow.picker)
            for (const c of "/home/u/a.conf")
                keyClick(c)
            compare(flow.picker.prompt.multiField.text, "/home/u/a.conf")
            keyClick(Qt.Key_Tab)  // "Отмена"
            keyClick(Qt.Key_Tab)  // "Импортировать"
            keyClick(Qt.Key_Return)
            tryCompare(made.spy, "count", 1)
            compare(AgentHarness.argsOf("edit.importForti"), [{ paths: ["/home/u/a.conf"] }])
        }
    }
}
