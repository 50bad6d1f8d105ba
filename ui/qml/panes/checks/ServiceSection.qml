import QtQuick
import QtQuick.Layouts
import Pelorin

// The "Service" section of the Checks & repair tab: the system service's
// state as the agent sees it, its version, a retry, what to do about a
// problem and the command that shows the service's journal.
FormSection {
    id: section

    readonly property bool windows: Qt.platform.os === "windows"
    readonly property string journalCommand: windows
        ? "Get-Content \"$env:ProgramData\\Pelorin\\Logs\\daemon.log\" -Tail 50 -Wait"
        : "journalctl -u pelorin-daemon -e"
    readonly property string statusKey: {
        if (!Agent.hasState) {
            // A link that is up with its first state on the way is being
            // checked, not missing.
            return Agent.status === "connecting" || Agent.connected ? "connecting" : "noAgent"
        }
        if (Agent.linkReady)
            return "ready"
        const kind = Agent.hasBlocker && Agent.blocker.kind !== undefined && Agent.blocker.kind !== null
            ? String(Agent.blocker.kind) : ""
        return kind !== "" ? kind : "connecting"
    }
    readonly property string statusText: {
        switch (statusKey) {
        case "ready": return qsTr("работает")
        case "noService": return qsTr("не запущена")
        case "noAccess": return qsTr("нет доступа")
        case "incompatible": return qsTr("другой версии")
        case "unreachable": return qsTr("не отвечает")
        case "noAgent": return qsTr("нет связи с агентом")
        default: return qsTr("проверяется…")
        }
    }
    readonly property color statusColor: {
        switch (statusKey) {
        case "ready": return Theme.green
        case "noService": return Theme.orange
        case "noAccess":
        case "incompatible":
        case "unreachable":
        case "noAgent": return Theme.red
        default: return Theme.textSecondary
        }
    }
    readonly property string guidance: Agent.hasBlocker && statusKey !== "ready"
        && Agent.blocker.guidance !== undefined && Agent.blocker.guidance !== null ? String(Agent.blocker.guidance) : ""
    readonly property string version: Agent.linkReady && Agent.link.serviceVersion !== undefined
        && Agent.link.serviceVersion !== null ? String(Agent.link.serviceVersion) : ""
    readonly property bool canRetry: Agent.connected && statusKey !== "ready"
    readonly property bool retrying: Agent.connected && Agent.hasState && !Agent.linkReady && !Agent.hasBlocker

    title: qsTr("Служба")
    footer: windows
        ? qsTr("Служба Пелорина работает от имени системы как служба Windows «Pelorin VPN»: поднимает туннели, ставит маршруты и настройки DNS. Состояние — в оснастке «Службы» (services.msc).")
        : qsTr("Служба Пелорина работает от root под systemd (pelorin-daemon): поднимает туннели, ставит маршруты и настройки DNS. Состояние — systemctl status pelorin-daemon.")

    FieldRow {
        label: qsTr("Служба")
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            Icon {
                visible: section.statusKey === "ready"
                name: "check-circle"
                size: 15
                color: Theme.green
            }
            Text {
                objectName: "serviceStatus"
                text: section.statusText
                textFormat: Text.PlainText
                color: section.statusColor
                font.pixelSize: Theme.fontBody
                Accessible.name: qsTr("Служба: %1").arg(text)
            }
            AppButton {
                objectName: "serviceRetry"
                visible: section.canRetry
                busy: section.retrying
                text: qsTr("Повторить")
                onClicked: Agent.call("service.reconnect", {})
            }
        }
    }
    Item {
        Layout.fillWidth: true
        visible: section.guidance !== ""
        implicitHeight: guidanceText.implicitHeight + 16
        Rectangle {
            x: 14
            width: parent.width - 28
            height: 1
            color: Theme.separator
        }
        TextEdit {
            id: guidanceText
            objectName: "serviceGuidance"
            x: 14
            y: 8
            width: parent.width - 28
            text: section.guidance
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.textSecondary
            font.pixelSize: Theme.fontCaption
            selectionColor: Theme.selection
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    FieldRow {
        label: qsTr("Версия")
        visible: section.version !== ""
        Text {
            objectName: "serviceVersion"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            text: section.version
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.fontBody
            Accessible.name: qsTr("Версия службы: %1").arg(text)
        }
    }
    FieldRow {
        label: qsTr("Журнал службы")
        description: section.windows ? qsTr("Команда для PowerShell") : qsTr("Команда для терминала")
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            Item { Layout.fillWidth: true }
            TextEdit {
                objectName: "journalCommand"
                text: section.journalCommand
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                color: Theme.text
                font.family: Theme.monoFamily
                font.pixelSize: Theme.fontCallout
                selectionColor: Theme.selection
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            CopyButton {
                objectName: "journalCopy"
                copyText: section.journalCommand
                tip: qsTr("Скопировать команду")
            }
        }
    }
}
