import QtQuick
import QtQuick.Window
import Pelorin

// The brand tile at a chosen size, drawn sharp at the screen's resolution.
Item {
    id: mark

    property int size: 34

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        source: "image://glyph/brand"
        sourceSize.width: Math.ceil(mark.size * Screen.devicePixelRatio)
        sourceSize.height: Math.ceil(mark.size * Screen.devicePixelRatio)
        smooth: true
        asynchronous: false
    }
}
