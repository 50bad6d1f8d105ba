import QtQuick
import QtQuick.Layouts
import Pelorin
import "serviceFormat.js" as Fmt

// The block that says what keeps the service from the user (the agent's
// blocker): its title, its guidance with the commands set apart, Retry
// (the agent reconnects to the service) and a copy of the first command.
Rectangle {
    id: block

    property bool compact: false
    property string kind: Agent.hasBlocker ? Fmt._text(Agent.blocker.kind) : ""
    property string title: Agent.hasBlocker ? Fmt._text(Agent.blocker.title) : ""
    property string guidance: Agent.hasBlocker ? Fmt._text(Agent.blocker.guidance) : ""
    property bool titleOnly: false
    readonly property string text: title
    readonly property string tone: compact ? "warning" : "failure"
    readonly property bool richDetail: true
    readonly property string detail: {
        if (titleOnly || guidance === "")
            return ""
        const lead = kind === "unreachable"
            ? qsTr("Подключения, которые держит служба, продолжают работать, но управлять ими нельзя. ") : ""
        return lead + Fmt.richGuidance(guidance, Theme.monoFamily, Theme.dark ? Theme.cardAlt.toString() : "#FFFFFF")
    }
    readonly property var commands: titleOnly ? [] : Fmt.commandsIn(guidance)
    property bool retrying: false
    property string retryError: ""
    default property alias actions: actionRow.data
    readonly property color _color: tone === "failure" ? Theme.red : Theme.orange

    signal openSettingsRequested()

    function retry() {
        if (retrying)
            return
        retrying = true
        retryError = ""
        Agent.call("service.reconnect", {}, function (result, error) {
            block.retrying = false
            if (error)
                block.retryError = String(error.message)
        })
    }

    color: Theme.withAlpha(_color, compact ? Theme.bannerAlpha : Theme.calloutAlpha)
    radius: Theme.radiusCallout
    implicitWidth: layout.implicitWidth + 24
    implicitHeight: layout.implicitHeight + 24
    Accessible.role: Accessible.AlertMessage
    Accessible.name: title
    Accessible.description: detail.replace(/<[^>]*>/g, "").replace(/&nbsp;/g, " ")
        .replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&")

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        Icon {
            Layout.alignment: Qt.AlignTop
            name: block.compact ? "wrench" : "x-octagon"
            size: 15
            color: block._color
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 6

            TextEdit {
                objectName: "serviceTitle"
                Layout.fillWidth: true
                visible: block.title !== ""
                text: block.title
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                activeFocusOnPress: false
                selectionColor: Theme.selection
                color: Theme.text
                font.pixelSize: block.compact ? Theme.fontCallout : Theme.fontBody
                font.weight: block.compact ? Theme.weightSemibold : Font.Normal
                wrapMode: TextEdit.WordWrap
                Accessible.ignored: true
            }
            TextEdit {
                objectName: "serviceDetail"
                Layout.fillWidth: true
                visible: block.detail !== ""
                text: block.detail
                textFormat: TextEdit.RichText
                readOnly: true
                selectByMouse: true
                activeFocusOnPress: false
                selectionColor: Theme.selection
                color: Theme.textSecondary
                font.pixelSize: block.compact ? Theme.fontCaption : Theme.fontCallout
                wrapMode: TextEdit.WordWrap
                Accessible.ignored: true
            }
            Flow {
                id: actionRow
                objectName: "serviceActions"
                Layout.fillWidth: true
                spacing: 8

                AppButton {
                    objectName: "serviceRetry"
                    text: qsTr("Повторить")
                    kind: block.compact ? "primary" : "secondary"
                    implicitHeight: block.compact ? 24 : Theme.controlHeight
                    font.pixelSize: block.compact ? Theme.fontCallout : Theme.fontBody
                    busy: block.retrying
                    onClicked: block.retry()
                }
                AppButton {
                    objectName: "serviceCopyCommand"
                    text: qsTr("Скопировать команду")
                    visible: block.commands.length > 0
                    implicitHeight: block.compact ? 24 : Theme.controlHeight
                    font.pixelSize: block.compact ? Theme.fontCallout : Theme.fontBody
                    onClicked: Clipboard.setText(block.commands[0])
                }
                AppButton {
                    objectName: "serviceOpenSettings"
                    text: qsTr("Открыть настройки")
                    visible: block.compact
                    implicitHeight: 24
                    font.pixelSize: Theme.fontCallout
                    onClicked: block.openSettingsRequested()
                }
            }
            Text {
                objectName: "serviceRetryError"
                Layout.fillWidth: true
                visible: block.retryError !== ""
                text: block.retryError
                textFormat: Text.PlainText
                color: Theme.red
                font.pixelSize: Theme.fontCaption
                wrapMode: Text.WordWrap
            }
        }
    }
}
