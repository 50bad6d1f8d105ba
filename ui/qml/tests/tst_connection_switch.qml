import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 200
    height: 100

    readonly property string rowId: "a1b2c3d4-0000-4000-8000-000000000001"

    // The shared tool tip's rules, as the window has them.
    SharedToolTip {}

    ConnectionSwitch {
        id: control
        x: 20
        y: 20
        connectionId: root.rowId
        isOn: Agent.row(root.rowId).isOn === true
        Connections {
            target: Agent
            function onStateChanged() { control.isOn = Agent.row(root.rowId).isOn === true }
        }
    }

    function stateWith(on) {
        return {
            link: { kind: "ready" },
            rows: [{ id: rowId.toUpperCase(), kind: "internal", title: "Офис", isOn: on }],
        }
    }

    TestCase {
        name: "ConnectionSwitch"
        when: windowShown

        function startWith(setEnabledRule) {
            AgentHarness.setTimings(1500, 6000)
            AgentHarness.start({ state: root.stateWith(false),
                                 commands: { "connection.setEnabled": setEnabledRule } })
            tryVerify(() => Agent.linkReady, 5000)
            control.isOn = false
        }
        function cleanupTestCase() { AgentHarness.stop() }

        function test_returnInFlightSendsNothing() {
            startWith({ delayMs: 400, ok: {}, state: root.stateWith(true) })
            control.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            verify(control.pendingNow)
            verify(control.shownOn)
            verify(!control.enabled)
            compare(findChild(control, "switchTrack").opacity, 0.75)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            tryVerify(() => !control.pendingNow, 3000)
            verify(control.shownOn)
            const sent = AgentHarness.argsOf("connection.setEnabled")
            compare(sent.length, 1)
            compare(sent[0].id, root.rowId)  // the caller's own case
            compare(sent[0].on, true)
        }

        function test_spaceAfterSettlingSendsTheOtherWay() {
            startWith({ ok: {}, state: root.stateWith(true) })
            control.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryVerify(() => !control.pendingNow && control.isOn, 3000)
            control.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            tryVerify(() => AgentHarness.countOf("connection.setEnabled") === 2, 3000)
            compare(AgentHarness.argsOf("connection.setEnabled")[1].on, false)
        }

        function test_refusedSlidesBack() {
            startWith({ delayMs: 200, error: { code: "refused", message: "Служба отказала" } })
            const knob = findChild(control, "switchKnob")
            mouseClick(control)
            verify(control.pendingNow)
            tryCompare(knob, "x", 14, 1000)
            tryVerify(() => !control.pendingNow, 3000)
            // Back to the left, enabled at full strength.
            tryCompare(knob, "x", 2, 3000)
            verify(control.enabled)
            compare(findChild(control, "switchTrack").opacity, 1)
            verify(!control.checked)
        }

        function test_toggleFromElsewhereShowsHere() {
            startWith({ delayMs: 500, ok: {} })
            Agent.toggle(root.rowId.toUpperCase(), true)  // as the tray does
            verify(control.pendingNow)
            verify(control.shownOn)
            verify(!control.enabled)
            compare(control.tipText, "Выключить")
        }

        // The hint under the pointer names what a click does next, from the
        // moment the switch moves: whether it showed before the click or
        // its delay ran out after it, and while the command is in flight.
        function test_hintFollowsTheSwitchUnderThePointer_data() {
            return [{ tag: "shown before the click", shownFirst: true },
                    { tag: "clicked before it showed", shownFirst: false }]
        }
        function test_hintFollowsTheSwitchUnderThePointer(data) {
            startWith({ delayMs: 300, ok: {}, state: root.stateWith(true) })
            const tip = control.ToolTip.toolTip
            mouseMove(control, control.width / 2, control.height / 2)
            if (data.shownFirst) {
                tryVerify(() => tip.visible && tip.parent === control, 5000)
                compare(tip.text, "Включить")
            }
            mouseClick(control)
            verify(control.pendingNow)
            tryVerify(() => tip.visible && tip.parent === control, 5000)
            compare(tip.text, "Выключить")
            tryVerify(() => !control.pendingNow && control.isOn, 5000)
            tryVerify(() => tip.visible, 5000)
            compare(tip.text, "Выключить")
            mouseMove(root, root.width - 1, root.height - 1)
            tryVerify(() => !tip.visible, 5000)
        }

        function test_linkNotReady() {
            AgentHarness.start({ state: { link: { kind: "unreachable" } } })
            tryVerify(() => Agent.connected, 5000)
            verify(!control.enabled)
            compare(findChild(control, "switchTrack").opacity, 0.45)
            compare(control.tipText, "Служба не отвечает")
            mouseClick(control)
            control.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            wait(200)
            compare(AgentHarness.countOf("connection.setEnabled"), 0)
        }
    }
}
