import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "../panes/sync"
import "../panes/sync/syncFormat.js" as SyncFormat
import "../settings/lateResults.js" as Late

// Sync turned on from the interface through the real pelorin-agent, with
// the lab's stand-in for the site's sync endpoint on loopback: the switch,
// the new recovery code, the agreed phase, and what reached the site.
Item {
    id: root
    width: 900
    height: 800

    readonly property var office: ({ name: "Офис Северный", host: "vpn.north.example.com", username: "ivan" })

    Component {
        id: sectionComponent
        SyncSection { width: 800 }
    }

    TestCase {
        name: "RealAgentSync"
        when: windowShown

        function init() {
            Late.reset()
            SyncFormat.takeCode()
        }
        function cleanup() {
            RealAgentHarness.stop()
        }

        function startWithSite() {
            verify(RealAgentHarness.start({ profiles: [root.office], syncSite: true }))
            tryVerify(() => Agent.linkReady && Agent.hasState, 30000, "the agent's first state")
        }
        function makeSection() {
            const section = createTemporaryObject(sectionComponent, root)
            waitForRendering(section)
            return section
        }
        function siteRequests(method) {
            return RealAgentHarness.syncSiteRequests().filter(r => r.method === method)
        }

        function test_switchOnUploadsSealedSettingsAndShowsTheCode() {
            startWithSite()
            verify(Agent.capabilities.indexOf("sync") >= 0, Agent.capabilities)
            compare(Agent.state.sync.phase, "off")
            const section = makeSection()
            verify(!section.toggle.checked)

            section.toggle.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(() => section.toggle.enabled && section.toggle.activeFocus, 5000)
            keyClick(Qt.Key_Space)
            // A first computer makes the key: the code to keep comes up.
            tryVerify(() => section.recoveryDialog.opened, 30000, "the new recovery code")
            const code = section.recoveryDialog.code
            verify(code.length >= 40, code)
            verify(section.recoveryDialog.doneButton.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => !section.recoveryDialog.visible)

            tryVerify(() => Agent.state.sync.enabled && Agent.state.sync.phase === "agreed", 30000,
                      JSON.stringify(Agent.state.sync))
            verify(Agent.state.sync.hasKey)
            tryVerify(() => section.syncEnabled && section.toggle.checked && !section.busy, 5000)
            compare(section.toggleError.message, "")

            // The site got the settings once, signed by this device, and
            // sealed: neither the connection's name nor its gateway shows.
            const puts = siteRequests("PUT")
            compare(puts.length, 1)
            for (const request of RealAgentHarness.syncSiteRequests())
                verify(request.verified, request.method)
            for (const clear of [root.office.name, root.office.host, root.office.username, code])
                verify(puts[0].body.indexOf(clear) < 0, clear)

            // "Show the recovery code" gives the same code back.
            section.showCodeButton.forceActiveFocus(Qt.TabFocusReason)
            verify(section.showCodeButton.enabled)
            keyClick(Qt.Key_Return)
            tryVerify(() => section.recoveryDialog.opened, 30000)
            compare(section.recoveryDialog.code, code)
            keyClick(Qt.Key_Return)
            tryVerify(() => !section.recoveryDialog.visible)

            // Off again: the agent leaves the site's copy where it is.
            section.toggle.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            tryVerify(() => !Agent.state.sync.enabled && Agent.state.sync.phase === "off", 30000,
                      JSON.stringify(Agent.state.sync))
            tryVerify(() => !section.toggle.checked && !section.busy, 5000)
            compare(siteRequests("DELETE").length, 0)
        }
    }
}
