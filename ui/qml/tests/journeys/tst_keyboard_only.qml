import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// The first start and the exit from a pasted text by the keyboard alone:
// Tab to each control, Space or Return on it, typed text, Escape to close.
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "KeyboardOnly"
        host: root
        journeyName: "keyboard-only"

        function cleanup() { closeWindow() }

        // Tab to a field, then the text typed (the field is empty).
        function typeByKeys(name, text) {
            tabTo(name)
            AgentHarness.typeText(window, text)
        }
        function savedId(kind, title) {
            const saved = (JourneyHarness.profilesFile()[kind] || []).filter(p => p.name === title)
            return saved.length === 1 ? String(saved[0].id).toUpperCase() : ""
        }

        function test_firstStartByKeyboard() {
            openWindow("ru")
            const connections = pane("connections")
            tryCompare(connections, "mode", "empty", 30000)
            press("newProfileButton")
            const wizard = connections.wizard
            tryVerify(() => wizard.opened, 30000)
            press("choiceInternal")
            tryVerify(() => wizard.profileForm.loaded, 30000)
            press("wizNext")
            tryCompare(wizard, "step", "gateway", 30000)
            typeByKeys("wizName", "Офис")
            typeByKeys("wizHost", JourneyHarness.gateway())
            press("wizNext")
            tryCompare(wizard, "step", "login", 30000)
            typeByKeys("wizUsername", "cert")
            typeByKeys("wizPassword", "lab-password")
            press("wizNext")
            tryCompare(wizard, "step", "routes", 30000)
            typeByKeys("wizAddresses", "10.0.0.0/24")
            press("wizNext")
            tryCompare(wizard, "step", "names", 30000)
            typeByKeys("wizDomains", "intranet.corp.test")
            press("wizNext")
            tryCompare(wizard, "step", "review", 30000)
            picture("review")
            press("wizNext")
            tryVerify(() => !wizard.opened, 30000, "the wizard closes")
            let id = ""
            tryVerify(() => (id = savedId("profiles", "Офис")) !== "", 30000)
            shown("trustButton")
            picture("certificate")
            tabTo("trustButton")
            keyClick(Qt.Key_Space)
            waitFor(() => row(id) && row(id).tone === "good", 90000,
                    () => "connected: " + (row(id) ? row(id).subtitle : ""))
            const ping = inClient("ping -c 1 -W 5 10.0.0.1")
            compare(ping.status, 0, ping.output)
            press("probeButton")
            const report = shown("probeReport")
            picture("route-probe")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !report.visible || report.width === 0 || !findChild(window.contentItem.parent, "probeReport").visible,
                      30000, "Escape closes the route check")
        }

        function test_exitFromPastedTextByKeyboard() {
            openWindow("ru")
            const connections = pane("connections")
            tryCompare(connections, "mode", "empty", 30000)
            Clipboard.setText(JourneyHarness.wireGuardText())
            press("newExitButton")
            const wizard = connections.wizard
            tryVerify(() => wizard.opened, 30000)
            press("choicePaste")
            tryCompare(wizard, "step", "nameCountry", 30000)
            typeByKeys("wizExitName", "Лаб-выход")
            press("wizNext")
            tryCompare(wizard, "step", "review", 30000)
            picture("exit-review")
            press("wizNext")
            tryVerify(() => !wizard.opened, 30000, "the wizard closes")
            let id = ""
            tryVerify(() => (id = savedId("exits", "Лаб-выход")) !== "", 30000)
            waitFor(() => row(id) && row(id).tone === "good", 90000,
                    () => "connected: " + (row(id) ? row(id).subtitle : ""))
            tryVerify(() => {
                const shake = JourneyHarness.inService("wg show pelorin-wg latest-handshakes").output.trim().split(/\s+/)
                return shake.length === 2 && Number(shake[1]) > 0
            }, 60000, "the handshake")
            const lookup = inClient("dig +short +time=3 +tries=2 @10.66.66.1 echo.lab.test A")
            compare(lookup.output.trim(), "10.66.66.1", lookup.output)
            picture("exit-connected")
            // The switch by the keyboard: off.
            tabTo("headerSwitch")
            keyClick(Qt.Key_Space)
            waitFor(() => row(id).tone === "idle", 60000, () => "off: " + row(id).subtitle)
            tryVerify(() => serviceSession(id) && serviceSession(id).enabled === false, 30000)
            picture("exit-off")
            // The idle exit's hint takes two lines and runs into the row
            // under it: its row keeps a one-line height.
            const idle = shown("idleText")
            const dnsRow = shownChild(idle.parent.parent.parent, "dnsRow") || shown("dnsRow")
            const idleBottom = idle.mapToItem(null, 0, idle.height).y
            const dnsTop = dnsRow.mapToItem(null, 0, 0).y
            verify(idleBottom <= dnsTop + 1, "hint ends at " + idleBottom + ", the DNS row starts at " + dnsTop)
        }
    }
}
