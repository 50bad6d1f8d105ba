import QtQuick
import QtQuick.Window
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 100
    height: 100

    Component {
        id: windowWithDot
        Window {
            property alias dot: dot
            width: 50
            height: 50
            Item {
                id: parentItem
                objectName: "parentItem"
                StatusDot { id: dot; tone: "progress" }
            }
        }
    }

    StatusDot { id: loose; tone: "strange" }

    TestCase {
        name: "StatusDot"
        when: windowShown

        function pulseOf(dot) {
            for (let i = 0; i < dot.resources.length; ++i) {
                if (dot.resources[i].objectName === "pulse")
                    return dot.resources[i]
            }
            return null
        }
        function ringOf(dot) { return findChild(dot, "ring") }

        function test_pulseRunsOnlyWhileSeen() {
            const window = createTemporaryObject(windowWithDot, root)
            const dot = window.dot
            const pulse = pulseOf(dot)
            verify(pulse !== null)
            verify(!dot.windowShown)
            verify(!pulse.running)
            window.show()
            tryVerify(() => dot.windowShown)
            verify(pulse.running)
            window.showMinimized()
            tryVerify(() => !pulse.running)
            window.showNormal()
            tryVerify(() => pulse.running)
            window.hide()
            tryVerify(() => !pulse.running)
            window.show()
            tryVerify(() => pulse.running)
            dot.parent.visible = false
            verify(!pulse.running)
            dot.parent.visible = true
            verify(pulse.running)
            dot.size = 0
            verify(!pulse.running)
        }

        // The ring is unseen until the pulse first runs, every start begins at
        // the first frame (scale 1, opacity 1), a stop keeps the moment's look,
        // and one pulse still spreads to 2.4 times the dot over the whole
        // duration. Under the software renderer the ring moves in steps of a
        // thirtieth of a second or so, never more often.
        function test_pulseLook() {
            const window = createTemporaryObject(windowWithDot, root)
            const dot = window.dot
            const ring = ringOf(dot)
            const pulse = pulseOf(dot)
            compare(ring.opacity, 0)
            compare(ring.scale, 1)
            window.show()
            tryVerify(() => pulse.running)
            tryVerify(() => ring.scale > 1.5, 1000)
            verify(ring.opacity > 0 && ring.opacity < 0.7, "opacity " + ring.opacity)
            fuzzyCompare(ring.opacity, 1 - (ring.scale - 1) / 1.4, 0.001)
            dot.parent.visible = false
            verify(!pulse.running)
            const keptScale = ring.scale
            wait(100)
            compare(ring.scale, keptScale)
            dot.parent.visible = true
            verify(pulse.running)
            compare(ring.scale, 1)
            compare(ring.opacity, 1)

            const software = GraphicsInfo.api === GraphicsInfo.Software
            const seen = {}
            const started = Date.now()
            while (Date.now() - started < Theme.pulseDuration) {
                const step = (ring.scale - 1) / 1.4 * Math.round(Theme.pulseDuration / 33)
                if (software)
                    fuzzyCompare(step, Math.round(step), 0.0001)
                seen[ring.scale.toFixed(4)] = true
                wait(5)
            }
            const values = Object.keys(seen).map(Number)
            verify(values.length >= 10, "the ring hardly moved: " + values.length + " looks")
            verify(Math.max(...values) > 2.2, "largest scale " + Math.max(...values))
        }

        function test_colours() {
            ThemeWatcher.setMode("light")
            compare(loose.color, Qt.color("#6B6B72"))
            verify(!ringOf(loose).visible)
            verify(loose.windowShown)
            const window = createTemporaryObject(windowWithDot, root)
            const dot = window.dot
            dot.color = "grey"
            compare(dot.color, Qt.color("grey"))
            const ring = ringOf(dot)
            compare(ring.border.color.r.toFixed(3), Qt.color("#FF9500").r.toFixed(3))
            compare(ring.border.color.a.toFixed(2), "0.60")
            ThemeWatcher.setMode("auto")
        }

        function test_ringWidths_data() {
            return [{ tag: "2", size: 2, width: 1 }, { tag: "8", size: 8, width: 2 },
                    { tag: "12", size: 12, width: 3 }]
        }
        function test_ringWidths(data) {
            loose.size = data.size
            compare(ringOf(loose).border.width, data.width)
        }
    }
}
