import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// An exit from a pasted WireGuard text: the user copies the exit server's
// text, the wizard pastes it, the exit is switched on, WireGuard shakes hands
// with the lab's server, names resolve through the local relay and the
// tunnel to the server's DNS; a network and a domain added to "Прямо в
// интернет" reach the service's routes and its direct domains, and the
// counts of the list and of the exit's status.
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "ExitFromText"
        host: root
        journeyName: "exit-from-text"

        function cleanup() { closeWindow() }

        function test_exitFromPastedTextConnectsAndGoesDirectWhereAsked_data() { return languages() }
        function test_exitFromPastedTextConnectsAndGoesDirectWhereAsked(data) {
            openWindow(data.lang)
            const title = t("Лаб-выход", "Lab exit")
            const connections = pane("connections")
            tryCompare(connections, "mode", "empty", 30000)
            // The user copied the server's text.
            Clipboard.setText(JourneyHarness.wireGuardText())
            clickItem("newExitButton")
            const wizard = connections.wizard
            tryVerify(() => wizard.opened, 30000)
            picture("wizard")
            clickItem("choicePaste", wizard.contentItem)
            tryCompare(wizard, "step", "nameCountry", 30000)
            typeInto("wizExitName", title, wizard.contentItem)
            picture("name")
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "review", 30000)
            verify(wizard.connectNow)
            picture("review")
            clickItem("wizNext", wizard.contentItem)
            tryVerify(() => !wizard.opened, 30000, "the wizard closes")

            let id = ""
            tryVerify(() => {
                const saved = (JourneyHarness.profilesFile().exits || []).filter(p => p.name === title)
                id = saved.length === 1 ? String(saved[0].id).toUpperCase() : ""
                return id !== ""
            }, 30000, "the exit in the agent's file")
            waitFor(() => row(id) && row(id).tone === "good", 90000,
                    () => "the row shows connected: " + (row(id) ? row(id).subtitle : "")
                          + " " + JSON.stringify(serviceSession(id)))
            verify(row(id).subtitle.indexOf(t("Подключено", "Connected")) === 0, row(id).subtitle)
            shown("handshake")
            picture("connected")

            // WireGuard shook hands with the lab's server.
            tryVerify(() => {
                const shake = JourneyHarness.inService("wg show pelorin-wg latest-handshakes").output.trim().split(/\s+/)
                return shake.length === 2 && Number(shake[1]) > 0
            }, 60000, JourneyHarness.inService("wg show pelorin-wg latest-handshakes").output)
            // systemd-resolved sends every name to the local relay, which
            // asks the exit's DNS through the tunnel.
            let relay = ""
            tryVerify(() => {
                const link = (JourneyHarness.resolved().links || []).filter(l => l.name === "pelorin-wg")[0]
                relay = link && link.dns && link.dns.length > 0 ? String(link.dns[0]) : ""
                return relay !== "" && JSON.stringify(link.domains).indexOf("~.") >= 0
            }, 30000, JSON.stringify(JourneyHarness.resolved()))
            verify(relay !== "10.66.66.1", "the relay, not the exit's server itself: " + relay)
            const lookup = inClient("dig +short +time=3 +tries=2 @" + relay + " echo.lab.test A")
            compare(lookup.output.trim(), "10.66.66.1", lookup.output)
            verify(JourneyHarness.labFileText("exit-dns.log").indexOf("echo.lab.test") >= 0,
                   "the query reached the exit's DNS through the tunnel")
            // UDP through the exit: the server's DNS answers on its tunnel address.
            const direct = inClient("dig +short +time=3 +tries=2 @10.66.66.1 echo.lab.test A")
            compare(direct.output.trim(), "10.66.66.1", direct.output)
            verify(/0\.0\.0\.0\/0|default/.test(routes()) && routes().indexOf("pelorin-wg") >= 0, routes())

            // "Прямо в интернет": a network and a domain in a set of one's own.
            click(row("direct"))
            const editor = shown("directListEditor")
            picture("direct-empty")
            clickItem("directAddButton")
            const dialog = editor.setsSection.ownDialog
            tryVerify(() => dialog.opened, 30000)
            typeInto("ownSetName", t("Мимо выхода", "Past the exit"), dialog.contentItem)
            typeInto("ownSetAdd", "203.0.113.0/24", dialog.contentItem)
            keyClick(Qt.Key_Return)
            typeInto("ownSetAdd", "server.lab.test", dialog.contentItem)
            clickItem("ownSetAddButton", dialog.contentItem)
            tryCompare(dialog.entries, "count", 2, 10000)
            picture("own-set")
            clickItem("ownSetSave")
            tryVerify(() => !dialog.visible, 30000, "the set is saved")
            picture("direct-saved")

            // The service routes the network past the exit and knows the domain.
            tryVerify(() => /203\.0\.113\.0\/24 via 192\.0\.2\.1 dev client0/.test(routes()), 60000, routes())
            tryVerify(() => (JourneyHarness.snapshot().directDomains || []).some(d => d.name === "server.lab.test"),
                      60000, JSON.stringify(JourneyHarness.snapshot().directDomains))
            // The list's row and the exit's status count them.
            const directRow = row("direct")
            verify(directRow.subtitle !== t("Список пуст", "The list is empty"), directRow.subtitle)
            click(row(id))
            const entries = shown("directEntries")
            picture("exit-status")
            verify(entries.text !== t("нет", "none"), entries.text)
            verifyNoCyrillic()
        }
    }
}
