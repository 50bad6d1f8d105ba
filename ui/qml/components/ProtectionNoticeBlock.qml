import QtQuick
import QtQuick.Layouts
import Pelorin
import "serviceFormat.js" as Fmt

// The red block that says protection was removed: the notice's headline, a
// copy of the whole notice, and its body as rich text built from escaped
// pieces (paragraphs joined, items indented, trailing commands set apart).
Rectangle {
    id: block

    property bool compact: false
    property string headline: Fmt._text(Agent.protectionNotice.headline)
    property string body: Fmt._text(Agent.protectionNotice.text)
    readonly property alias bodyText: bodyItem
    readonly property string html: Fmt.protectionHtml(headline, body, Theme.monoFamily, Theme.cardAlt.toString())

    visible: headline !== "" || body !== ""
    color: Theme.withAlpha(Theme.red, Theme.bannerAlpha)
    radius: Theme.radiusCallout
    implicitHeight: column.implicitHeight + 24
    Accessible.role: Accessible.AlertMessage
    Accessible.name: headline
    Accessible.description: body

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Icon {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                name: "x-octagon"
                size: 15
                color: Theme.red
            }
            Text {
                objectName: "protectionHeadline"
                Layout.fillWidth: true
                text: block.headline
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: block.compact ? Theme.fontCallout : Theme.fontBody
                font.weight: Theme.weightSemibold
                wrapMode: Text.WordWrap
                Accessible.ignored: true
            }
            CopyButton {
                objectName: "protectionCopy"
                Layout.alignment: Qt.AlignTop
                copyText: block.body
                tip: qsTr("Скопировать текст")
            }
        }
        TextEdit {
            id: bodyItem
            objectName: "protectionBody"
            Layout.fillWidth: true
            Layout.leftMargin: 23
            visible: block.html !== ""
            text: block.html
            textFormat: TextEdit.RichText
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: false
            selectionColor: Theme.selection
            color: Theme.text
            font.pixelSize: block.compact ? Theme.fontCaption : Theme.fontCallout
            wrapMode: TextEdit.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: block.body
        }
    }
}
