import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// Sync between two computers of one user through the lab's sync site: the
// first turns sync on in its window and keeps the recovery code; the second,
// a real agent in a home of its own, turns sync on with that code and gets
// the connections; a rename in the window reaches the second computer's
// file, and a connection the second deletes leaves the window once the user
// asks for a pass. The site only ever holds sealed settings, signed by the
// device that sent them.
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "SyncTwoAgents"
        host: root
        journeyName: "sync-two-agents"

        function cleanup() { closeWindow() }

        // The second agent's reply to one command, once it came.
        function secondAsk(command, args) {
            const id = JourneyHarness.secondSend(command, args || {})
            verify(id > 0, "sent " + command)
            let reply = {}
            tryVerify(() => (reply = JourneyHarness.secondReply(id)).id !== undefined, 120000,
                      "the second agent's reply to " + command)
            return reply
        }
        function secondNamed(list, name) {
            return (JourneyHarness.secondProfilesFile()[list] || []).filter(p => p.name === name)
        }
        // Passes on the second computer until its file holds what is asked:
        // the first computer's upload may still be on its way.
        function secondAfterPasses(holds, message) {
            for (let i = 0; i < 20; ++i) {
                if (holds())
                    return
                verify(secondAsk("sync.now").ok !== undefined, "the second computer's pass")
            }
            fail(message + ": " + JSON.stringify(JourneyHarness.secondProfilesFile()))
        }

        function test_aChangeOnOneComputerShowsOnTheOther() {
            openWindow("ru", true, true)
            waitFor(() => row(labInternal) !== null && row(labExit) !== null, 30000,
                    "the lab's connections in the list")
            verify(Agent.capabilities.indexOf("sync") >= 0, Agent.capabilities)

            // The first computer: sync on in the settings, the code kept.
            clickItem("tab_preferences")
            pane("preferences")
            const section = item("syncSection")
            waitFor(() => !section.syncEnabled && section.toggle.enabled, 30000, "the sync switch, off")
            tabTo("syncToggle")
            picture("sync-off")
            keyClick(Qt.Key_Space)
            const recovery = section.recoveryDialog
            waitFor(() => recovery.opened, 60000, "the new recovery code")
            const code = recovery.code
            verify(code.length >= 40, code)
            picture("recovery-code")
            click(recovery.doneButton)
            tryVerify(() => !recovery.visible, 30000)
            waitFor(() => Agent.state.sync.enabled && Agent.state.sync.phase === "agreed" && !section.busy, 60000,
                    () => JSON.stringify(Agent.state.sync))
            verify(section.toggle.checked)
            compare(section.toggleError.message, "")
            picture("sync-on")

            // The second computer: sync on finds the site's copy and asks for
            // the code; with it, the connections arrive in its file.
            verify(JourneyHarness.secondStart("ru"))
            compare(secondAsk("sync.enable").ok.status, "needsRecoveryCode")
            const accepted = secondAsk("sync.acceptCode", { code: code })
            compare(accepted.ok ? accepted.ok.status : JSON.stringify(accepted), "enabled")
            secondAfterPasses(() => secondNamed("profiles", "Лаб-офис").length === 1
                                    && secondNamed("exits", "Лаб-выход").length === 1,
                              "the lab's connections on the second computer")
            // The office's password came along; the exit's private key stays
            // on the first computer.
            const firstSecrets = JSON.parse(JourneyHarness.homeFileText("config/pelorin/secrets.json") || "{}")
            const secondText = JourneyHarness.secondHomeFileText("config/pelorin/secrets.json")
            const secondSecrets = JSON.parse(secondText || "{}")
            compare(((secondSecrets.internals || {})[labInternal] || {}).password, "lab-password", secondText)
            const exitKey = JourneyHarness.labFileText("client.key").trim()
            compare(((firstSecrets.exits || {})[labExit] || {}).privateKey, exitKey, "the first computer keeps the exit's key")
            verify(!JSON.stringify(secondSecrets).includes(exitKey), "the exit's private key left the first computer: " + secondText)

            // A rename in the window reaches the second computer.
            clickItem("tab_connections")
            click(row(labInternal))
            clickItem("section_profile")
            typeInto("fieldName", "Офис на Мясницкой")
            picture("renamed")
            clickItem("saveButton")
            waitFor(() => row(labInternal).title === "Офис на Мясницкой", 30000,
                    () => "renamed: " + row(labInternal).title)
            picture("saved")
            secondAfterPasses(() => secondNamed("profiles", "Офис на Мясницкой").length === 1
                                    && secondNamed("profiles", "Лаб-офис").length === 0,
                              "the new name on the second computer")

            // The second computer deletes the exit; the user asks for a pass
            // and the exit leaves the window, the agent's file and the service.
            const exit = secondNamed("exits", "Лаб-выход")[0]
            const deleted = secondAsk("connection.delete", { id: String(exit.id) })
            verify(deleted.ok !== undefined, JSON.stringify(deleted))
            secondAfterPasses(() => secondNamed("exits", "Лаб-выход").length === 0,
                              "the exit deleted on the second computer")
            clickItem("tab_preferences")
            waitFor(() => section.nowButton.visible && section.nowButton.enabled, 30000, "the pass button")
            tabTo("syncNowButton")
            keyClick(Qt.Key_Space)
            waitFor(() => !(JourneyHarness.profilesFile().exits || []).some(p => p.name === "Лаб-выход"),
                    90000, () => "the exit deleted on the first computer: "
                                 + JSON.stringify(JourneyHarness.profilesFile().exits))
            waitFor(() => Agent.state.sync.phase === "agreed" && !section.nowBusy, 60000,
                    () => JSON.stringify(Agent.state.sync))
            picture("synced")
            clickItem("tab_connections")
            waitFor(() => row(labExit) === null && row(labInternal) !== null, 30000,
                    "the exit gone from the list, the office still there")
            tryVerify(() => serviceConnections().length === 1 && serviceSession(labInternal) !== undefined,
                      60000, JSON.stringify(serviceConnections()))
            picture("exit-gone")

            // The site saw only signed requests, and sealed settings.
            const log = JourneyHarness.syncSiteLog()
            verify(log.filter(r => r.method === "PUT").length >= 2, JSON.stringify(log.map(r => r.method)))
            for (const request of log) {
                verify(request.verified, request.method + " " + JSON.stringify(request.headers))
                for (const clear of ["Офис на Мясницкой", "Лаб-выход", code])
                    verify(request.body.indexOf(clear) < 0, clear)
            }
        }
    }
}
