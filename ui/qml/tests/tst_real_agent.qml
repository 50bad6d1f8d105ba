import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "qrc:/Pelorin/panes/logs/logSettings.js" as LogSettings

// The interface against the real pelorin-agent, its files in a private home
// and the lab's stand-in for the daemon behind it: the link, a connection's
// switch, status and probe, both logs and a watchdog setting.
Item {
    id: root
    width: 1000
    height: 900

    readonly property var office: ({ name: "Офис", host: "vpn.example.com", username: "ivan" })

    Component {
        id: switchComponent
        ConnectionSwitch {
            id: control
            x: 20
            y: 20
            isOn: Agent.row(connectionId).isOn === true
            Connections {
                target: Agent
                function onStateChanged() { control.isOn = Agent.row(control.connectionId).isOn === true }
            }
        }
    }
    Component {
        id: statusComponent
        InternalStatusView { width: 700; height: 650 }
    }
    Component {
        id: probeComponent
        RouteProbeDialog {}
    }
    Component {
        id: logsComponent
        LogsPane { width: 900; height: 600 }
    }
    Component {
        id: watchdogComponent
        WatchdogPane { width: 900; height: 850 }
    }
    // Counts the link's quits (a SignalSpy on the singleton outlives its test).
    Component {
        id: quitWatch
        Connections {
            target: Agent
            property int finished: 0
            function onQuitFinished() { ++finished }
        }
    }

    TestCase {
        name: "RealAgent"
        when: windowShown

        // Starts the agent over a home holding these connections and waits
        // for its first state; returns the connections' ids.
        function startAgent(profiles) {
            verify(RealAgentHarness.start({ profiles: profiles || [] }))
            tryVerify(() => Agent.linkReady && Agent.hasState, 30000, "the agent's first state")
            return RealAgentHarness.profileIds()
        }
        function requestsNamed(name) {
            return RealAgentHarness.daemonRequests().filter(r => r.name === name)
        }
        function value(item, name) {
            return findChild(findChild(item, name), "value").text
        }
        function cleanup() {
            RealAgentHarness.stop()
            LogSettings.remove("logs/view")
        }

        function test_helloStateAndQuit_data() {
            return [
                { tag: "connections kept", tearDownOnQuit: false, disableAll: 0 },
                { tag: "connections off on quit", tearDownOnQuit: true, disableAll: 1 },
            ]
        }
        function test_helloStateAndQuit(data) {
            verify(RealAgentHarness.start({ profiles: [root.office], tearDownOnQuit: data.tearDownOnQuit }))
            tryVerify(() => Agent.linkReady && Agent.hasState, 30000, "the agent's first state")
            const id = RealAgentHarness.profileIds()[0]
            compare(Agent.status, "ready")
            compare(Agent.platform, "linux")
            verify(Agent.capabilities.indexOf("edit") >= 0, Agent.capabilities)
            compare(Agent.link.kind, "ready")
            compare(Agent.row(id).title, "Офис")
            compare(Agent.profile(id).host, "vpn.example.com")
            compare(Agent.configuration.tearDownOnQuit, data.tearDownOnQuit)
            verify(RealAgentHarness.daemonRequestNames().indexOf("hello") >= 0)

            const quit = createTemporaryObject(quitWatch, root)
            Agent.quitApp()
            tryCompare(quit, "finished", 1, 30000)
            // The agent ends on its own with code 0 and nobody starts it
            // again; on its way out it turned the connections off only when
            // the user asked for that.
            tryVerify(() => RealAgentHarness.lastExit() === "Агент завершился (код 0)", 30000,
                      RealAgentHarness.lastExit())
            compare(Agent.status, "stopped")
            verify(!Agent.hasState)
            compare(RealAgentHarness.daemonRequestNames().filter(n => n === "disableAll").length, data.disableAll)
        }

        function test_switchSessionAndProbe() {
            const id = startAgent([root.office])[0]
            const control = createTemporaryObject(switchComponent, root, { connectionId: id })
            verify(control.enabled)
            verify(!control.isOn)
            mouseClick(control)
            tryVerify(() => requestsNamed("setEnabled").length === 1, 30000, "the switch reached the daemon")
            // The daemon's protocol carries the id and the switch unlabelled.
            compare(requestsNamed("setEnabled")[0].args, { _0: id, _1: true })

            // The daemon brings the session up; the status view shows its
            // state, interface, address and gateway.
            const now = Date.now() / 1000
            verify(RealAgentHarness.setSessions([{
                id: id, kind: "internal", enabled: true, status: "connected", ping: { hidden: {} },
                attempts: 0, warnings: [], domains: [], connectedSince: now - 120, interface: "ppp0",
                tunnelAddress: "10.212.134.5", serverAddress: "203.0.113.9" }]))
            const view = createTemporaryObject(statusComponent, root, { connectionId: id })
            tryCompare(view, "status", "connected", 30000)
            verify(view.isActive)
            compare(value(view, "tunnelRow_state"), "Подключено")
            compare(value(view, "tunnelRow_interface"), "ppp0")
            compare(value(view, "tunnelRow_address"), "10.212.134.5")
            compare(value(view, "gatewayRow"), "203.0.113.9")
            tryVerify(() => control.isOn && !control.pendingNow, 30000)

            // A probe goes through the agent to the daemon, and its report back.
            verify(RealAgentHarness.setProbeReport({
                profileID: id, summary: "Маршруты в порядке", foreignFullTunnel: [],
                lines: [{ label: "Сервер", address: "198.51.100.2", interface: "eth0", gateway: "192.0.2.1",
                          expected: "мимо туннеля", verdict: "ok", note: "" }] }))
            const sheet = createTemporaryObject(probeComponent, root, { connectionId: id, title: "Офис" })
            sheet.open()
            tryVerify(() => sheet.probeResult !== null, 30000)
            verify(sheet.hasReport, JSON.stringify(sheet.probeResult))
            compare(findChild(sheet.contentItem, "probeSummary").text, "Маршруты в порядке")
            compare(sheet.report.lines[0].address, "198.51.100.2")
            compare(requestsNamed("probe").map(r => r.args._0), [id])

            keyClick(Qt.Key_Escape)
            tryVerify(() => !sheet.visible)

            // Switched off by keyboard (the status view now lies over the
            // switch), the daemon hears it too.
            verify(control.isOn)
            control.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            tryVerify(() => requestsNamed("setEnabled").length === 2, 30000)
            compare(requestsNamed("setEnabled")[1].args, { _0: id, _1: false })
        }

        function test_bothLogsReadTheAgentsFiles() {
            const id = startAgent([root.office])[0]
            const start = Math.floor(Date.now() / 1000) - 600
            const records = []
            for (let i = 0; i < 3; ++i) {
                records.push({ time: start + i, ok: i !== 1, profileID: id, profileName: "Офис",
                               check: "Процесс openfortivpn", result: "итог " + i, action: "—" })
            }
            verify(RealAgentHarness.writeWatchdogLog(records))
            verify(RealAgentHarness.writeConnectionLog(id, [
                { time: start, text: "туннель поднят" },
                { time: start + 1, text: "Пелорин: маршруты <b>заданы</b>" }]))

            const pane = createTemporaryObject(logsComponent, root)
            compare(pane.view, "watchdog")
            const watchdog = pane.content.item
            tryCompare(watchdog.recordModel, "count", 3, 30000)
            const rows = () => {
                const out = []
                for (let i = 0; i < watchdog.recordModel.count; ++i) {
                    const r = watchdog.recordModel.get(i)
                    out.push([r.result, r.ok, r.ts - start, r.name, r.check].join("|"))
                }
                return out.sort()
            }
            compare(rows(), ["итог 0|true|0|Офис|Процесс openfortivpn", "итог 1|false|1|Офис|Процесс openfortivpn",
                             "итог 2|true|2|Офис|Процесс openfortivpn"])
            // "Только сбои": the agent filters its file.
            watchdog.failuresOnly = true
            tryCompare(watchdog.recordModel, "count", 1, 30000)
            compare(rows(), ["итог 1|false|1|Офис|Процесс openfortivpn"])

            pane.setView("connections")
            const browser = pane.content.item
            tryCompare(browser, "currentId", id, 30000)
            const log = browser.logView
            tryCompare(log.view, "count", 2, 30000)
            const text = log.view.plainText()
            verify(text.indexOf("туннель поднят") >= 0, text)
            verify(text.indexOf("Пелорин: маршруты <b>заданы</b>") >= 0, text)
            compare(log.filePath, RealAgentHarness.logDirectory() + "/connection-" + id + ".log")
        }

        function test_watchdogSettingOutlivesARestart() {
            startAgent([root.office])
            let pane = createTemporaryObject(watchdogComponent, root)
            tryVerify(() => pane.catalog.loaded, 30000)
            const period = findChild(pane, "periodCombo")
            compare(period.displayText, "15 с")
            verify(findChild(pane, "showPingSwitch").checked)

            period.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Down)
            compare(period.displayText, "20 с")
            const showPing = findChild(pane, "showPingSwitch")
            showPing.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            tryVerify(() => {
                const saved = RealAgentHarness.profilesFile().watchdog
                return saved !== undefined && saved.periodSeconds === 20 && saved.showPing === false
            }, 30000, "the agent kept both settings")

            // A new agent reads them back from its files.
            pane.destroy()
            const hellos = RealAgentHarness.daemonRequestNames().filter(n => n === "hello").length
            RealAgentHarness.restart()
            tryVerify(() => Agent.linkReady && Agent.hasState
                      && RealAgentHarness.daemonRequestNames().filter(n => n === "hello").length > hellos,
                      30000, "a second agent")
            compare(Agent.configuration.watchdog.periodSeconds, 20)
            compare(Agent.configuration.watchdog.showPing, false)
            pane = createTemporaryObject(watchdogComponent, root)
            tryVerify(() => pane.catalog.loaded, 30000)
            compare(findChild(pane, "periodCombo").displayText, "20 с")
            verify(!findChild(pane, "showPingSwitch").checked)
        }
    }
}
