import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "../panes"
import "../settings/lateResults.js" as Late

Item {
    id: root
    width: 1000
    height: 900

    function prefsState(tearDown, app, marker) {
        const state = { link: { kind: "ready" }, configuration: { tearDownOnQuit: tearDown },
                        app: app || {} }
        if (marker !== undefined)
            state.marker = marker
        return state
    }

    Component {
        id: paneComponent
        PreferencesPane { width: 900; height: 850 }
    }

    TestCase {
        name: "PreferencesPane"
        when: windowShown

        function init() {
            Late.reset()
            Late.setHoldMs(300000)
        }
        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setLanguage("ru")
        }

        function start(state, commands, capabilities) {
            AgentHarness.start({ state: state, commands: commands || {},
                                 hello: { capabilities: capabilities || ["sync", "launchAtLogin"] } })
            tryVerify(() => Agent.connected && Agent.hasState, 5000)
        }
        function makePane(properties) {
            const pane = createTemporaryObject(paneComponent, root, properties || {})
            waitForRendering(pane)
            return pane
        }

        function test_beforeTheAgentAnswers() {
            AgentHarness.start({ helloSilent: true })
            const pane = makePane()
            compare(findChild(pane, "versionValue").text, App.version)
            verify(!pane.tearDown.toggle.checked)
            verify(!pane.tearDown.toggle.enabled)
            verify(!pane.autostart.toggle.enabled)
            verify(!pane.autostartSupported)
            verify(!pane.autostart.visible)
        }

        function test_versionOfTheAgent() {
            start(root.prefsState(false, { version: "2.4.1" }))
            const pane = makePane()
            compare(findChild(pane, "versionValue").text, "2.4.1")
            compare(findChild(pane, "versionValue").Accessible.name, "Версия: 2.4.1")
        }

        function test_startAtLoginRow_data() {
            return [
                { tag: "capability, nothing in the state", capabilities: ["launchAtLogin"], app: {}, shown: true },
                { tag: "capability, state says false", capabilities: ["launchAtLogin"],
                  app: { launchAtLoginSupported: false }, shown: false },
                { tag: "no launchAtLogin capability", capabilities: ["sync"],
                  app: { launchAtLoginSupported: true }, shown: false },
                { tag: "no capabilities, state says true", capabilities: [],
                  app: { launchAtLoginSupported: true }, shown: true },
                { tag: "no capabilities, nothing in the state", capabilities: [], app: {}, shown: false },
            ]
        }
        function test_startAtLoginRow(data) {
            AgentHarness.start({ state: root.prefsState(false, data.app), hello: { capabilities: data.capabilities } })
            tryVerify(() => Agent.connected && Agent.hasState, 5000)
            const pane = makePane()
            compare(pane.autostartSupported, data.shown)
            compare(pane.autostart.visible, data.shown)
        }

        function test_unconfirmedSwitchGoesBackSilently() {
            // The answer comes a moment after the key, so the switch's own
            // answer to the key shows first.
            start(root.prefsState(false), { "settings.tearDownOnQuit": { ok: {}, delayMs: 300 } })
            const pane = makePane()
            const row = pane.tearDown
            compare(row._settleTimer.interval, 1500)
            row.settleMs = 50
            row.toggle.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            verify(row.busy)
            verify(row.toggle.checked)
            verify(!row.toggle.enabled)
            tryVerify(() => !row.busy, 5000)
            compare(AgentHarness.argsOf("settings.tearDownOnQuit")[0].on, true)
            tryVerify(() => row.pendingValue === undefined, 3000)
            verify(!row.toggle.checked)
            verify(!row.error.shown)
        }

        function test_confirmedSwitchStaysOn() {
            start(root.prefsState(false), { "settings.tearDownOnQuit": { ok: {} } })
            const pane = makePane()
            const row = pane.tearDown
            row.settleMs = 60000
            row.change(true)
            tryVerify(() => !row.busy, 5000)
            verify(row._settleTimer.running)
            verify(row.toggle.checked)
            Agent.call("fake.state", { state: root.prefsState(true) })
            tryVerify(() => row.stateValue, 3000)
            compare(row.pendingValue, undefined)
            verify(row.toggle.checked)
        }

        function test_stateAlreadyThereEndsTheWait() {
            const app = { launchAtLoginSupported: true }
            start(root.prefsState(false, app), { "settings.launchAtLogin": { ok: {}, delayMs: 500 } })
            const pane = makePane()
            const row = pane.autostart
            row.settleMs = 60000
            row.change(true)
            // The state shows the change before the reply comes.
            Agent.call("fake.state", { state: root.prefsState(false, { launchAtLogin: true, launchAtLoginSupported: true }) })
            tryVerify(() => row.stateValue, 3000)
            verify(row.busy)
            compare(row.pendingValue, true)
            tryVerify(() => !row.busy, 5000)
            compare(row.pendingValue, undefined)
            verify(!row._settleTimer.running)
            verify(row.toggle.checked)
            compare(AgentHarness.argsOf("settings.launchAtLogin")[0].on, true)
        }

        function test_failedSwitchReturnsWithTheMessage() {
            // The refusal comes a moment after the key, so the switch's own
            // answer to the key shows first.
            start(root.prefsState(true), { "settings.tearDownOnQuit": { error: { code: "failed", message: "<b>Не записано</b>" },
                                                                        delayMs: 300 } })
            const pane = makePane()
            const row = pane.tearDown
            verify(row.toggle.checked)
            row.toggle.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            verify(!row.toggle.checked)
            tryVerify(() => !row.busy, 5000)
            verify(row.toggle.checked)
            compare(row.error.message, "<b>Не записано</b>")
            compare(findChild(row.error, "errorText").getText(0, 100), "<b>Не записано</b>")
            // The next flip clears the line.
            keyClick(Qt.Key_Return)
            verify(!row.error.shown)
            tryVerify(() => !row.busy, 5000)
            compare(AgentHarness.countOf("settings.tearDownOnQuit"), 2)
        }

        function test_failureAfterTheRowDiedReachesTheNextOne() {
            start(root.prefsState(false), { "settings.tearDownOnQuit": { error: { code: "failed", message: "Не записано" },
                                                                          delayMs: 100, state: root.prefsState(false, {}, "done") } })
            const first = createTemporaryObject(paneComponent, root)
            first.tearDown.change(true)
            first.destroy()
            tryVerify(() => Agent.state.marker === "done", 5000)
            const next = makePane()
            compare(next.tearDown.error.message, "Не записано")
            // The other row has its own scope.
            verify(!next.autostart.error.shown)
        }

        // A switch whose row is gone when the agent link breaks hands
        // nothing on: every screen shows a lost link anyway.
        function test_lostLinkAfterTheRowDiedIsNotHandedOn() {
            start(root.prefsState(false), { "settings.tearDownOnQuit": { silent: true } })
            let first = createTemporaryObject(paneComponent, root)
            first.tearDown.change(true)
            tryVerify(() => AgentHarness.countOf("settings.tearDownOnQuit") === 1, 5000)
            first.destroy()
            tryVerify(() => !first || first.tearDown === undefined, 5000)
            AgentHarness.stop()
            verify(!Late.pending("pref:settings.tearDownOnQuit"))
        }

        function test_refusedLicenceFolder() {
            start(root.prefsState(false))
            const asked = []
            let accept = false
            const pane = makePane({ openUrl: url => { asked.push(String(url)); return accept } })
            const button = findChild(pane, "licensesButton")
            compare(button.Accessible.name, "Открыть каталог с лицензиями открытых компонентов")
            button.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(asked, ["file:///usr/share/doc/pelorin/licenses"])
            compare(pane.licensesError.message,
                    "Не удалось открыть каталог с текстами лицензий: /usr/share/doc/pelorin/licenses")
            verify(pane.licensesError.visible)
            // The next click clears the line before it tries again.
            accept = true
            keyClick(Qt.Key_Space)
            compare(asked.length, 2)
            verify(!pane.licensesError.shown)
        }

        function test_defaultOpenerKeepsToTheLicenceFolder() {
            const pane = makePane()
            // Anything outside the folder is refused before the desktop is asked.
            verify(!pane.openUrl("file:///etc/passwd"))
            verify(!pane.openUrl("file:///usr/share/doc/pelorin/licenses/../../../../etc"))
        }

        function test_keyboardThroughThePane() {
            start(Object.assign(root.prefsState(false, { launchAtLoginSupported: true }),
                                { sync: { enabled: true, phase: "agreed", hasKey: true } }))
            const pane = makePane({ openUrl: url => true })
            const stops = [findChild(pane, "licensesButton"), pane.tearDown.toggle, pane.autostart.toggle,
                           pane.sync.toggle, pane.sync.nowButton, pane.sync.showCodeButton, pane.sync.deleteButton]
            stops[0].forceActiveFocus(Qt.TabFocusReason)
            for (let i = 1; i < stops.length; ++i) {
                keyClick(Qt.Key_Tab)
                verify(stops[i].activeFocus, "stop " + i)
            }
            // Each stop scrolled into view as it took the focus.
            const page = pane.page
            const bottom = stops[stops.length - 1].mapToItem(page, 0, 0).y
            verify(bottom >= 0 && bottom < page.height)
            // Switches work from the keyboard.
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            verify(pane.autostart.toggle.activeFocus)
            keyClick(Qt.Key_Space)
            tryVerify(() => AgentHarness.countOf("settings.launchAtLogin") === 1, 3000)
        }

        function test_englishTexts() {
            start(root.prefsState(false))
            verify(AgentHarness.setLanguage("en"))
            const pane = makePane({ openUrl: url => false })
            compare(pane.tearDown.label, "Turn connections off on quit")
            pane.openLicenses()
            compare(pane.licensesError.message,
                    "Could not open the folder with the license texts: /usr/share/doc/pelorin/licenses")
        }
    }
}
