import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// An openfortivpn file without a password and a realm, imported through the
// window into the real agent: the form's note names what the file gave and
// nothing more, "Добавить" asks for the password the file did not hold, and
// with it typed in the connection is added.
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "OpenfortivpnImport"
        host: root
        journeyName: "openfortivpn-import"

        function cleanup() { closeWindow() }

        // Tab down the form to an empty field (it scrolls along), then the text.
        function typeByKeys(name, text) {
            tabTo(name)
            AgentHarness.typeText(window, text)
        }

        function test_theNoteNamesWhatTheFileGave_data() {
            return languages()
        }
        function test_theNoteNamesWhatTheFileGave(data) {
            openWindow(data.lang, true)
            const connections = pane("connections")
            tryCompare(connections, "mode", "split", 30000)
            // As openfortivpn users keep it: the password is asked when it
            // starts, and no realm is needed.
            const file = JourneyHarness.writeHomeFile("Downloads/office-no-password.conf",
                                                      "# openfortivpn -c office-no-password.conf\n"
                                                      + "host = " + JourneyHarness.gateway() + "\n"
                                                      + "port = 443\n"
                                                      + "username = cert\n")
            const before = (JourneyHarness.profilesFile().profiles || []).length
            // The file as the file dialog gives it.
            tryVerify(() => connections.importFlow !== null, 30000)
            connections.importFlow.importFiles([file])

            const notes = shown("importNotes")
            const intro = shown("importIntro", notes)
            compare(intro.text, t("Шлюз и логин перенесены из файла. Адресов и доменов в нём нет: впишите ниже, что должно идти в туннель, и нажмите «Добавить».",
                                  "The gateway and login were carried over from the file. It has no addresses or domains: enter below what should go into the tunnel and click “Add”."))
            for (const claim of [t("пароль", "password"), t("область", "realm"), t("отпечат", "fingerprint")])
                verify(intro.text.toLowerCase().indexOf(claim) < 0, "the note claims " + claim + ": " + intro.text)
            compare(shown("fieldHost").text, JourneyHarness.gateway())
            compare(shown("fieldUsername").text, "cert")
            compare(shown("fieldPassword").text, "")
            picture("note")

            // "Добавить" asks for what the file did not give: the password.
            typeByKeys("fieldAddresses", "10.0.4.0/24")
            const save = shown("saveButton")
            compare(save.text, t("Добавить", "Add"))
            click(save)
            const password = shown("fieldPassword")
            tryVerify(() => password.errors.length > 0, 30000, "the password asked for")
            compare(password.errors, [t("Укажите пароль", "Enter the password")])
            compare((JourneyHarness.profilesFile().profiles || []).length, before, "nothing added yet")
            picture("password-asked")

            typeByKeys("fieldPassword", "lab-password")
            click(save)
            let saved = []
            tryVerify(() => (saved = (JourneyHarness.profilesFile().profiles || [])
                             .filter(p => p.name === "office-no-password")).length === 1, 30000,
                      "the imported connection saved")
            compare(saved[0].host, JourneyHarness.gateway())
            compare(saved[0].username, "cert")
            compare(saved[0].realm || "", "")
            tryVerify(() => {
                const left = findChild(window.contentItem.parent, "importNotes")
                return !left || !left.visible
            }, 30000, "the note gone once the connection is added")
            picture("added")
        }
    }
}
