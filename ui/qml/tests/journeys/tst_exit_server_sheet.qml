import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// An exit on the user's own fresh VPS: the wizard's "set up my server" road,
// the server sheet run over SSH against the lab's stand-in VPS on the lab's
// internet, what the server made taken into the form, the exit added and
// switched on; WireGuard shakes hands with the server the script set up and
// the service reports the exit connected.
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "ExitServerSheet"
        host: root
        journeyName: "exit-server-sheet"

        function cleanup() { closeWindow() }

        function test_theServerSheetSetsUpAWorkingExit() {
            const missing = JourneyHarness.vpsShortfall()
            if (missing.reason !== undefined) {
                if (missing.fail)
                    fail(missing.reason)
                skip(missing.reason)
            }
            openWindow("ru")
            const login = JourneyHarness.vpsStart()
            verify(login.host !== undefined, "the VPS")
            const title = "Свой сервер"
            const connections = pane("connections")
            tryCompare(connections, "mode", "empty", 30000)
            clickItem("newExitButton")
            const wizard = connections.wizard
            tryVerify(() => wizard.opened, 30000)
            clickItem("choiceVps", wizard.contentItem)
            tryCompare(wizard, "step", "vpsHave", 30000)
            clickItem("choiceHaveServer", wizard.contentItem)
            tryCompare(wizard, "step", "vpsServer", 30000)
            typeInto("wizEndpointHost", login.host, wizard.contentItem)
            picture("server-address")
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "vpsRun", 30000)
            clickItem("wizRunServer", wizard.contentItem)

            // The sheet: the server's address is there; the user and the
            // password typed; the script run over SSH.
            const sheet = wizard.serverSheet
            waitFor(() => sheet.opened && sheet.phase === "ready", 30000, () => "the sheet: " + sheet.loadError)
            compare(sheet.hostField.text, login.host)
            typeInto("fieldSshUser", login.user, sheet.contentItem)
            typeInto("fieldSshPassword", login.password, sheet.contentItem)
            picture("sheet")
            clickItem("runScriptButton", sheet.contentItem)
            // A fresh server has no masking mode to switch: nothing to confirm.
            verify(!sheet.confirmSwitch.opened)
            waitFor(() => sheet.running || sheet.hasOutcome, 30000, "the run starts")
            waitFor(() => sheet.hasOutcome, 240000, () => "the run's outcome: " + sheet.outputShown)
            verify(sheet.outcomeOk, sheet.outcomeReason + "\n" + sheet.outputShown)
            compare(sheet.headline, "Сервер настроен")
            waitFor(() => sheet.formApplied && sheet.canSave, 30000, "what the server made, in the form")
            picture("server-set-up")
            clickItem("saveFormButton", sheet.contentItem)
            tryVerify(() => !sheet.visible, 30000, "the sheet closes")
            waitFor(() => wizard.serverConfigured, 30000, "the wizard knows the server is set up")
            picture("server-configured")

            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "nameCountry", 30000)
            typeInto("wizExitName", title, wizard.contentItem)
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "review", 30000)
            verify(wizard.connectNow)
            picture("review")
            clickItem("wizNext", wizard.contentItem)
            tryVerify(() => !wizard.opened, 30000, "the wizard closes")

            // The exit the agent keeps holds what the server made.
            const serverKey = JourneyHarness.inVps("wg show wg0 public-key").output.trim()
            verify(serverKey.length === 44, serverKey)
            let id = ""
            let saved = null
            tryVerify(() => {
                const found = (JourneyHarness.profilesFile().exits || []).filter(p => p.name === title)
                saved = found.length === 1 ? found[0] : null
                id = saved ? String(saved.id).toUpperCase() : ""
                return id !== ""
            }, 30000, "the exit in the agent's file")
            compare(saved.endpointHost, login.host)
            compare(saved.serverPublicKey, serverKey)
            verify(String(saved.tunnelAddress || "") !== "", JSON.stringify(saved))

            // Connected: WireGuard shook hands with the server the script set
            // up, and the service says so.
            waitFor(() => row(id) && row(id).tone === "good", 90000,
                    () => "the row shows connected: " + (row(id) ? row(id).subtitle : "")
                          + " " + JSON.stringify(serviceSession(id)))
            tryVerify(() => {
                const shake = JourneyHarness.inService("wg show pelorin-wg latest-handshakes").output.trim().split(/\s+/)
                return shake.length === 2 && shake[0] === serverKey && Number(shake[1]) > 0
            }, 60000, JourneyHarness.inService("wg show pelorin-wg latest-handshakes").output)
            tryVerify(() => serviceSession(id) && serviceSession(id).status === "connected", 60000,
                      JSON.stringify(serviceSession(id)))
            tryVerify(() => {
                const peers = JourneyHarness.inVps("wg show wg0 latest-handshakes").output.trim().split(/\s+/)
                return peers.length === 2 && Number(peers[1]) > 0
            }, 60000, JourneyHarness.inVps("wg show wg0 latest-handshakes").output)
            // Traffic to the internet goes through the tunnel and out of the
            // VPS: the router beyond it answers a ping the VPS forwarded.
            const route = inClient("ip -4 route get 203.0.113.1").output
            verify(route.indexOf("dev pelorin-wg") >= 0, route)
            const ping = inClient("ping -c 1 -W 5 203.0.113.1")
            compare(ping.status, 0, ping.output)
            const received = JourneyHarness.inVps("wg show wg0 transfer").output.trim().split(/\s+/)
            verify(received.length === 3 && Number(received[1]) > 0, received.join(" "))
            click(row(id))
            shown("handshake")
            picture("connected")
        }
    }
}
