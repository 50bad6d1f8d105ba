import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// The status views' own texts wrap into rows that grow with them: a text
// of two lines never runs under the next row.
Item {
    id: root
    width: 800
    height: 700

    Component {
        id: exitComponent
        ExitStatusView { width: 680; height: 650 }
    }

    TestCase {
        name: "StatusWrapping"
        when: windowShown

        function cleanup() {
            AgentHarness.stop()
        }

        function test_theIdleExitsHintKeepsItsLines() {
            AgentHarness.applyState(AgentHarness.fixture("connectionsStatuses"))
            const view = createTemporaryObject(exitComponent, root, { connectionId: "00000000-0000-4000-8000-000000000012" })
            const hint = findChild(view, "idleText")
            verify(hint.visible)
            waitForRendering(view)
            verify(hint.lineCount > 1, "the hint wraps at this width")
            tryVerify(() => hint.parent.height >= hint.y + hint.height, 2000,
                      "row " + hint.parent.height + " for a text down to " + (hint.y + hint.height))
        }
    }
}
