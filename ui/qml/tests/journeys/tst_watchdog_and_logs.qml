import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// Watchdog and logs: a check period and a check changed in "Регламент"
// reach the service's configuration; the watchdog log and the connection's
// log show the lines the service wrote in the lab.
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "WatchdogAndLogs"
        host: root
        journeyName: "watchdog-and-logs"

        function cleanup() { closeWindow() }

        function test_watchdogSettingsReachTheServiceAndTheLogsShowItsLines() {
            openWindow("ru", true)
            const id = labInternal
            waitFor(() => row(id) !== null, 30000, "the lab's connection in the list")
            click(row(id))
            clickItem("headerSwitch")
            waitFor(() => row(id).tone === "good", 90000, () => "connected: " + row(id).subtitle)

            // "Проверить маршрут" leaves its line in the watchdog's log.
            clickItem("probeButton")
            shown("probeReport")
            clickItem("doneButton")

            // "Регламент": the period one step longer, the tunnel traffic
            // check switched over.
            clickItem("tab_watchdog")
            const watchdog = pane("watchdog")
            tryVerify(() => watchdog.catalog.loaded, 30000)
            const period = shown("periodCombo")
            const before = period.displayText
            click(period)
            keyClick(Qt.Key_Escape)
            keyClick(Qt.Key_Down)
            tryVerify(() => period.displayText !== before, 10000, period.displayText)
            const traffic = findChild(shown("generalCheck_tunnelTraffic"), "checkSwitch")
            const wasOn = traffic.checked
            verify(traffic.enabled, "the check can be switched")
            // The switch by the keyboard: focused, then Space.
            traffic.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            waitFor(() => traffic.checked !== wasOn, 10000, "the check switched over")
            picture("watchdog-settings")
            let saved = null
            waitFor(() => {
                saved = JourneyHarness.profilesFile().watchdog
                return saved !== undefined && saved.checks !== undefined && saved.checks.tunnelTraffic === !wasOn
                    && String(period.displayText).indexOf(String(saved.periodSeconds)) === 0
            }, 30000, () => period.displayText + " " + JSON.stringify(JourneyHarness.profilesFile().watchdog))
            // The service keeps the same settings in its copy.
            tryVerify(() => {
                const state = JourneyHarness.serviceStateText()
                return state.indexOf("\"periodSeconds\":" + saved.periodSeconds) >= 0
                    || state.indexOf("\"periodSeconds\": " + saved.periodSeconds) >= 0
            }, 30000, "the service's copy has the period " + saved.periodSeconds)

            // The logs: the watchdog's and the connection's, as the service
            // wrote them.
            clickItem("tab_logs")
            const logs = pane("logs")
            clickItem("viewSegment_watchdog")
            const table = shown("watchdogTable")
            waitFor(() => JSON.stringify(shownTexts(table)).indexOf("Лаб-офис") >= 0
                          && JSON.stringify(shownTexts(table)).indexOf("Проверить маршрут") >= 0, 60000,
                    () => "the watchdog's lines: " + JSON.stringify(shownTexts(table)))
            picture("watchdog-log")
            clickItem("viewSegment_connections")
            const view = shown("connectionLogView")
            waitFor(() => /Tunnel is up and running|Пелорин: /.test(JSON.stringify(shownTexts(view))), 60000,
                    () => "the connection's lines: " + JSON.stringify(shownTexts(view)))
            picture("connection-log")
        }
    }
}
