import QtQuick
import QtQuick.Layouts
import Pelorin

// What an openfortivpn import carried over and the agent's notes on the file,
// one a row. What the file gave and the notes are the agent's ready texts,
// shown as plain text.
FormSection {
    id: block

    property string fileName: ""
    // What the file gave, as the agent names it ("Шлюз и логин перенесены
    // из файла."); nothing is claimed where the agent says nothing.
    property string summary: ""
    property var notes: []

    // The agent names the file by its last component; a path that still
    // carries folders shows only the file's own name.
    readonly property string shownName: String(block.fileName).split(/[\\/]/).pop()

    objectName: "importNotes"
    title: qsTr("Импорт из «%1»").arg(block.shownName)

    Item {
        Layout.fillWidth: true
        implicitHeight: introRow.implicitHeight + 20
        RowLayout {
            id: introRow
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.topMargin: 10
            anchors.bottomMargin: 10
            spacing: 10
            Icon {
                name: "import"
                size: 15
                color: Theme.accent
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
            }
            Text {
                objectName: "importIntro"
                Layout.fillWidth: true
                text: [block.summary, qsTr("Адресов и доменов в нём нет: впишите ниже, что должно идти в туннель, и нажмите «Добавить».")]
                      .filter(part => part !== "").join(" ")
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: Theme.fontBody
                wrapMode: Text.Wrap
            }
        }
    }
    RepeaterColumn {
        model: block.notes || []
        delegate: Item {
            required property var modelData
            width: parent ? parent.width : 0
            implicitHeight: noteRow.implicitHeight + 16
            Rectangle {
                x: 14
                width: parent.width - 28
                height: 1
                color: Theme.separator
            }
            RowLayout {
                id: noteRow
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 10
                Icon {
                    name: "info-circle"
                    size: 12
                    color: Theme.textSecondary
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 1
                }
                Text {
                    objectName: "importNote"
                    Layout.fillWidth: true
                    text: modelData === undefined || modelData === null ? "" : String(modelData)
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontCallout
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
