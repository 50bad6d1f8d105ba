import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 900
    height: 780

    function editing(extra) {
        const e = {
            templates: {
                profile: { profile: { name: "", host: "", port: 443, username: "", realm: "", dnsServer: "" },
                           password: "", addressesText: "", domainsText: "" },
                exit: { profile: { name: "", countryCode: "", endpointHost: "", endpointPort: 51820,
                                   serverPublicKey: "", tunnelAddress: "" },
                        presharedKey: "", dnsText: "1.1.1.1, 1.0.0.1", publicKey: "Q2xpZW50S2V5" }
            },
            saved: {}
        }
        for (const k in (extra || {}))
            e[k] = extra[k]
        return e
    }

    Component {
        id: wizardComponent
        AddConnectionWizard {}
    }
    Component {
        id: gatewayComponent
        GatewayPauseDialog {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "WizardFrame"
        when: windowShown

        function cleanup() {
            AgentHarness.stop()
        }
        function startWith(extraEditing, commands) {
            AgentHarness.setTimings(1500, 6000)
            AgentHarness.start({ state: { link: { kind: "ready" }, edits: [] },
                                 editing: root.editing(extraEditing), commands: commands || {} })
            tryVerify(() => Agent.hasState, 5000)
        }
        function sent(prefix) {
            return AgentHarness.sentCommands().filter(c => c.startsWith(prefix || "edit.")
                                                           || c === "connection.setEnabled")
        }
        function make() {
            return createTemporaryObject(wizardComponent, root)
        }
        function item(wizard, name) {
            return findChild(wizard.contentItem, name)
        }

        function test_loadsWithItsContract() {
            startWith()
            const wizard = make()
            verify(wizard)
            compare(wizard.objectName, "addWizard")
            compare(wizard.step, "chooser")
            compare(wizard.kind, "")
            verify(wizard.profileForm && wizard.exitForm && wizard.session && wizard.serverSheet)
            verify(wizard.closeDialog && wizard.filePicker && wizard.nextButton && wizard.backButton)
            compare(wizard.form, wizard.exitForm)
            const spy = createTemporaryObject(spyComponent, root, { target: wizard, signalName: "added" })
            verify(spy.valid)
        }
    }
}
