import QtQuick
import QtQuick.Layouts
import Pelorin

// A value text with a status glyph before it. A text that fits stands at the
// right edge with the glyph just before it; a longer one takes the width
// left after the glyph and wraps (never narrower than 40).
Item {
    id: iconValue

    property string iconName: ""
    property color iconColor: Theme.text
    property string text: ""
    property color textColor: Theme.text
    property string label: ""
    readonly property alias textItem: valueText
    readonly property int iconSpace: iconName !== "" ? 21 : 0

    Layout.fillWidth: true
    implicitHeight: Math.max(valueText.implicitHeight, 18)
    implicitWidth: Math.ceil(metrics.advanceWidth) + 2 + iconSpace

    TextMetrics {
        id: metrics
        font: valueText.font
        text: iconValue.text
    }
    Icon {
        objectName: "valueIcon"
        visible: iconValue.iconName !== ""
        name: iconValue.iconName
        size: 15
        color: iconValue.iconColor
        x: valueText.x - 6 - width
        y: Math.floor((valueText.font.pixelSize * 1.3 - 15) / 2 + 0.5) + 1
    }
    TextEdit {
        id: valueText
        objectName: "valueText"
        anchors.right: parent.right
        anchors.top: parent.top
        width: Math.min(Math.ceil(metrics.advanceWidth) + 2,
                        Math.max(40, iconValue.width - iconValue.iconSpace))
        text: iconValue.text
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        textFormat: TextEdit.PlainText
        horizontalAlignment: TextEdit.AlignRight
        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
        color: iconValue.textColor
        selectionColor: Theme.selection
        font.pixelSize: Theme.fontBody
        Accessible.role: Accessible.StaticText
        Accessible.name: iconValue.label !== "" ? iconValue.label + ": " + iconValue.text
                                                : iconValue.text
    }
}
