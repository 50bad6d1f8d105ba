import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Pelorin
import "connectionFormat.js" as Fmt

// The untrusted certificate a gateway presented, with its owner, issuer and
// fingerprint, and the button that trusts exactly that fingerprint. Rows for
// a form section's card; the profile editor places it, and it hides itself
// unless the certificate is untrusted.
Column {
    id: box

    property string connectionId: ""
    property var form: null
    property bool showCheck: false
    property bool onlyWhenUntrusted: true
    property int labelWidth: Theme.formLabelWidth
    property bool busy: false
    property string errorText: ""

    signal trusted()

    readonly property var session: { Agent.snapshot; return connectionId !== "" ? Agent.session(connectionId) : {} }
    readonly property var profile: { Agent.configuration; return connectionId !== "" ? Agent.profile(connectionId) : {} }
    readonly property string fingerprint: _field(session.certificateSHA256)
    readonly property string subject: _field(session.certificateSubject)
    readonly property string issuer: _field(session.certificateIssuer)
    readonly property bool untrusted: session.status === "certificateUntrusted" && fingerprint !== ""
    readonly property int trustedCount: profile.trustedCertificates ? profile.trustedCertificates.length : 0
    readonly property string fingerprintDisplay: formatFingerprint(fingerprint)
    readonly property real valueWidth: Math.max(0, width - 28 - labelWidth - 12)
    readonly property real fingerprintWidth: Math.max(0, valueWidth - 32)
    readonly property string fingerprintLines: wrapPairs(fingerprintDisplay,
                                                         fingerprintWidth >= 300 ? 16 : fingerprintWidth >= 150 ? 8 : 4)

    function _field(value) {
        return Fmt.has(value) ? String(value) : ""
    }

    function formatFingerprint(value) {
        const text = Fmt.has(value) ? String(value) : ""
        if (!/^[0-9a-fA-F]{64}$/.test(text))
            return text
        const pairs = []
        for (let i = 0; i < 64; i += 2)
            pairs.push(text.substr(i, 2).toUpperCase())
        return pairs.join(":")
    }

    function wrapPairs(display, perLine) {
        const parts = String(display).split(":")
        if (parts.length < 2 || parts.some(part => part.length !== 2))
            return display
        const lines = []
        for (let i = 0; i < parts.length; i += perLine)
            lines.push(parts.slice(i, i + perLine).join(":"))
        return lines.join("\n")
    }

    function trust() {
        if (busy || connectionId === "" || fingerprint === "")
            return
        busy = true
        errorText = ""
        if (form)
            form.flush()
        const holder = weak.createObject(null, { target: box })
        const id = connectionId
        Agent.call("connection.trustCertificate", { id: id, sha256: fingerprint }, (reply, error) => {
            const alive = holder.target
            holder.destroy()
            if (!alive)
                return
            alive.busy = false
            if (error) {
                alive.errorText = Fmt.has(error.message) ? String(error.message) : ""
                return
            }
            if (!reply || reply.outcome !== "saved") {
                alive.errorText = reply && Fmt.has(reply.message) && String(reply.message) !== ""
                                  ? String(reply.message) : qsTr("Отпечаток не добавлен.")
                return
            }
            // Switching on goes through the gateway-aware path: a held
            // gateway asks like a switch does.
            if (reply.ask)
                Agent.offerGatewayPrompt(reply.ask)
            if (alive.form && alive.form.loaded) {
                if (reply.edit && reply.edit.profile)
                    alive.form.adopt(reply.edit)
                else
                    alive.form.reload()
            }
            alive.trusted()
        })
    }

    objectName: "certificateTrustBox"
    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true
    visible: !onlyWhenUntrusted || untrusted

    Component {
        id: weak
        QtObject { property QtObject target }
    }

    component InfoRow: Item {
        id: infoRow
        property string label: ""
        default property alias value: slot.data
        readonly property bool topmost: {
            // The first visible row draws no line when the block's own line shows.
            for (let i = 0; i < box.children.length; ++i) {
                const child = box.children[i]
                if (child.visible && child.height > 0 && child !== topLine)
                    return child === infoRow
            }
            return false
        }
        width: box.width
        height: visible ? Math.max(labelText.implicitHeight, slot.childrenRect.height) + 16 : 0
        Rectangle {
            visible: !infoRow.topmost
            x: 14
            width: parent.width - 28
            height: 1
            color: Theme.separator
        }
        Text {
            id: labelText
            x: 14
            y: 8
            width: box.labelWidth
            text: infoRow.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.fontBody
            Accessible.ignored: true
        }
        Item {
            id: slot
            x: 14 + box.labelWidth + 12
            y: 8
            width: box.valueWidth
            height: childrenRect.height
        }
    }

    component SelectableValue: TextEdit {
        width: box.valueWidth
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        color: Theme.text
        font.pixelSize: Theme.fontBody
        selectionColor: Theme.selection
        Accessible.role: Accessible.StaticText
    }

    Rectangle {
        id: topLine
        visible: box.y > 0.5
        x: 14
        width: box.width - 28
        height: visible ? 1 : 0
        color: Theme.separator
    }

    InfoRow {
        objectName: "trustCheckRow"
        visible: box.showCheck
        label: qsTr("Проверка")
        Text {
            objectName: "trustCheckText"
            width: box.valueWidth
            text: box.trustedCount > 0 ? qsTr("системные корневые и доверенные отпечатки: %1").arg(box.trustedCount)
                                       : qsTr("по системным корневым сертификатам")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.textSecondary
            font.pixelSize: Theme.fontBody
        }
    }
    InfoRow {
        objectName: "trustSubjectRow"
        visible: box.untrusted && box.subject !== ""
        label: qsTr("Владелец")
        SelectableValue {
            objectName: "trustSubject"
            text: box.subject
            Accessible.name: qsTr("Владелец сертификата: %1").arg(box.subject)
        }
    }
    InfoRow {
        objectName: "trustIssuerRow"
        visible: box.untrusted && box.issuer !== ""
        label: qsTr("Издатель")
        SelectableValue {
            objectName: "trustIssuer"
            text: box.issuer
            Accessible.name: qsTr("Издатель сертификата: %1").arg(box.issuer)
        }
    }
    InfoRow {
        objectName: "trustFingerprintRow"
        visible: box.untrusted
        label: qsTr("SHA-256")
        Item {
            width: box.valueWidth
            height: fingerprintText.implicitHeight
            SelectableValue {
                id: fingerprintText
                objectName: "trustFingerprint"
                width: box.fingerprintWidth
                topPadding: 3
                text: box.fingerprintLines
                wrapMode: TextEdit.NoWrap
                font.pixelSize: Theme.fontCaption
                font.family: Theme.monoFamily
                Accessible.name: qsTr("Отпечаток SHA-256: %1").arg(box.fingerprintDisplay)
            }
            CopyButton {
                objectName: "trustCopy"
                anchors.right: parent.right
                y: -4
                copyText: box.fingerprint
                tip: qsTr("Скопировать отпечаток")
            }
        }
    }
    Item {
        objectName: "trustActionRow"
        visible: box.untrusted
        width: box.width
        height: visible ? actionColumn.implicitHeight + 16 : 0
        Rectangle { x: 14; width: parent.width - 28; height: 1; color: Theme.separator }
        Column {
            id: actionColumn
            x: 14
            y: 8
            width: parent.width - 28
            spacing: 4
            AppButton {
                objectName: "trustButton"
                text: qsTr("Доверять этому сертификату")
                busy: box.busy
                enabled: Agent.linkReady && !box.busy
                ToolTip.text: qsTr("Отпечаток попадёт в профиль, подключение включится снова")
                onClicked: box.trust()
            }
            Text {
                objectName: "trustError"
                width: parent.width
                visible: box.errorText !== ""
                text: box.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.red
                font.pixelSize: Theme.fontCaption
            }
        }
    }
}
