import QtQuick
import QtQuick.Layouts
import Pelorin

// The add-connection wizard's last step: a summary of the new connection,
// what still has to happen outside (the gateway's certificate, this
// computer's key on the server), whether to switch it on right away, and
// why the last "Добавить" failed.
ColumnLayout {
    id: review

    property var wizard: null
    readonly property bool isExit: wizard ? wizard.kind === "exit" : false
    readonly property bool isInternal: wizard ? wizard.kind === "internal" : false
    readonly property string route: wizard ? wizard.route : ""
    readonly property var form: wizard ? wizard.form : null

    function text(path) {
        return form ? form.textValue(path) : ""
    }

    Layout.fillWidth: true
    visible: wizard ? wizard.step === "review" : false
    spacing: 10

    // The switch keeps the wizard's choice, not a form field.
    QtObject {
        id: connectChoice
        function value(path) { return review.wizard ? review.wizard.connectNow : true }
        function setField(path, v) {
            if (review.wizard)
                review.wizard.connectNow = !!v
        }
    }

    Card {
        objectName: "wizSummary"
        Layout.fillWidth: true
        WizardSummaryRow {
            objectName: "summaryName"
            label: qsTr("Название")
            value: review.text("profile.name")
        }
        WizardSummaryRow {
            objectName: "summaryGateway"
            visible: review.isInternal
            label: qsTr("Шлюз")
            value: review.text("profile.host") + ":" + review.text("profile.port")
        }
        WizardSummaryRow {
            objectName: "summaryUser"
            visible: review.isInternal
            label: qsTr("Пользователь")
            value: review.text("profile.username")
        }
        WizardSummaryRow {
            objectName: "summaryAddresses"
            visible: review.isInternal
            label: qsTr("Адреса и сети")
            value: String(review.wizard ? review.wizard.splitCount(review.text("addressesText")) : 0)
        }
        WizardSummaryRow {
            objectName: "summaryDomains"
            visible: review.isInternal
            label: qsTr("Домены")
            value: String(review.wizard ? review.wizard.splitCount(review.text("domainsText")) : 0)
        }
        WizardSummaryRow {
            objectName: "summaryServer"
            visible: review.isExit
            label: qsTr("Сервер")
            value: review.text("profile.endpointHost") + ":" + review.text("profile.endpointPort")
        }
        WizardSummaryRow {
            objectName: "summaryTunnel"
            visible: review.isExit
            label: qsTr("Адрес в туннеле")
            value: review.text("profile.tunnelAddress")
        }
        WizardSummaryRow {
            objectName: "summaryDns"
            visible: review.isExit
            label: qsTr("DNS")
            value: review.text("dnsText")
        }
        WizardSummaryRow {
            objectName: "summaryConfigured"
            visible: review.isExit && review.route === "vps"
            label: qsTr("Сервер настроен")
            value: review.wizard && review.wizard.serverConfigured ? qsTr("скриптом") : qsTr("нет")
        }
    }

    Callout {
        objectName: "wizCertificateNote"
        Layout.fillWidth: true
        visible: review.isInternal
        tone: "info"
        text: qsTr("Сертификат шлюза проверится при первом подключении.")
        detail: qsTr("Если система его не знает, карточка подключения покажет отпечаток и предложит доверять ему.")
    }

    Callout {
        objectName: "wizKeyNote"
        Layout.fillWidth: true
        visible: review.isExit && (review.route === "imported" || review.route === "manual")
        tone: "info"
        selectable: true
        text: review.wizard && review.wizard.importedWithoutKey
              ? qsTr("Ключ клиента создан на этом компьютере: добавьте его открытую часть на сервер.")
              : qsTr("Убедитесь, что открытый ключ этого компьютера добавлен на сервер.")
        detail: review.text("publicKey")
        SecondaryButton {
            objectName: "wizCopyKey"
            iconName: "copy"
            text: review.wizard && review.wizard.keyCopied ? qsTr("Скопировано") : qsTr("Скопировать открытый ключ")
            onClicked: review.wizard.copyPublicKey()
        }
        SecondaryButton {
            objectName: "wizSwitchToVps"
            iconName: "network"
            text: qsTr("Добавить компьютер на VPS…")
            enabled: review.wizard ? !review.wizard.busy : false
            onClicked: review.wizard.switchToVps()
        }
    }

    WizardStepText {
        objectName: "wizDirectAdditions"
        readonly property var entries: review.wizard && review.isExit ? review.wizard.directAdditions : []
        visible: entries.length > 0
        text: qsTr("Из кода придут сети «Прямо в интернет»: %1.").arg(entries.join(", "))
    }

    FieldSwitch {
        objectName: "wizConnectNow"
        text: qsTr("Подключить сразу")
        label: text
        session: connectChoice
        path: "connectNow"
    }

    // Only one exit is on at a time: switching this one on turns off the one
    // that is on now, if there is one.
    readonly property bool _otherExitOn: {
        const rows = Agent.state && Agent.state.rows ? Agent.state.rows : []
        const own = form && form.targetId ? String(form.targetId).toUpperCase() : ""
        return rows.some(r => r && r.kind === "exit" && r.isOn === true && String(r.id).toUpperCase() !== own)
    }

    WizardStepText {
        objectName: "wizSecondExit"
        visible: review.isExit && review.wizard && review.wizard.connectNow && review._otherExitOn
        text: qsTr("Второй выход заменяет первый: прежний выход отключится.")
        color: Theme.orange
    }

    WizardStepText {
        objectName: "wizFailure"
        visible: text !== ""
        text: review.wizard ? review.wizard.failure : ""
        color: Theme.red
    }
}
