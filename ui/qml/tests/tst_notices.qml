import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 700
    height: 500

    NoticeStack { id: stack; x: 10; width: 460 }
    NoticeStack {
        id: local
        x: 10; y: 300; width: 300
        compact: true
    }

    function noticeState(notices) {
        return { link: { kind: "ready" }, notices: notices }
    }

    TestCase {
        name: "Notices"
        when: windowShown

        function cleanupTestCase() { AgentHarness.stop() }

        function views(of) {
            const found = []
            for (let i = 0; i < of.children.length; ++i) {
                const child = of.children[i]
                if (child.noticeId !== undefined) {
                    if (child.visible)
                        found.push(child)
                } else if (!(child instanceof Repeater)) {
                    found.push(...views(child))
                }
            }
            return found
        }

        // The notices change under the stack while the agent ends: their
        // rows never stand straight in the stack's layout, whose engine can
        // read a row that the change has just freed; the stack empties as the
        // link goes and fills again from the restarted agent's state.
        function test_noticesChangeWhileTheAgentGoesAway() {
            const first = [{ id: "N1", kind: "warning", text: "первое" },
                           { id: "N2", kind: "error", text: "второе" }]
            AgentHarness.start({ state: root.noticeState(first),
                                 commands: { "connection.setEnabled": { error: { code: "x", message: "Шлюз не ответил" } } } })
            AgentHarness.setAutoRestart(true)
            tryCompare(Agent.notices, "count", 2, 5000)
            Agent.toggle("ID1", true)
            tryVerify(() => stack.switchFailures.length === 1, 3000)
            for (let round = 0; round < 3; ++round) {
                Agent.call("fake.state", { state: root.noticeState(first.concat([
                    { id: "N" + (3 + round), kind: "info", text: "ещё " + round }])) })
                Agent.call("fake.crash", {})
                tryVerify(() => !Agent.linkReady, 5000)
                tryVerify(() => Agent.linkReady, 15000)
                const notices = () => views(stack).filter(v => v.objectName !== "switchFailure")
                tryVerify(() => notices().length === Agent.notices.count, 5000)
            }
            for (const view of views(stack).concat(views(local))) {
                verify(view.parent !== stack && view.parent !== local,
                       "a notice stands straight in the stack's layout")
                verify(view.x + view.width <= stack.width)
            }
            compare(findChild(stack, "switchFailure").text, "Шлюз не ответил")
            stack.dismissSwitchFailure(stack.switchFailures[0].id)
            AgentHarness.setAutoRestart(false)
        }

        function test_agentNoticesShowAndCloseThroughTheAgent() {
            AgentHarness.setTimings(1500, 6000)
            AgentHarness.start({ state: root.noticeState([
                { id: "N1", kind: "warning", text: "первое" },
                { id: "N2", kind: "error", text: "второе" }]) })
            tryCompare(Agent.notices, "count", 2, 5000)
            verify(stack.visible)
            const shown = views(stack)
            compare(shown.map(v => v.text), ["первое", "второе"])
            verify(shown[0].width <= Theme.noticeMaxWidth)
            // Right-aligned in the window look.
            tryVerify(() => shown[0].x + shown[0].width === stack.width)
            const close = findChild(shown[1], "noticeClose")
            close.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryVerify(() => AgentHarness.countOf("notice.dismiss") === 1, 3000)
            compare(AgentHarness.argsOf("notice.dismiss")[0].id, "N2")
            mouseClick(findChild(shown[0], "noticeClose"))
            tryVerify(() => AgentHarness.countOf("notice.dismiss") === 2, 3000)
            // Nothing leaves until the agent drops it.
            compare(views(stack).length, 2)
        }

        function test_repeatedStateDoesNotFadeAgain() {
            const notices = [{ id: "N1", kind: "warning", text: "первое" }]
            AgentHarness.start({ state: root.noticeState(notices) })
            tryCompare(Agent.notices, "count", 1, 5000)
            const first = views(stack)[0]
            tryCompare(first, "opacity", 1, 1000)
            Agent.call("fake.state", { state: root.noticeState(notices.concat([{ id: "N3", kind: "info", text: "новое" }])) })
            tryCompare(Agent.notices, "count", 2, 3000)
            verify(views(stack)[0] === first)
            compare(first.opacity, 1)
            verify(views(stack)[1].opacity < 1)
        }

        function test_switchFailureShowsUntilClosed() {
            AgentHarness.start({ state: root.noticeState([]),
                                 commands: { "connection.setEnabled": { error: { code: "x", message: "Шлюз не ответил" } } } })
            tryVerify(() => Agent.linkReady, 5000)
            verify(!stack.visible)
            Agent.toggle("ID1", true)
            tryVerify(() => stack.switchFailures.length === 1, 3000)
            verify(stack.visible)
            const view = findChild(stack, "switchFailure")
            compare(view.text, "Шлюз не ответил")
            compare(view.kind, "error")
            mouseClick(findChild(view, "noticeClose"))
            compare(stack.switchFailures.length, 0)
            verify(!stack.visible)
            compare(AgentHarness.countOf("notice.dismiss"), 0)
        }

        function test_compactLookAndPlainText() {
            AgentHarness.start({ state: root.noticeState([
                { id: "a", kind: "error", text: "<b>x</b><img src=x>" },
                { id: "b", kind: "strange", text: "b" }]) })
            tryCompare(Agent.notices, "count", 2, 5000)
            const shown = views(local)
            compare(shown.length, 2)
            tryCompare(shown[0], "width", local.width)
            const text = findChild(shown[0], "noticeText")
            compare(text.textFormat, TextEdit.PlainText)
            compare(text.text, "<b>x</b><img src=x>")
            verify(!findChild(shown[0], "noticeShadow").visible)
            compare(findChild(shown[0], "noticeCard").border.width, 0)
            // An unknown kind looks like info.
            compare(findChild(shown[1], "noticeCard").color, Theme.withAlpha(Theme.green, Theme.bannerAlpha))
        }
    }
}
