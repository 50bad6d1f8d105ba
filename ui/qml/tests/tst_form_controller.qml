import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root

    readonly property string savedId: "A1B2C3D4-0000-4000-8000-000000000001"
    readonly property var editing: ({
        templates: { profile: { profile: { name: "", host: "", port: 443 }, password: "" } },
        saved: { "A1B2C3D4-0000-4000-8000-000000000001":
                 { profile: { id: savedId, name: "Офис", host: "GW.example.org", port: 443, viaExit: true }, password: "x" } },
        normalise: { "profile.host": "gw.example.org" },
    })

    Component {
        id: controllerComponent
        FormController { kind: "profile" }
    }
    SignalSpy { id: closedSpy; signalName: "closed" }
    SignalSpy { id: savedSpy; signalName: "saved" }

    TestCase {
        name: "FormController"

        function cleanup() {
            AgentHarness.setCommandTimeout("edit.update", 90000)
            AgentHarness.setCommandTimeout("edit.open", 180000)
        }
        function startWith(commands) {
            AgentHarness.setTimings(1500, 6000)
            AgentHarness.start({ state: { link: { kind: "ready" }, edits: [] }, editing: root.editing,
                                 commands: commands || {} })
            tryVerify(() => Agent.hasState, 5000)
        }
        function openSaved(extra) {
            const c = createTemporaryObject(controllerComponent, root, extra || {})
            c.targetId = root.savedId.toLowerCase()
            c.open()
            tryVerify(() => c.loaded, 3000)
            return c
        }
        function editCommands() {
            return AgentHarness.commands().filter(c => c.startsWith("edit."))
        }
        function cleanupTestCase() { AgentHarness.stop() }

        function test_issueMatching() {
            const c = createTemporaryObject(controllerComponent, root)
            c.issues = [{ field: "address:3", message: "a3" }, { field: "addresses", message: "all" },
                        { field: "address", message: "one" }, { field: "addressx", message: "no" },
                        { field: "domains", message: "d" }]
            compare(c.issuesFor("address"), ["a3", "all", "one"])
            compare(c.issuesFor("address:3"), ["a3"])
            compare(c.issuesDetailed("address").map(i => i.index), [3, -1, -1])
            compare(c.issuesFor("domain"), ["d"])
            verify(!c.hasIssue("name"))
        }

        function test_readingAndWritingBeforeLoad() {
            const c = createTemporaryObject(controllerComponent, root)
            c.setField("profile.name", "x")
            compare(c.value("profile.name"), undefined)
            compare(c.textValue("profile.port"), "")
            let answer = null
            c.save((ok, error) => { answer = [ok, error.message] })
            compare(answer, [false, "Форма ещё не открыта"])
        }

        function test_typingDuringASave() {
            startWith({ "edit.save": { delayMs: 400 } })
            const c = openSaved()
            compare(c.targetId.toUpperCase(), root.savedId)
            savedSpy.target = c
            savedSpy.clear()
            c.setField("profile.port", 444)
            let answers = []
            c.save(ok => answers.push(ok))
            verify(c.saving)
            // A second save while one runs answers at once.
            let busy = null
            c.save((ok, error) => { busy = [ok, error.message] })
            compare(busy, [false, "Сохранение уже идёт"])
            c.setField("profile.name", "Офис 2")
            tryCompare(savedSpy, "count", 1, 3000)
            compare(answers, [true])
            verify(!c.justSaved)
            verify(c.dirty)
            compare(c.value("profile.name"), "Офис 2")
            compare(c.value("profile.host"), "gw.example.org")
            tryVerify(() => !c.hasUnsentEdits && editCommands().slice(-1)[0] === "edit.update", 3000)
            tryVerify(() => AgentHarness.argsOf("edit.update").slice(-1)[0].profile.profile.name === "Офис 2", 3000)
            const last = AgentHarness.argsOf("edit.update").slice(-1)[0]
            compare(last.profile.profile.name, "Офис 2")
            compare(last.profile.profile.host, "gw.example.org")
        }

        function test_cleanSaveShowsTheMarkUntilAKeystroke() {
            startWith()
            const c = openSaved()
            compare(c.savedMarkDuration, 2500)
            c.savedMarkDuration = 300
            c.setField("profile.port", 445)
            c.flush()
            tryVerify(() => !c.hasUnsentEdits, 3000)
            c.save()
            tryVerify(() => c.justSaved, 3000)
            c.setField("profile.port", 446)
            verify(!c.justSaved)
            c.flush()
            tryVerify(() => !c.hasUnsentEdits, 3000)
            c.save()
            tryVerify(() => c.justSaved, 3000)
            tryVerify(() => !c.justSaved, 1000)
        }

        function test_forgetDuringNewRevertsIt() {
            startWith({ "edit.new": { delayMs: 300 } })
            const c = createTemporaryObject(controllerComponent, root)
            let called = false
            c.createNew(() => { called = true })
            c.forget()
            tryVerify(() => AgentHarness.countOf("edit.revert") === 1, 3000)
            verify(AgentHarness.argsOf("edit.revert")[0].target.id.length > 0)
            verify(!c.loaded)
            verify(!called)
        }

        function test_revertingANewFormCloses() {
            startWith()
            const c = createTemporaryObject(controllerComponent, root)
            closedSpy.target = c
            closedSpy.clear()
            c.createNew()
            tryVerify(() => c.loaded && c.isNew, 3000)
            c.revert()
            tryCompare(closedSpy, "count", 1, 3000)
            verify(!c.loaded)
            compare(JSON.stringify(c.form), "{}")
        }

        function test_agentRestartKeepsUnsentText() {
            startWith()
            const c = openSaved({ updateDelay: 5000 })
            c.setField("profile.name", "Набранное")
            Agent.call("fake.crash", {})
            tryVerify(() => c.lost, 3000)
            compare(c.value("profile.name"), "Набранное")
            tryVerify(() => !c.lost && !c.hasUnsentEdits, 5000)
            tryVerify(() => editCommands().slice(-2).join() === "edit.open,edit.update", 3000)
            compare(AgentHarness.argsOf("edit.update").slice(-1)[0].profile.profile.name, "Набранное")
            compare(c.value("profile.name"), "Набранное")
        }

        function test_agentRestartRecreatesANewForm() {
            startWith()
            const c = createTemporaryObject(controllerComponent, root, { autoOpen: true, updateDelay: 5000 })
            c.createNew()
            tryVerify(() => c.loaded, 3000)
            const firstId = c.targetId
            c.setField("profile.name", "Новое")
            Agent.call("fake.crash", {})
            tryVerify(() => c.lost, 3000)
            tryVerify(() => !c.lost && !c.hasUnsentEdits, 5000)
            verify(c.targetId !== firstId)
            compare(c.value("profile.id"), c.targetId)
            tryVerify(() => editCommands().slice(-2).join() === "edit.new,edit.update", 3000)
            compare(c.value("profile.name"), "Новое")
            // autoOpen did not open the new form over the typed text.
            wait(200)
            compare(editCommands().slice(-1)[0], "edit.update")
        }

        // An update the agent refused or never answered: the typing stays
        // and the next save sends it before saving.
        function test_failedUpdateStaysPendingAndSaveSendsItFirst_data() {
            return [
                { tag: "too large", rule: { error: { code: "tooLarge", message: "Слишком большой текст" }, errorTimes: 1 },
                  error: "Слишком большой текст" },
                { tag: "timed out", rule: { silentTimes: 1 }, error: "Агент не ответил на команду за 1 с" },
            ]
        }
        function test_failedUpdateStaysPendingAndSaveSendsItFirst(data) {
            startWith({ "edit.update": data.rule })
            AgentHarness.setCommandTimeout("edit.update", 1000)
            const c = openSaved()
            c.setField("profile.name", "Очень длинное")
            c.flush()
            tryCompare(c, "error", data.error, 5000)
            verify(c.dirty)
            verify(c.hasUnsentEdits)
            compare(c.value("profile.name"), "Очень длинное")
            // A state event does not take the agent's stale name.
            c.reload()
            tryVerify(() => !c.opening, 3000)
            compare(c.value("profile.name"), "Очень длинное")
            c.save()
            tryVerify(() => !c.saving && !c.dirty, 3000)
            const commands = editCommands()
            const saveAt = commands.lastIndexOf("edit.save")
            verify(commands.slice(0, saveAt).lastIndexOf("edit.update") > commands.lastIndexOf("edit.open"))
            compare(c.value("profile.name"), "Очень длинное")
            compare(AgentHarness.argsOf("edit.save").length, 1)
        }

        function test_secondOpenKeepsTheTyping() {
            startWith()
            const c = openSaved({ updateDelay: 5000 })
            c.setField("profile.name", "Печатаю")
            c.open()
            tryVerify(() => !c.opening, 3000)
            compare(c.value("profile.name"), "Печатаю")
            compare(c.value("profile.host"), "GW.example.org")
        }

        // A reopen that fails (a reload after trusting a certificate) keeps
        // the form and what was typed in it; the next open merges.
        function test_failedReopenKeepsTheTyping() {
            startWith({ "edit.open": { delayMs: 400 } })
            const c = openSaved({ updateDelay: 5000 })
            c.setField("profile.name", "Печатаю")
            AgentHarness.setCommandTimeout("edit.open", 100)
            c.reload()
            tryVerify(() => !c.opening, 3000)
            AgentHarness.setCommandTimeout("edit.open", 180000)
            verify(c.error !== "")
            verify(c.loaded)
            compare(c.value("profile.name"), "Печатаю")
            c.open()
            tryVerify(() => !c.opening && c.error === "", 5000)
            verify(c.loaded)
            compare(c.value("profile.name"), "Печатаю")
            compare(c.value("profile.host"), "GW.example.org")
            verify(c.dirty)
        }

        function test_mergeDropsKeysTheAgentDropped() {
            startWith()
            const c = openSaved({ updateDelay: 5000 })
            compare(c.value("profile.viaExit"), true)
            c.setField("profile.name", "Моё")
            c.adopt({ target: { kind: "profile", id: root.savedId },
                      profile: { profile: { id: root.savedId, name: "Агента", host: "h", port: 443 }, password: "x" } })
            compare(c.value("profile.viaExit"), undefined)
            compare(c.value("profile.name"), "Моё")
            compare(c.value("profile.host"), "h")
        }
    }
}
