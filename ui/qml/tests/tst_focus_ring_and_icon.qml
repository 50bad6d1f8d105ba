import QtQuick
import QtTest
import Pelorin

Item {
    id: root
    width: 200
    height: 200

    Rectangle {
        id: button
        x: 20; y: 20; width: 30; height: 32
        radius: 7
        FocusRing { id: ring; cornerRadius: button.radius }
        Icon { id: icon; anchors.fill: parent; name: "check"; color: Theme.green }
    }
    Rectangle {
        id: square
        x: 100; y: 20; width: 10; height: 10
        FocusRing { id: squareRing }
    }
    Icon { id: empty }

    TestCase {
        name: "FocusRingAndIcon"
        when: windowShown

        function cleanup() {
            ThemeWatcher.setMode("auto")
            ring.shown = false
        }

        function test_ringGeometryAndColour() {
            compare(ring.radius, 10)
            compare(squareRing.radius, 3)
            compare(ring.width, button.width + 6)
            compare(ring.x, -3)
            verify(!ring.visible)
            ring.shown = true
            verify(ring.visible)
            ThemeWatcher.setMode("light")
            compare(ring.border.color, Qt.color("#007AFF"))
            ThemeWatcher.setMode("dark")
            compare(ring.border.color, Qt.color("#0A84FF"))
        }

        function test_iconAddressAndSize() {
            ThemeWatcher.setMode("light")
            const image = icon.children[0]
            compare(image.source.toString(), "image://glyph/check?c=34c759ff")
            compare(image.width, 16)
            compare(image.x, (button.width - 16) / 2)
            compare(image.status, Image.Ready)
            compare(icon._hex(Qt.rgba(0, 0, 0, 0.55)), "0000008c")
            compare(empty.implicitWidth, 16)
            compare(empty.children[0].source.toString(), "")
        }
    }
}
