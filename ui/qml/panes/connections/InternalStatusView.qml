import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Pelorin
import "connectionFormat.js" as Fmt

// The Status tab of an internal (FortiGate) connection: plates for a profile
// changed elsewhere and for why it is not up (fix the login, connect now),
// the gateway certificate (at the top while it is not trusted), the tunnel,
// what goes into the tunnel, and the session's warnings. Its only actions:
// trust the certificate, connect a paused connection here, open the profile.
StatusPage {
    id: view

    property string connectionId: ""
    property string kind: "internal"

    signal fixLoginRequested()

    readonly property var profile: info.config
    readonly property var session: info.session
    readonly property var row: info.row
    readonly property string status: session.status ? String(session.status)
                                                     : row.status ? String(row.status) : "disconnected"
    readonly property bool isActive: Fmt.isActiveStatus(status)
    readonly property bool untrusted: status === "certificateUntrusted"
    // The gateway refused the sign-in: nothing more is tried until the user
    // fixes the login and switches the connection on again (the row wins).
    readonly property bool loginRefused: (row.status ? String(row.status) : status) === "authFailed"
    readonly property string noteText: row.note ? String(row.note) : session.detail ? String(session.detail) : ""
    readonly property var addresses: profile.addresses ? Array.from(profile.addresses) : []
    readonly property var domains: profile.domains ? Array.from(profile.domains) : []
    readonly property string fingerprint: session.certificateSHA256 ? String(session.certificateSHA256) : ""
    readonly property var dnsCell: Fmt.internalDnsCell(profile, session)
    readonly property bool switching: Agent.pending[connectionId.toUpperCase()] !== undefined
    readonly property bool showPing: !!Agent.configuration.watchdog && Agent.configuration.watchdog.showPing === true

    property var domainStatuses: []
    property bool trusting: false
    property string trustError: ""
    property int _trustSeq: 0

    function refreshDomains() {
        const next = session.domains ? session.domains : []
        if (JSON.stringify(next) !== JSON.stringify(domainStatuses))
            domainStatuses = next
    }

    function trust() {
        if (trusting || fingerprint === "")
            return
        trusting = true
        trustError = ""
        const sequence = ++_trustSeq
        const self = weak.createObject(null, { target: view })
        Agent.call("connection.trustCertificate", { id: connectionId, sha256: fingerprint }, (reply, error) => {
            const alive = self.target
            self.destroy()
            if (!alive || alive._trustSeq !== sequence)
                return
            alive.trusting = false
            if (error)
                alive.trustError = error.message ? String(error.message) : ""
            else if (!reply || reply.outcome !== "saved")
                alive.trustError = reply && reply.message ? String(reply.message) : ""
            else if (reply.ask)
                Agent.offerGatewayPrompt(reply.ask)
        })
    }

    onSessionChanged: refreshDomains()
    Component.onCompleted: refreshDomains()

    // Holds the view weakly: the reference empties when the view goes.
    Component {
        id: weak
        QtObject { property QtObject target }
    }

    ConnectionInfo {
        id: info
        connectionId: view.connectionId
        kind: "internal"
    }

    component CertificateSection: FormSection {
        id: certSection
        width: parent ? parent.width : implicitWidth
        property var view: null
        readonly property bool known: !!view && view.untrusted && view.fingerprint !== ""
        readonly property int trustedCount: view && view.profile.trustedCertificates ? view.profile.trustedCertificates.length : 0

        title: qsTr("Сертификат шлюза")

        FieldRow {
            objectName: "certCheck"
            label: qsTr("Проверка")
            StatusValue {
                text: Fmt.certificateCheckText(certSection.trustedCount)
                mono: false
                tint: "secondary"
            }
        }
        FieldRow {
            objectName: "certSubject"
            label: qsTr("Владелец")
            visible: certSection.known && !!certSection.view.session.certificateSubject
            StatusValue {
                text: certSection.view && certSection.view.session.certificateSubject
                      ? String(certSection.view.session.certificateSubject) : ""
                mono: false
            }
        }
        FieldRow {
            objectName: "certIssuer"
            label: qsTr("Издатель")
            visible: certSection.known && !!certSection.view.session.certificateIssuer
            StatusValue {
                text: certSection.view && certSection.view.session.certificateIssuer
                      ? String(certSection.view.session.certificateIssuer) : ""
                mono: false
            }
        }
        FieldRow {
            objectName: "certFingerprint"
            label: qsTr("SHA-256")
            alignTop: true
            visible: certSection.known
            Row {
                width: parent.width
                Layout.fillWidth: true
                spacing: 6
                StatusValue {
                    objectName: "value"
                    width: parent.width - copy.width - 6
                    text: certSection.view ? Fmt.fingerprintWrapped(certSection.view.fingerprint) : ""
                    font.pixelSize: Theme.fontCaption
                }
                CopyButton {
                    id: copy
                    objectName: "copyFingerprint"
                    tip: qsTr("Скопировать отпечаток")
                    copyText: certSection.view ? certSection.view.fingerprint : ""
                }
            }
        }
        Item {
            width: parent.width
            Layout.fillWidth: true
            height: trustColumn.implicitHeight + 20
            visible: certSection.known
            Rectangle { x: 14; width: parent.width - 28; height: 1; color: Theme.separator }
            Column {
                id: trustColumn
                x: 14
                y: 10
                width: parent.width - 28
                spacing: 6
                AppButton {
                    objectName: "trustButton"
                    text: qsTr("Доверять этому сертификату")
                    busy: !!certSection.view && certSection.view.trusting
                    enabled: Agent.linkReady
                    ToolTip.text: qsTr("Отпечаток попадёт в профиль, подключение включится снова")
                    onClicked: certSection.view.trust()
                }
                Text {
                    objectName: "trustError"
                    width: parent.width
                    visible: text !== ""
                    text: certSection.view ? certSection.view.trustError : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.red
                    font.pixelSize: Theme.fontCaption
                }
            }
        }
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
        tone: view.row.tone === "failure" ? "failure" : view.status === "paused" ? "progress" : "warning"

        AppButton {
            objectName: "fixLoginButton"
            visible: view.loginRefused
            text: qsTr("Исправить логин или пароль")
            onClicked: view.fixLoginRequested()
        }
        AppButton {
            objectName: "connectNowButton"
            visible: view.status === "paused"
            text: qsTr("Подключить сейчас")
            busy: view.switching
            enabled: Agent.linkReady && !view.switching
            ToolTip.text: qsTr("Подключиться здесь. Если шлюз держит другое устройство, Пелорин спросит, на сколько поставить его на паузу.")
            onClicked: Agent.toggle(view.connectionId, true)
        }
    }

    CertificateSection {
        objectName: "certificateTop"
        view: view
        visible: view.untrusted
    }

    FormSection {
        width: parent ? parent.width : implicitWidth
        objectName: "tunnelSection"
        title: qsTr("Туннель")

        TunnelRows {
            session: view.session
            connectionRow: view.row
            shown: view.isActive
            showPing: view.showPing
            now: view.now
        }
        FieldRow {
            objectName: "gatewayRow"
            label: qsTr("Шлюз FortiGate")
            visible: view.isActive
            StatusValue {
                text: view.session.serverAddress ? String(view.session.serverAddress)
                    : view.profile.host ? String(view.profile.host) : ""
            }
        }
        FieldRow {
            objectName: "dnsRow"
            label: qsTr("DNS доменов")
            alignTop: true
            visible: view.isActive
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                StatusValue {
                    objectName: "dnsValue"
                    text: view.dnsCell.text
                    mono: view.dnsCell.mono
                    tint: view.dnsCell.color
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
        FieldRow {
            objectName: "gatewayIdleRow"
            label: qsTr("Шлюз")
            visible: !view.isActive
            StatusValue {
                text: (view.profile.host ? String(view.profile.host) : "") + ":"
                      + (Fmt.has(view.profile.port) && view.profile.port !== "" ? String(view.profile.port) : "")
            }
        }
        Item {
            width: parent.width
            Layout.fillWidth: true
            height: idleText.implicitHeight + 20
            // A refused sign-in waits for no turn: the plate above says what
            // to do.
            visible: !view.isActive && !view.loginRefused
                     && (view.session.enabled === true || view.row.isOn === true)
            Rectangle { x: 14; width: parent.width - 28; height: 1; color: Theme.separator }
            Text {
                id: idleText
                objectName: "idleText"
                x: 14
                y: 10
                width: parent.width - 28
                text: qsTr("Подключение включено и ждёт своей очереди: причина — выше.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.pixelSize: Theme.fontBody
            }
        }
        PhysicalRow {}
    }

    FormSection {
        width: parent ? parent.width : implicitWidth
        objectName: "routesSection"
        title: qsTr("Что идёт в туннель")

        FieldRow {
            objectName: "ipv4Row"
            label: qsTr("IPv4")
            alignTop: true
            StatusValue {
                objectName: "ipv4Value"
                text: view.addresses.length > 0 ? view.addresses.join("\n") : qsTr("нет")
                mono: view.addresses.length > 0
                tint: view.addresses.length > 0 ? "" : "secondary"
            }
        }
        FieldRow {
            objectName: "domainsNoneRow"
            label: qsTr("Домены")
            visible: view.domains.length === 0
            StatusValue {
                text: qsTr("нет")
                mono: false
                tint: "secondary"
            }
        }
        RepeaterColumn {
            model: view.domains.length > 0 && view.isActive ? view.domainStatuses : []
            DomainStatusRow {
                required property var modelData
                objectName: "domainStatus_" + index
                required property int index
                status: modelData
            }
        }
        FieldRow {
            objectName: "domainsListRow"
            label: qsTr("Домены")
            alignTop: true
            visible: view.domains.length > 0 && !(view.isActive && view.domainStatuses.length > 0)
            StatusValue { text: view.domains.join("\n") }
        }
    }

    CertificateSection {
        objectName: "certificateBottom"
        view: view
        visible: !view.untrusted
    }

    WarningsSection {
        warnings: view.session.warnings ? view.session.warnings : []
    }
}
