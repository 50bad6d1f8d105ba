import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// First start with no connections: the wizard adds the FortiGate
// connection, it is switched on, the gateway's certificate is trusted, it
// connects through the lab's gateway, and "Проверить маршрут" says its
// network goes into ppp0; the service's routes, the DNS of systemd-resolved
// (the fake resolvectl) and a ping to the corporate side agree.
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "FirstStart"
        host: root
        journeyName: "first-start"

        function cleanup() { closeWindow() }

        function test_firstStartAddsTheGatewayTrustsItAndConnects_data() { return languages() }
        function test_firstStartAddsTheGatewayTrustsItAndConnects(data) {
            openWindow(data.lang)
            const title = t("Офис", "Office")
            const connections = pane("connections")
            tryCompare(connections, "mode", "empty", 30000)
            picture("empty")

            clickItem("newProfileButton")
            const wizard = connections.wizard
            tryVerify(() => wizard.opened, 30000)
            picture("wizard")
            clickItem("choiceInternal", wizard.contentItem)
            tryVerify(() => wizard.profileForm.loaded, 30000)
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "gateway", 30000)
            typeInto("wizName", title, wizard.contentItem)
            typeInto("wizHost", JourneyHarness.gateway(), wizard.contentItem)
            picture("gateway")
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "login", 30000)
            // The lab's gateway shows a certificate nobody trusts yet.
            typeInto("wizUsername", "cert", wizard.contentItem)
            typeInto("wizPassword", "lab-password", wizard.contentItem)
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "routes", 30000)
            typeInto("wizAddresses", "10.0.0.0/24", wizard.contentItem)
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "names", 30000)
            typeInto("wizDomains", "intranet.corp.test", wizard.contentItem)
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "review", 30000)
            verify(wizard.connectNow)
            picture("review")
            clickItem("wizNext", wizard.contentItem)
            tryVerify(() => !wizard.opened, 30000, "the wizard closes")

            // The new connection is the agent's, the service has it and has
            // switched it on.
            let id = ""
            tryVerify(() => {
                const saved = (JourneyHarness.profilesFile().profiles || []).filter(p => p.name === title)
                id = saved.length === 1 ? String(saved[0].id).toUpperCase() : ""
                return id !== ""
            }, 30000, "the profile in the agent's file")
            tryVerify(() => serviceSession(id) !== undefined && serviceSession(id).enabled === true, 60000,
                      "the service has the connection switched on")

            // The gateway's certificate is asked about in the window.
            const trustBox = shown("trustButton")
            tryVerify(() => findChild(window.contentItem, "certFingerprint") !== null, 30000)
            const fingerprint = findChild(findChild(window.contentItem, "certFingerprint"), "value")
            tryVerify(() => fingerprint.text.replace(/[^0-9a-fA-F]/g, "").toLowerCase()
                      === "a672b387fd712a4efabe95bbe35c6288f0dab15f7ee1280c23bc3bf21cd2c29b",
                      30000, fingerprint.text)
            picture("certificate")
            click(trustBox)

            // Connected: the row, the service, the namespace.
            waitFor(() => row(id) && row(id).tone === "good", 90000,
                    () => "the row shows connected: " + (row(id) ? row(id).subtitle : "")
                          + " " + JSON.stringify(serviceSession(id)))
            compare(row(id).title, title)
            verify(row(id).subtitle.indexOf(t("Подключено", "Connected")) === 0, row(id).subtitle)
            picture("connected")
            const session = serviceSession(id)
            verify(JSON.stringify(session).indexOf("connected") >= 0, JSON.stringify(session))
            tryVerify(() => /10\.0\.0\.0\/24 dev ppp0/.test(routes()), 30000, routes())
            const ping = inClient("ping -c 1 -W 5 10.0.0.1")
            compare(ping.status, 0, ping.output)
            tryVerify(() => {
                const links = JourneyHarness.resolved().links || []
                const ppp = links.filter(l => l.name === "ppp0")[0]
                return ppp && JSON.stringify(ppp.domains).indexOf("intranet.corp.test") >= 0
                    && JSON.stringify(ppp.dns).indexOf("10.0.0.53") >= 0
            }, 30000, JSON.stringify(JourneyHarness.resolved()))

            // "Проверить маршрут": an address of its network goes into ppp0.
            clickItem("probeButton")
            const report = shown("probeReport")
            tryVerify(() => JSON.stringify(shownTexts(report)).indexOf(t("Адрес профиля", "Profile address")) >= 0, 60000,
                      JSON.stringify(shownTexts(report)))
            picture("route-probe")
            const texts = JSON.stringify(shownTexts(report))
            verify(texts.indexOf("ppp0") >= 0, texts)
            // The probe reads the connected session: its network goes into
            // the tunnel, and the summary does not call it inactive.
            verify(texts.indexOf(t("в туннель ppp0", "into tunnel ppp0")) >= 0, texts)
            // Each line's title is a title in both languages.
            verify(texts.indexOf(t("DNS профиля", "Profile DNS")) >= 0, texts)
            verify(texts.indexOf(t("подключение не активно", "connection is not active")) < 0, texts)
            clickItem("doneButton")
            verifyNoCyrillic()
        }
    }
}
