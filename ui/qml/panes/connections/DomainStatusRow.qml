import QtQuick
import QtQuick.Layouts
import Pelorin

// How one domain resolves right now: the name in the label column, on the
// right its addresses one per line, "ещё не резолвился" while it has none,
// or an orange triangle with the reason when resolving failed.
Item {
    id: row

    property var status: ({})
    readonly property var addresses: status && status.addresses ? Array.from(status.addresses) : []
    readonly property string problem: status && status.problem !== undefined && status.problem !== null
                                      ? String(status.problem) : ""

    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true
    implicitWidth: content.implicitWidth + 28
    implicitHeight: content.implicitHeight + 16

    Rectangle {
        objectName: "separator"
        visible: row.y + (row.parent && row.parent.stacksRows === true ? row.parent.y : 0) > 0.5
        x: 14
        width: row.width - 28
        height: 1
        color: Theme.separator
    }

    RowLayout {
        id: content
        x: 14
        y: 8
        width: row.width - 28
        spacing: 12

        TextEdit {
            objectName: "domainName"
            Layout.preferredWidth: Theme.formLabelWidth
            Layout.maximumWidth: Theme.formLabelWidth
            Layout.alignment: Qt.AlignTop
            text: row.status && row.status.name !== undefined && row.status.name !== null ? String(row.status.name) : ""
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: false
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            color: Theme.text
            font.pixelSize: Theme.fontBody
            font.family: Theme.monoFamily
            selectionColor: Theme.selection
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 6
            Item { Layout.fillWidth: true }
            Icon {
                objectName: "problemIcon"
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                visible: row.problem !== ""
                name: "exclamation-triangle"
                size: 13
                color: Theme.orange
            }
            StatusValue {
                objectName: "domainValue"
                Layout.fillWidth: row.problem !== ""
                Layout.alignment: Qt.AlignTop
                width: undefined
                text: row.problem !== "" ? row.problem
                    : row.addresses.length === 0 ? qsTr("ещё не резолвился") : row.addresses.join("\n")
                mono: row.problem === "" && row.addresses.length > 0
                tint: row.problem !== "" ? "orange" : row.addresses.length === 0 ? "secondary" : ""
            }
        }
    }
}
