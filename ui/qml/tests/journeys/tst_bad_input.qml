import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// Bad input, each answered with a text in the user's language and nothing
// lost: an empty name, a wrong password, a gateway that does not answer, a
// malformed WireGuard text, a file that is no openfortivpn configuration.
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "BadInput"
        host: root
        journeyName: "bad-input"

        function cleanup() { closeWindow() }

        // The wizard's internal connection up to its review, with the user
        // name and network given, then added (and switched on). Two
        // connections never share a network.
        function addInternal(wizard, title, username, network) {
            tryVerify(() => wizard.step !== "", 30000)
            // The add menu's entry opens the wizard past its chooser.
            if (wizard.step === "chooser")
                clickItem("choiceInternal", wizard.contentItem)
            tryVerify(() => wizard.profileForm.loaded, 30000)
            tryCompare(wizard, "step", "intro", 30000)
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "gateway", 30000)
            return addFromGateway(wizard, title, username, network)
        }
        function addFromGateway(wizard, title, username, network) {
            typeInto("wizName", title, wizard.contentItem)
            typeInto("wizHost", JourneyHarness.gateway(), wizard.contentItem)
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "login", 30000)
            typeInto("wizUsername", username, wizard.contentItem)
            typeInto("wizPassword", "not-the-password", wizard.contentItem)
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "routes", 30000)
            typeInto("wizAddresses", network, wizard.contentItem)
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "names", 30000)
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "review", 30000)
            clickItem("wizNext", wizard.contentItem)
            tryVerify(() => !wizard.opened, 30000, "the wizard closes")
            let id = ""
            tryVerify(() => {
                const saved = (JourneyHarness.profilesFile().profiles || []).filter(p => p.name === title)
                id = saved.length === 1 ? String(saved[0].id).toUpperCase() : ""
                return id !== ""
            }, 30000, "the profile in the agent's file")
            return id
        }
        // The add menu of the list: one of its entries.
        function addFromMenu(entry) {
            clickItem("addButton")
            clickItem(entry)
        }
        // The header's status text of the connection shown.
        function headerStatus() {
            const status = findChild(window.contentItem, "headerStatus")
            return status ? status.text : ""
        }

        function test_badInputIsAnsweredAndLosesNothing_data() { return languages() }
        function test_badInputIsAnsweredAndLosesNothing(data) {
            openWindow(data.lang)
            const connections = pane("connections")
            tryCompare(connections, "mode", "empty", 30000)

            // An empty name: the step stays, says why, and keeps the host.
            clickItem("newProfileButton")
            let wizard = connections.wizard
            tryVerify(() => wizard.opened, 30000)
            clickItem("choiceInternal", wizard.contentItem)
            tryVerify(() => wizard.profileForm.loaded, 30000)
            clickItem("wizNext", wizard.contentItem)
            tryCompare(wizard, "step", "gateway", 30000)
            typeInto("wizHost", JourneyHarness.gateway(), wizard.contentItem)
            clickItem("wizNext", wizard.contentItem)
            const nameTexts = () => JSON.stringify(shownTexts(findChild(wizard.contentItem, "wizName")))
            tryVerify(() => nameTexts().indexOf(t("Укажите название", "Enter a name")) >= 0, 10000,
                      nameTexts())
            compare(wizard.step, "gateway")
            compare(findChild(wizard.contentItem, "wizHost").text, JourneyHarness.gateway())
            picture("empty-name")

            // A wrong password: the connection is kept, the row says why.
            const wrong = addFromGateway(wizard, t("Пароль неверный", "Wrong password"), "badpass", "10.0.0.0/24")
            waitFor(() => row(wrong) && row(wrong).tone === "failure", 60000,
                    () => "the row shows the failure: " + (row(wrong) ? row(wrong).subtitle : ""))
            click(row(wrong))
            tryVerify(() => headerStatus() !== "", 30000)
            picture("wrong-password")
            const wrongTexts = JSON.stringify(shownTexts(connections))
            verify(wrongTexts.indexOf(t("пароль", "password")) >= 0, wrongTexts)
            const kept = (JourneyHarness.profilesFile().profiles || []).filter(p => String(p.id).toUpperCase() === wrong)[0]
            compare(kept.host, JourneyHarness.gateway())
            compare(kept.username, "badpass")

            // A gateway that does not answer, as openfortivpn tells it.
            verify(JourneyHarness.setGatewayScenario("noanswer",
                "out ERROR:  connect: Connection timed out\n" +
                "out INFO:   Closed connection to gateway.\n" +
                "out ERROR:  connect: Connection timed out\n" +
                "out INFO:   Could not log out.\n" +
                "exit 1\n"))
            addFromMenu("addProfileItem")
            wizard = connections.wizard
            tryVerify(() => wizard.opened, 30000)
            const silent = addInternal(wizard, t("Шлюз молчит", "Silent gateway"), "noanswer", "10.1.0.0/24")
            // It is tried again and again, and the row says so.
            waitFor(() => row(silent) && row(silent).subtitle.indexOf(t("попытка", "attempt")) >= 0, 60000,
                    () => "the row shows the retries: " + (row(silent) ? row(silent).subtitle : ""))
            click(row(silent))
            tryVerify(() => headerStatus() !== "", 30000)
            const silentTexts = () => JSON.stringify(shownTexts(connections))
            // openfortivpn's own reason reads in the window's language too.
            tryVerify(() => silentTexts().indexOf(t("Не удалось соединиться со шлюзом: время ожидания соединения истекло",
                                                    "Could not connect to the gateway: connection timed out")) >= 0,
                      60000, silentTexts())
            picture("gateway-silent")

            // A malformed WireGuard text: the wizard says so and stays.
            Clipboard.setText("[Interface]\nPrivateKey = not a key\n[Peer]\nEndpoint = nowhere\n")
            addFromMenu("addExitItem")
            wizard = connections.wizard
            tryVerify(() => wizard.opened, 30000)
            clickItem("choicePaste", wizard.contentItem)
            const importError = shown("wizImportError", wizard.contentItem)
            tryVerify(() => importError.text !== "", 30000)
            compare(wizard.step, "start")
            picture("malformed-wireguard")
            clickItem("wizardCloseButton", wizard.contentItem)
            // It asks first; the user closes it.
            const question = findChild(wizard, "wizardCloseDialog")
            tryVerify(() => !wizard.opened || (question && question.opened), 30000, "the wizard asks or closes")
            if (wizard.opened) {
                picture("close-question")
                let accept = null
                for (let i = 0; i < 4 && !accept; ++i) {
                    const button = question.buttonAt(i)
                    if (button && button.text === question.acceptText)
                        accept = button
                }
                verify(accept !== null, "the close question's button")
                tryVerify(() => accept.x > 0 || question.buttonAt(0) === accept)
                click(accept)
            }
            tryVerify(() => !wizard.opened, 30000, "the wizard closes")
            compare((JourneyHarness.profilesFile().exits || []).length, 0)

            // A file that is no openfortivpn configuration: the import says
            // so and adds nothing. (The file comes as the system's file
            // dialog gives it.)
            const file = JourneyHarness.writeHomeFile("Downloads/notes.conf",
                                                      "Meeting notes\nnothing to see here\n")
            tryVerify(() => connections.importFlow !== null, 30000)
            connections.importFlow.importFiles([file])
            const alert = findChild(connections.importFlow, "fortiAlert")
            tryVerify(() => alert.opened, 30000, "the import's answer")
            verify(alert.text !== "" && alert.title !== "", alert.title + " " + alert.text)
            picture("not-openfortivpn")
            compare((JourneyHarness.profilesFile().profiles || []).length, 2)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !alert.opened, 10000)
            verifyNoCyrillic()
        }
    }
}
