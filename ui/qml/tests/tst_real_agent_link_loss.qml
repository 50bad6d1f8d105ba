import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// The window while the real pelorin-agent behind it ends unasked, by each
// signal, on each kind of card and tab: the window stays, says that the
// agent is out of reach, and shows the connections again once the
// interface has started the agent anew.
Item {
    id: root
    width: 900
    height: 700

    readonly property var office: ({ name: "Офис", host: "vpn.example.com", username: "ivan",
                                     addresses: ["10.20.0.0/16"], domains: ["corp.example.com", "wiki.example.com"] })
    readonly property var exit: ({ name: "Амстердам", countryCode: "NL", host: "203.0.113.20",
                                   serverPublicKey: "c2VydmVyS2V5c2VydmVyS2V5c2VydmVyS2V5c2VydmU=" })

    Component {
        id: windowComponent
        SettingsWindow {}
    }

    TestCase {
        name: "RealAgentLinkLoss"
        when: windowShown

        function cleanup() {
            RealAgentHarness.stop()
        }

        function sessions(ids) {
            const now = Date.now() / 1000
            return [{ id: ids.internal, kind: "internal", enabled: true, status: "connected",
                      ping: { hidden: {} }, attempts: 0, warnings: ["Шлюз не прислал DNS-сервер"],
                      domains: [{ name: "corp.example.com", addresses: ["10.20.0.5"] },
                                { name: "wiki.example.com", addresses: ["10.20.0.6", "10.20.0.7"] }],
                      connectedSince: now - 120, interface: "ppp0", tunnelAddress: "10.212.134.5",
                      serverAddress: "203.0.113.9" },
                    { id: ids.exit, kind: "exit", enabled: true, status: "connected",
                      ping: { hidden: {} }, attempts: 0, warnings: [], domains: [],
                      connectedSince: now - 60, interface: "pel0", tunnelAddress: "10.66.66.2",
                      serverAddress: "203.0.113.20" }]
        }

        // The screen in front: a tab, and on the connections tab a card's
        // section ("internal"/"exit") or the shared direct list.
        function show(win, ids, data) {
            if (data.tab !== "connections") {
                win.selectTab(data.tab)
                tryCompare(win, "currentTab", data.tab)
                const loader = findChild(win.contentItem, "pane_" + data.tab)
                tryVerify(() => loader.status === Loader.Ready, 30000)
                return loader.item
            }
            const loader = findChild(win.contentItem, "pane_connections")
            tryVerify(() => loader.status === Loader.Ready, 30000)
            const pane = loader.item
            tryCompare(pane, "mode", "split", 30000)
            if (data.card === "directList") {
                pane.requestSelect("directList", "", {})
                tryVerify(() => findChild(pane, "directLoader").status === Loader.Ready, 30000)
                return pane
            }
            win.navigateTo("connections", ids[data.card], data.section)
            tryCompare(pane, "selectedId", ids[data.card], 30000)
            tryVerify(() => pane.cardItem() !== null && pane.cardItem().effectiveSection === data.section, 30000)
            tryVerify(() => pane.cardItem().contentLoader.status === Loader.Ready, 30000)
            if (data.section === "status")
                tryCompare(pane.cardItem().contentLoader.item, "status", "connected", 30000)
            return pane
        }

        function test_theWindowOutlivesTheAgent_data() {
            const screens = [
                { card: "internal", section: "status" }, { card: "internal", section: "profile" },
                { card: "internal", section: "checks" }, { card: "internal", section: "log" },
                { card: "exit", section: "status" }, { card: "exit", section: "profile" },
                { card: "exit", section: "checks" }, { card: "exit", section: "log" },
                { card: "directList" }, { tab: "watchdog" }, { tab: "logs" }, { tab: "preferences" }
            ]
            const signals = ["KILL", "TERM", "SEGV", "INT", "HUP", "QUIT", "ABRT"]
            const rows = []
            // Each screen with two signals, each signal on several screens.
            for (let i = 0; i < screens.length; ++i) {
                for (const signal of [signals[i % signals.length], signals[(i + 3) % signals.length]]) {
                    const row = Object.assign({ tab: "connections" }, screens[i])
                    row.signal = signal
                    row.tag = (row.tab !== "connections" ? row.tab
                               : row.card + (row.section ? " " + row.section : "")) + " " + signal
                    rows.push(row)
                }
            }
            return rows
        }
        function test_theWindowOutlivesTheAgent(data) {
            // No screen's script fails while the agent goes and comes back
            // (an answer that arrives for a screen already gone included).
            failOnWarning(/(TypeError|ReferenceError|RangeError): /)
            verify(RealAgentHarness.start({ profiles: [root.office], exits: [root.exit] }))
            const ids = { internal: RealAgentHarness.profileIds()[0], exit: RealAgentHarness.exitIds()[0] }
            verify(RealAgentHarness.setSessions(sessions(ids)))
            const win = createTemporaryObject(windowComponent, root)
            win.visible = true
            tryVerify(() => Agent.linkReady && Agent.hasState, 30000, "the agent's first state")
            tryVerify(() => Agent.row(ids.internal).isOn === true, 30000)
            const screen = show(win, ids, data)
            waitForRendering(win.contentItem)

            verify(RealAgentHarness.signalAgent(data.signal))
            tryCompare(Agent, "status", "lost", 30000)
            const banner = findChild(win.contentItem, "agentCallout")
            tryVerify(() => banner.item !== null && banner.item.visible, 30000)
            compare(banner.item.text, "Нет связи с агентом")
            // A few frames while the window shows the loss.
            waitForRendering(win.contentItem)
            verify(win.visible)

            tryVerify(() => Agent.linkReady && Agent.hasState, 60000, "the agent started again")
            tryVerify(() => !banner.item.visible, 30000)
            if (data.tab === "connections") {
                tryCompare(screen, "mode", "split", 30000)
                if (data.card !== "directList") {
                    tryCompare(screen, "selectedId", ids[data.card], 30000)
                    tryVerify(() => screen.cardItem() !== null
                              && screen.cardItem().effectiveSection === data.section, 30000)
                }
            }
            waitForRendering(win.contentItem)
        }
    }
}
