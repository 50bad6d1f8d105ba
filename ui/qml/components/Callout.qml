import QtQuick
import QtQuick.Layouts
import Pelorin

// A tinted plate that explains a state in place: a tone glyph, a main text,
// a secondary detail and a row of actions. The detail is plain text; rich
// text only from pieces escaped by the caller (serviceFormat builds such).
Rectangle {
    id: callout

    property string tone: "warning"
    property string text: ""
    property string detail: ""
    property bool selectable: false
    property bool richDetail: false
    default property alias actions: actionRow.data
    readonly property color _color: tone === "failure" ? Theme.red : tone === "info" ? Theme.blue : Theme.orange
    readonly property string _glyph: tone === "failure" ? "x-octagon" : tone === "info" ? "info-circle" : "exclamation-triangle"

    color: Theme.withAlpha(_color, Theme.calloutAlpha)
    radius: Theme.radiusCallout
    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 24
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text
    Accessible.description: richDetail ? detail.replace(/<[^>]*>/g, "") : detail

    // Rich detail is meant to be built from escaped pieces; as a second
    // guard, only the few inline elements those pieces use survive, and no
    // attribute may name an address (no image, link or remote style).
    function _safeRich(html) {
        return String(html).replace(/<\/?([A-Za-z0-9]+)([^>]*)>/g, (tag, name, attributes) => {
            const allowed = ["p", "span", "b", "i", "br", "code"].indexOf(name.toLowerCase()) >= 0
            return allowed && !/url\s*\(|src\s*=|href\s*=/i.test(attributes) ? tag : ""
        })
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        Icon {
            objectName: "calloutIcon"
            Layout.alignment: Qt.AlignTop
            name: callout._glyph
            size: 15
            color: callout._color
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 6

            CalloutLine {
                name: "calloutText"
                Layout.fillWidth: true
                visible: callout.text !== ""
                content: callout.text
                editable: callout.selectable
                ink: Theme.text
                pixelSize: Theme.fontBody
            }
            CalloutLine {
                name: "calloutDetail"
                Layout.fillWidth: true
                visible: callout.detail !== ""
                content: callout.richDetail ? callout._safeRich(callout.detail) : callout.detail
                rich: callout.richDetail
                editable: callout.selectable
                ink: Theme.textSecondary
                pixelSize: Theme.fontCaption
            }
            Flow {
                id: actionRow
                objectName: "calloutActions"
                Layout.fillWidth: true
                spacing: 8
                visible: children.length > 0
            }
        }
    }

    // A line of the callout. Plain Text, which draws the same and costs far
    // less to make and lay out, unless the user may select it or it is rich
    // text: then a read-only TextEdit.
    component CalloutLine: Loader {
        property string name
        property string content
        property bool rich: false
        property bool editable: false
        property color ink
        property int pixelSize
        sourceComponent: editable || rich ? editLine : plainLine
    }
    Component {
        id: plainLine
        Text {
            readonly property Loader line: parent
            objectName: line.name
            text: line.content
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: line.ink
            font.pixelSize: line.pixelSize
            Accessible.ignored: true
        }
    }
    Component {
        id: editLine
        TextEdit {
            readonly property Loader line: parent
            objectName: line.name
            text: line.content
            textFormat: line.rich ? TextEdit.RichText : TextEdit.PlainText
            readOnly: true
            selectByMouse: line.editable
            selectionColor: Theme.selection
            wrapMode: TextEdit.Wrap
            color: line.ink
            font.pixelSize: line.pixelSize
            activeFocusOnPress: false
            Accessible.ignored: true
        }
    }
}
