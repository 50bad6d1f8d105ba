import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin

// The "Прямо в интернет" screen: the direct sets and, while an exit is on,
// how the listed domains resolve now. It holds no form; the sets are saved
// by their own commands.
Item {
    id: screen

    property int maxFormWidth: 760
    property var domains: []
    property string _domainsJson: "[]"
    readonly property alias setsSection: sets
    readonly property bool exitEnabled: {
        const sessions = Agent.snapshot && Agent.snapshot.sessions ? Agent.snapshot.sessions : []
        for (const s of sessions) {
            if (s && s.kind === "exit" && s.enabled === true)
                return true
        }
        return false
    }
    readonly property bool showDomains: exitEnabled && domains.length > 0

    objectName: "directListEditor"
    implicitWidth: 640
    implicitHeight: 600
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Список «Прямо в интернет»")

    function takeDomains() {
        const list = Agent.snapshot && Agent.snapshot.directDomains ? Agent.snapshot.directDomains : []
        const json = JSON.stringify(list)
        if (json === _domainsJson)
            return
        _domainsJson = json
        domains = list
    }

    Component.onCompleted: takeDomains()
    Connections {
        target: Agent
        function onSnapshotChanged() { screen.takeDomains() }
        function onHasStateChanged() { screen.takeDomains() }
    }

    RowLayout {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 16
        spacing: 14
        DirectBadge {
            objectName: "directBadge"
            Layout.alignment: Qt.AlignVCenter
            size: Theme.tileSizeLarge
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                objectName: "directTitle"
                Layout.fillWidth: true
                text: qsTr("Прямо в интернет")
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: Theme.fontTitle2
                font.weight: Theme.weightSemibold
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "directSubtitle"
                Layout.fillWidth: true
                text: qsTr("Один список на все выходы: эти адреса идут через провайдера, мимо VPS")
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: Theme.fontCallout
                wrapMode: Text.Wrap
            }
        }
        AppButton {
            objectName: "directAddButton"
            Layout.alignment: Qt.AlignTop
            kind: "secondary"
            iconName: "plus"
            enabled: sets.supported && Agent.connected
            Accessible.name: qsTr("Новый набор")
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Новый набор")
            onClicked: sets.ownDialog.openFor(null)
        }
    }
    Rectangle {
        id: separator
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.topMargin: 12
        height: 1
        color: Theme.separator
    }

    KeyScrollPage {
        id: page
        objectName: "formScroll"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: separator.bottom
        anchors.bottom: parent.bottom
        tabStop: false

        Item {
            width: page.column.width
            implicitHeight: formColumn.implicitHeight
            ColumnLayout {
                id: formColumn
                objectName: "formColumn"
                width: Math.max(0, Math.min(screen.maxFormWidth, parent.width))
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 18

                DirectSetsSection {
                    id: sets
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "directNote"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    text: qsTr("Домены в наборах резолвятся через DNS вашей сети, не через DNS выхода, и покрывают поддомены. Адреса шлюзов FortiGate и серверов WireGuard сюда писать не нужно: они и так идут напрямую. Запись, которая пересекается с внутренним подключением, остаётся в его туннеле.")
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontCaption
                    wrapMode: Text.Wrap
                }
                FormSection {
                    objectName: "resolveSection"
                    Layout.fillWidth: true
                    visible: screen.showDomains
                    title: qsTr("Как резолвятся домены сейчас")
                    footer: qsTr("Если DNS сети не ответил, прежние адреса остаются, пока не истекли. В выход такое имя не отправляется.")
                    RepeaterColumn {
                        model: screen.domains
                        delegate: DomainStatusRow {
                            required property var modelData
                            status: modelData
                        }
                    }
                }
            }
        }
    }
}
