import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Pelorin
import "connectionFormat.js" as Fmt

// The Status tab of an exit: plates for a profile changed elsewhere and for
// why the exit is not up, the exit's section (external address, tunnel,
// handshake, server, DNS, physical network), the direct-to-internet list and
// the session's warnings. Read-only.
StatusPage {
    id: view

    property string connectionId: ""
    property string kind: "exit"

    signal openDirectListRequested()

    readonly property var exitProfile: info.config
    readonly property var session: info.session
    readonly property var row: info.row
    readonly property string status: session.status ? String(session.status)
                                                     : row.status ? String(row.status) : "disconnected"
    readonly property bool isActive: Fmt.isActiveStatus(status)
    readonly property string noteText: row.note ? String(row.note) : session.detail ? String(session.detail) : ""
    readonly property var dnsCell: Fmt.exitDnsCell(exitProfile, session)
    readonly property var direct: Fmt.directCounts(Agent.configuration)
    readonly property int directAddresses: direct.addresses
    readonly property int directDomains: direct.domains
    readonly property string _port: exitProfile.endpointPort ? String(exitProfile.endpointPort) : ""
    readonly property string endpoint: (exitProfile.endpointHost ? String(exitProfile.endpointHost) : "") + ":" + _port
    readonly property bool hasHandshake: Fmt.has(session.lastHandshake)

    ConnectionInfo {
        id: info
        connectionId: view.connectionId
        kind: "exit"
    }

    Callout {
        objectName: "staleCallout"
        width: parent.width
        visible: info.stale
        tone: "warning"
        text: qsTr("Профиль изменён на другом устройстве. Туннель работает по старым настройкам, пока его не переподключить.")
    }

    Callout {
        objectName: "noteCallout"
        width: parent.width
        visible: view.noteText !== ""
        text: view.noteText
        selectable: true
        tone: view.row.tone === "failure" ? "failure" : "warning"
    }

    FormSection {
        width: parent ? parent.width : implicitWidth
        objectName: "exitSection"
        title: qsTr("Выход")

        FieldRow {
            id: externalRow
            objectName: "externalIpRow"
            label: qsTr("Внешний IPv4")
            visible: view.isActive
            readonly property bool known: !!view.session.externalIPv4
            StatusValue {
                objectName: "externalIp"
                text: externalRow.known ? String(view.session.externalIPv4)
                    : view.status === "connected" && Agent.linkReady ? qsTr("проверяется…") : "\u2014"
                mono: externalRow.known
                tint: externalRow.known ? "" : "secondary"
            }
        }

        TunnelRows {
            session: view.session
            connectionRow: view.row
            shown: view.isActive
            showPing: false
            now: view.now
        }

        FieldRow {
            objectName: "handshakeRow"
            label: qsTr("Рукопожатие")
            visible: view.isActive && view.hasHandshake
            StatusValue {
                objectName: "handshake"
                text: view.hasHandshake ? Fmt.agoText(view.now - Number(view.session.lastHandshake)) : ""
                mono: false
                tint: "secondary"
            }
        }

        FieldRow {
            objectName: "serverActiveRow"
            label: qsTr("Сервер WireGuard")
            visible: view.isActive
            StatusValue {
                text: (view.session.serverAddress ? String(view.session.serverAddress)
                       : view.exitProfile.endpointHost ? String(view.exitProfile.endpointHost) : "") + ":" + view._port
            }
        }

        FieldRow {
            objectName: "serverIdleRow"
            label: qsTr("Сервер")
            visible: !view.isActive
            StatusValue { text: view.endpoint }
        }

        Item {
            width: parent.width
            Layout.fillWidth: true
            // The section's layout follows the implicit height, so the row
            // grows with the hint's lines.
            implicitHeight: idleText.implicitHeight + 20
            visible: !view.isActive
            Rectangle { x: 14; width: parent.width - 28; height: 1; color: Theme.separator }
            Text {
                id: idleText
                objectName: "idleText"
                x: 14
                y: 10
                width: parent.width - 28
                text: view.session.enabled === true || view.row.isOn === true
                      ? qsTr("Выход включён и ждёт своей очереди: причина — выше.")
                      : qsTr("Включите выход переключателем вверху. Включение гасит другой выход, если он был включён.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.pixelSize: Theme.fontBody
            }
        }

        FieldRow {
            objectName: "dnsRow"
            label: qsTr("DNS на время выхода")
            alignTop: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                StatusValue {
                    objectName: "dnsValue"
                    text: view.dnsCell.text
                    mono: view.dnsCell.mono
                }
                Text {
                    objectName: "dnsSub"
                    Layout.fillWidth: true
                    visible: view.dnsCell.sub !== ""
                    text: view.dnsCell.sub
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignRight
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontCaption
                }
            }
        }

        PhysicalRow {}
    }

    FormSection {
        width: parent ? parent.width : implicitWidth
        objectName: "directSection"
        title: qsTr("Прямо в интернет")
        footer: qsTr("Один список на все выходы: эти адреса идут через провайдера, мимо VPS.")

        FieldRow {
            label: qsTr("Записей")
            StatusValue {
                objectName: "directEntries"
                text: Fmt.directEntriesText(view.directAddresses, view.directDomains)
                mono: false
                tint: "secondary"
            }
        }
        Item {
            width: parent.width
            Layout.fillWidth: true
            height: openButton.implicitHeight + 20
            Rectangle { x: 14; width: parent.width - 28; height: 1; color: Theme.separator }
            AppButton {
                id: openButton
                objectName: "openDirectList"
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Открыть список «Прямо в интернет»")
                onClicked: view.openDirectListRequested()
            }
        }
    }

    WarningsSection {
        warnings: view.session.warnings ? view.session.warnings : []
    }
}
