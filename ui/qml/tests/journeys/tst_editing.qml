import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// Editing: the FortiGate connection is renamed and gets a domain; the
// service's configuration and its DNS for the tunnel follow; an edit left
// unsaved asks before the user leaves it, and staying keeps what was typed.
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "Editing"
        host: root
        journeyName: "editing"

        function cleanup() { closeWindow() }

        function ppp0Domains() {
            const link = (JourneyHarness.resolved().links || []).filter(l => l.name === "ppp0")[0]
            return link ? JSON.stringify(link.domains) : ""
        }

        function test_renameAndADomainReachTheServiceAndAnUnsavedEditAsks() {
            openWindow("ru", true)
            const id = labInternal
            waitFor(() => row(id) !== null, 30000, "the lab's connection in the list")
            click(row(id))
            clickItem("headerSwitch")
            waitFor(() => row(id).tone === "good", 90000, () => "connected: " + row(id).subtitle)
            tryVerify(() => ppp0Domains().indexOf("corp.test") >= 0, 30000, ppp0Domains())
            picture("connected")

            // The profile: a new name and a second domain, saved.
            clickItem("section_profile")
            typeInto("fieldName", "Офис на Мясницкой")
            // Down the form by Tab (it scrolls along) to the domains.
            tabTo("fieldDomains")
            keyClick(Qt.Key_End, Qt.ControlModifier)
            keyClick(Qt.Key_Return)
            AgentHarness.typeText(window, "intranet.corp.test")
            picture("edited")
            clickItem("saveButton")
            waitFor(() => row(id).title === "Офис на Мясницкой", 30000, () => "renamed: " + row(id).title)
            picture("saved")

            // The agent's file, the service's state and its DNS follow.
            const saved = (JourneyHarness.profilesFile().profiles || []).filter(p => String(p.id).toUpperCase() === id)[0]
            compare(saved.name, "Офис на Мясницкой")
            verify(JSON.stringify(saved.domains).indexOf("intranet.corp.test") >= 0, JSON.stringify(saved.domains))
            tryVerify(() => ppp0Domains().indexOf("intranet.corp.test") >= 0, 60000, ppp0Domains())
            tryVerify(() => (serviceSession(id).domains || []).some(d => d.name === "intranet.corp.test"), 60000,
                      JSON.stringify(serviceSession(id)))
            tryVerify(() => JourneyHarness.serviceStateText().indexOf("Офис на Мясницкой") >= 0, 30000,
                      "the service's stored configuration has the new name")

            // Back up the form by Shift+Tab to the name.
            tabBackTo("fieldName")
            keySequence("ctrl+a")
            keyClick(Qt.Key_Delete)
            AgentHarness.typeText(window, "Офис без сохранения")
            // An unsaved edit asks before the user leaves it for another
            // connection.
            const connections = pane("connections")
            click(row(labExit))
            waitFor(() => connections.leaveDialog !== null && connections.leaveDialog.opened, 30000,
                    "the leave question")
            const leave = connections.leaveDialog
            picture("leave-question")
            // "Остаться": the edit is still there, nothing was saved.
            let stay = null
            for (let i = 0; i < 4 && !stay; ++i) {
                const button = leave.buttonAt(i)
                if (button && button.text === "Остаться")
                    stay = button
            }
            verify(stay !== null)
            click(stay)
            tryVerify(() => !leave.opened, 30000)
            compare(findChild(window.contentItem.parent, "fieldName").text, "Офис без сохранения")
            compare((JourneyHarness.profilesFile().profiles || []).filter(p => String(p.id).toUpperCase() === id)[0].name,
                    "Офис на Мясницкой")
            picture("stayed")
        }
    }
}
