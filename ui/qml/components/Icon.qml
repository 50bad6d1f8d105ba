import QtQuick
import QtQuick.Window
import Pelorin

// One glyph of the interface's icon set in a colour and square size,
// requested from the glyph image provider at the screen's pixel size.
Item {
    id: icon

    property string name: ""
    property color color: Theme.text
    property int size: 16

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    function _hex(c) {
        const pair = v => {
            const text = Math.round(v * 255).toString(16)
            return text.length < 2 ? "0" + text : text
        }
        return pair(c.r) + pair(c.g) + pair(c.b) + pair(c.a)
    }

    Image {
        anchors.centerIn: parent
        width: icon.size
        height: icon.size
        source: icon.name === "" ? "" : "image://glyph/" + icon.name + "?c=" + icon._hex(icon.color)
        sourceSize.width: Math.ceil(icon.size * Screen.devicePixelRatio)
        sourceSize.height: Math.ceil(icon.size * Screen.devicePixelRatio)
        fillMode: Image.PreserveAspectFit
        smooth: true
        asynchronous: false
    }
}
