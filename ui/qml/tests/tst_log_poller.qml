import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root

    Component {
        id: pollerComponent
        LogPoller { command: "logs.connection"; args: ({ id: "AB" }); interval: 200 }
    }
    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        name: "LogPoller"
        when: windowShown

        function startAgent(script) {
            AgentHarness.start(script)
            tryVerify(() => Agent.connected, 5000)
        }
        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setAutoRestart(true)
        }
        function reads(command) { return AgentHarness.argsOf(command || "logs.connection") }
        function probes(command) { return reads(command).filter(a => a.limit === 1).length }
        function fullReads(command) { return reads(command).filter(a => a.limit !== 1) }

        function test_firstShowingReadsInFullWithoutAProbe() {
            startAgent({ logs: { lines: 5 } })
            const poller = createTemporaryObject(pollerComponent, root, { active: true })
            tryCompare(poller, "loaded", true, 3000)
            compare(reads().length, 1)
            compare(reads()[0].limit, 2000)
            compare(reads()[0].id, "AB")
            compare(poller.result.lines.length, 5)
            compare(poller.signature, "connection:5")
        }

        // A poller that keeps its replies' lines hands them on as the link
        // read them, in an object that holds them, and reads as any other.
        function test_keptLinesStayInAnObjectThatHoldsThem() {
            startAgent({ logs: { lines: 5 } })
            const poller = createTemporaryObject(pollerComponent, root, { active: true, keep: "lines" })
            tryCompare(poller, "loaded", true, 3000)
            verify(!Array.isArray(poller.result.lines))
            compare(poller.result.lines.length, 5)
            compare(poller.result.lines.toArray()[4].text, "строка 4")
            compare(poller.result.signature, "connection:5")
            tryVerify(() => probes() >= 2, 3000)
            compare(fullReads().length, 1)
            Agent.call("fake.logs.add", { log: "connection", count: 2 })
            tryCompare(poller, "fullReads", 2, 3000)
            compare(poller.result.lines.length, 7)
        }

        function test_equalSignatureReadsNothingMoreAChangedOneReadsOnce() {
            startAgent({ logs: { lines: 5 } })
            const poller = createTemporaryObject(pollerComponent, root, { active: true })
            tryCompare(poller, "fullReads", 1, 3000)
            tryVerify(() => probes() >= 3, 3000)
            compare(fullReads().length, 1)
            Agent.call("fake.logs.add", { log: "connection", count: 2 })
            tryCompare(poller, "fullReads", 2, 3000)
            const probesThen = probes()
            tryVerify(() => probes() >= probesThen + 2, 3000)
            compare(poller.fullReads, 2)
            compare(poller.result.lines.length, 7)
        }

        function test_agentWithoutSignatureReadsAtEveryPoll() {
            startAgent({ logs: { lines: 2, noSignature: true } })
            const poller = createTemporaryObject(pollerComponent, root, { active: true })
            tryVerify(() => poller.fullReads >= 3, 3000)
            verify(probes() >= 2)
        }

        function test_sentArguments_data() {
            return [
                { tag: "limit 0 goes as 1", props: { limit: 0 }, limit: 1, clearedAt: undefined },
                { tag: "limit 20000 goes as 10000", props: { limit: 20000 }, limit: 10000, clearedAt: undefined },
                { tag: "clearedAt 0 is not sent", props: { clearedAt: 0 }, limit: 2000, clearedAt: undefined },
                { tag: "positive clearedAt is sent", props: { clearedAt: 1767000003 }, limit: 2000, clearedAt: 1767000003 },
            ]
        }
        function test_sentArguments(data) {
            startAgent({ logs: { lines: 5 } })
            const props = Object.assign({ active: true }, data.props)
            const poller = createTemporaryObject(pollerComponent, root, props)
            tryCompare(poller, "loaded", true, 3000)
            const sent = reads()[0]
            compare(sent.limit, data.limit)
            compare(sent.clearedAt, data.clearedAt)
            compare(sent.id, "AB")
        }

        function test_nothingIsSentWhileInactiveDisabledOrUnlinked_data() {
            return [
                { tag: "inactive", props: { active: false } },
                { tag: "disabled", props: { active: true, enabled: false } },
            ]
        }
        function test_nothingIsSentWhileInactiveDisabledOrUnlinked(data) {
            startAgent({ logs: { lines: 5 } })
            const poller = createTemporaryObject(pollerComponent, root, data.props)
            poller.refresh()
            wait(500)
            compare(reads().length, 0)
            verify(!poller.loaded)
        }

        function test_replyAfterAParameterChangeIsDropped() {
            startAgent({ logs: { lines: 5 }, commands: { "logs.connection": { sequence: [
                { ok: { lines: [{ time: 1, text: "старое" }], signature: "a" }, delayMs: 1500 },
                { ok: { lines: [{ time: 2, text: "новое" }], signature: "b" } }] } } })
            const poller = createTemporaryObject(pollerComponent, root, { active: true, probeFirst: false })
            const updated = createTemporaryObject(spyComponent, root, { target: poller, signalName: "updated" })
            tryCompare(poller, "busy", true, 3000)
            // Two changes in one pass make one read, with both.
            poller.args = { id: "CD", failuresOnly: true }
            poller.clearedAt = 5
            tryCompare(poller, "loaded", true, 6000)
            tryCompare(poller, "busy", false, 6000)
            compare(updated.count, 1)
            compare(poller.result.lines[0].text, "новое")
            compare(reads().length, 2)
            compare(reads()[1].id, "CD")
            compare(reads()[1].clearedAt, 5)
        }

        function test_failureKeepsDataAndTheNextPollReadsInFull() {
            startAgent({ commands: { "logs.connection": { sequence: [
                { ok: { lines: [{ time: 1, text: "x" }], signature: "s" } },
                { error: { code: "busy", message: "Агент занят" } },
                { ok: { lines: [{ time: 1, text: "x" }], signature: "s" } }] } } })
            const poller = createTemporaryObject(pollerComponent, root, { active: true })
            const failed = createTemporaryObject(spyComponent, root, { target: poller, signalName: "failed" })
            tryCompare(poller, "fullReads", 1, 3000)
            tryCompare(failed, "count", 1, 3000)
            compare(failed.signalArguments[0][0], "busy")
            compare(poller.error, "Агент занят")
            compare(poller.errorCode, "busy")
            verify(poller.loaded)
            // The failed probe emptied the signature: the next poll reads in full.
            tryCompare(poller, "fullReads", 2, 3000)
            compare(poller.error, "")
            compare(poller.errorCode, "")
            compare(failed.count, 1)
        }

        function test_resetForgetsAtOnceAndReadsAgain() {
            startAgent({ logs: { lines: 3 } })
            const poller = createTemporaryObject(pollerComponent, root, { active: true })
            tryCompare(poller, "loaded", true, 3000)
            poller.reset()
            verify(!poller.loaded)
            compare(poller.result, null)
            tryCompare(poller, "loaded", true, 3000)
            compare(fullReads().length, 2)
        }

        function test_linkComingBackReadsInFull() {
            startAgent({ logs: { lines: 3 } })
            const poller = createTemporaryObject(pollerComponent, root, { active: true, interval: 60000 })
            tryCompare(poller, "fullReads", 1, 3000)
            Agent.call("fake.exit", { code: 1 })
            tryVerify(() => !Agent.connected, 5000)
            tryVerify(() => Agent.connected, 10000)
            tryCompare(poller, "fullReads", 2, 5000)
        }

        function test_replyAfterThePollerIsGoneIsIgnored() {
            startAgent({ commands: { "logs.connection": { ok: { lines: [] }, delayMs: 300 } } })
            const poller = pollerComponent.createObject(root, { active: true })
            tryVerify(() => reads().length === 1, 3000)
            poller.destroy()
            wait(600)
            verify(Agent.connected)
        }
    }
}
