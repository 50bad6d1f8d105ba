import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root

    readonly property var agentWatchdog: ({ periodSeconds: 30, pingPeriodSeconds: 10, recoveryAction: "soft",
                                            showPing: true, checks: { ping: true, authFailure: true }, extra: "kept" })

    Component { id: storeComponent; WatchdogStore { settleMs: 400 } }

    TestCase {
        name: "WatchdogStore"
        when: windowShown

        function startAgent(script) {
            const full = Object.assign({ state: { configuration: { watchdog: root.agentWatchdog } } }, script)
            AgentHarness.start(full)
            tryVerify(() => Agent.connected && Agent.hasState, 5000)
        }
        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setAutoRestart(true)
        }
        function sent() { return AgentHarness.argsOf("settings.watchdog").map(a => a.settings) }

        function test_twoQuickEditsSendTwoWholeObjects() {
            startAgent({ watchdog: { answerDelayMs: 150, stateDelayMs: 50 } })
            const store = createTemporaryObject(storeComponent, root)
            verify(store.apply({ periodSeconds: 60 }))
            verify(store.apply({ showPing: false }))
            compare(store.settings.periodSeconds, 60)
            compare(store.settings.showPing, false)
            tryVerify(() => sent().length === 2, 3000)
            const [first, second] = sent()
            compare(first.periodSeconds, 60)
            compare(first.showPing, true)
            compare(second.periodSeconds, 60)
            compare(second.showPing, false)
            for (const s of [first, second]) {
                compare(s.checks.authFailure, true)
                compare(s.checks.ping, true)
                compare(s.recoveryAction, "soft")
                compare(s.extra, "kept")
            }
            // The state event of the first edit does not bring back the old switch.
            tryCompare(store, "inflight", 0, 3000)
            compare(store.settings.showPing, false)
            tryCompare(store, "local", null, 3000)
            compare(store.settings.showPing, false)
            compare(store.settings.periodSeconds, 60)
        }

        function test_authFailureAlwaysGoesOn() {
            startAgent({ state: { configuration: { watchdog: { checks: { authFailure: false } } } },
                         watchdog: {} })
            const store = createTemporaryObject(storeComponent, root)
            verify(store.setCheck("authFailure", false))
            verify(store.apply({}))
            tryVerify(() => sent().length === 2, 3000)
            for (const s of sent())
                compare(s.checks.authFailure, true)
        }

        function test_narrowedPeriodShowsOnceSettled() {
            startAgent({ watchdog: { stateDelayMs: 50 } })
            const store = createTemporaryObject(storeComponent, root)
            store.apply({ periodSeconds: 400 })
            compare(store.settings.periodSeconds, 400)
            tryCompare(store, "inflight", 0, 3000)
            tryVerify(() => Agent.configuration.watchdog.periodSeconds === 300, 3000)
            // The narrowed state does not drop the copy at once...
            compare(store.settings.periodSeconds, 400)
            // ...but settleMs after the answer the agent's value shows.
            tryVerify(() => store.settings.periodSeconds === 300, 3000)
            compare(store.local, null)
        }

        function test_refusedChangeShowsTheAgentsValue() {
            startAgent({ watchdog: { refuse: true } })
            const store = createTemporaryObject(storeComponent, root)
            store.apply({ recoveryAction: "hard" })
            compare(store.settings.recoveryAction, "hard")
            tryVerify(() => store.settings.recoveryAction === "soft", 3000)
            compare(store.error, "")
        }

        function test_failedCommand_data() {
            return [
                { tag: "agent error", error: { code: "invalid", message: "Недопустимое значение" } },
                { tag: "no link", error: { code: "noConnection", message: "Нет связи с агентом" } },
            ]
        }
        function test_failedCommand(data) {
            startAgent({ commands: { "settings.watchdog": { error: data.error } } })
            const store = createTemporaryObject(storeComponent, root)
            store.apply({ periodSeconds: 90 })
            tryCompare(store, "error", data.error.message, 3000)
            compare(store.local, null)
            compare(store.settings.periodSeconds, 30)
            store.dismissError()
            compare(store.error, "")
        }

        function test_nothingIsSentWithoutState() {
            AgentHarness.stop()
            const store = createTemporaryObject(storeComponent, root)
            verify(!store.available)
            verify(!store.apply({ periodSeconds: 60 }))
            compare(store.local, null)
            compare(store.error, "")
        }

        function test_same_data() {
            return [
                { tag: "equal", a: { periodSeconds: 5, checks: { x: true } }, b: { periodSeconds: 5, checks: { x: true } }, same: true },
                { tag: "missing checks equal empty", a: { periodSeconds: 5 }, b: { periodSeconds: 5, checks: {} }, same: true },
                { tag: "check on one side only", a: { checks: { x: false } }, b: {}, same: false },
                { tag: "period differs", a: { periodSeconds: 5 }, b: { periodSeconds: 6 }, same: false },
                { tag: "text and number differ", a: { periodSeconds: 5 }, b: { periodSeconds: "5" }, same: false },
                { tag: "missing side", a: null, b: {}, same: false },
            ]
        }
        function test_same(data) {
            const store = createTemporaryObject(storeComponent, root)
            compare(store.same(data.a, data.b), data.same)
        }
    }
}
