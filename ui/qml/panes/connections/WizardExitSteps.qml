import QtQuick
import QtQuick.Layouts
import Pelorin

// The steps of an exit in the add-connection wizard: where the settings
// come from, the user's own server set up over SSH, the settings typed in,
// and the name and country every route ends with. Fields edit the wizard's
// exit form through its session.
ColumnLayout {
    id: steps

    property var wizard: null
    readonly property var session: wizard ? wizard.session : null
    readonly property string step: wizard ? wizard.step : ""
    readonly property bool blocked: wizard ? wizard.busy : false
    readonly property int labelW: 150

    Layout.fillWidth: true
    spacing: 0
    visible: ["start", "vpsHave", "vpsGuide", "vpsServer", "vpsRun", "server", "clientKey", "tunnel",
              "nameCountry"].indexOf(step) >= 0

    // Where the keyboard focus starts on a step of these: its first field,
    // the one button of "vpsRun", or the block of a step of cards, which
    // Tab leads into (a card never takes the focus by itself).
    function stepStart(name) {
        switch (name) {
        case "start": return startBlock
        case "vpsHave": return vpsHaveBlock
        case "vpsServer": return vpsHostField.inputItem
        case "vpsRun": return runServerButton
        case "server": return serverHostField.inputItem
        case "clientKey": return pskField.inputItem
        case "tunnel": return tunnelField.inputItem
        case "nameCountry": return exitNameField.inputItem
        }
        return null
    }
    // The fields of a step in screen order.
    function fieldsOf(name) {
        switch (name) {
        case "vpsServer": return [vpsHostField, vpsPortField]
        case "server": return [serverHostField, serverPortField, serverKeyField]
        case "clientKey": return [pskField]
        case "tunnel": return [tunnelField, exitDnsField]
        case "nameCountry": return [exitNameField, countryField]
        }
        return []
    }

    ColumnLayout {
        id: startBlock
        objectName: "stepStart"
        Layout.fillWidth: true
        visible: steps.step === "start"
        spacing: 10
        WizardChoiceCard {
            objectName: "choicePaste"
            iconName: "copy"
            title: qsTr("Вставить из буфера")
            detail: qsTr("Скопированный текст настроек Пелорина или файл WireGuard.")
            blocked: steps.blocked
            onClicked: steps.wizard.pasteImport()
        }
        WizardChoiceCard {
            objectName: "choiceFile"
            iconName: "import"
            title: qsTr("Открыть файл…")
            detail: qsTr("Настройки сервера в файле: .conf WireGuard или .json Пелорина.")
            blocked: steps.blocked
            onClicked: steps.wizard.openFilePicker()
        }
        WizardChoiceCard {
            objectName: "choiceVps"
            iconName: "network"
            title: qsTr("Настроить мой сервер (VPS)")
            detail: qsTr("Пелорин сам зайдёт на сервер по SSH и всё настроит: понадобится пароль root.")
            blocked: steps.blocked
            onClicked: steps.wizard.startExitForm("vps", "vpsHave")
        }
        WizardChoiceCard {
            objectName: "choiceManual"
            iconName: "gear"
            title: qsTr("Ввести вручную")
            detail: qsTr("Сервер уже настроен, есть его адрес и открытый ключ.")
            blocked: steps.blocked
            onClicked: steps.wizard.startExitForm("manual", "server")
        }
        WizardStepText {
            objectName: "wizImportError"
            visible: text !== ""
            text: steps.wizard ? steps.wizard.importError : ""
            color: Theme.red
        }
    }

    ColumnLayout {
        id: vpsHaveBlock
        objectName: "stepVpsHave"
        Layout.fillWidth: true
        visible: steps.step === "vpsHave"
        spacing: 10
        WizardChoiceCard {
            objectName: "choiceHaveServer"
            iconName: "check-circle"
            title: qsTr("Да, сервер есть")
            detail: qsTr("Понадобятся его адрес и пароль root.")
            blocked: steps.blocked
            onClicked: steps.wizard.step = "vpsServer"
        }
        WizardChoiceCard {
            objectName: "choiceNoServer"
            iconName: "info-circle"
            title: qsTr("Ещё нет")
            detail: qsTr("Подскажем, что заказать и что скопировать.")
            blocked: steps.blocked
            onClicked: steps.wizard.step = "vpsGuide"
        }
    }

    ColumnLayout {
        objectName: "stepVpsGuide"
        Layout.fillWidth: true
        visible: steps.step === "vpsGuide"
        spacing: 10
        WizardStepText { text: qsTr("Что нужно от сервера:") }
        WizardBullet { text: qsTr("Debian 12 или Ubuntu 22.04 и новее") }
        WizardBullet { text: qsTr("публичный IPv4-адрес") }
        WizardBullet { text: qsTr("вход по паролю root (SSH, порт 22)") }
        WizardBullet { text: qsTr("открытый UDP-порт для WireGuard (по умолчанию 51820)") }
        WizardStepText { Layout.topMargin: 6; text: qsTr("Порядок:") }
        WizardBullet { iconName: "circle"; text: qsTr("закажите сервер у любого облачного провайдера") }
        WizardBullet { iconName: "circle"; text: qsTr("скопируйте IP-адрес и пароль root из письма или панели") }
        WizardBullet { iconName: "circle"; text: qsTr("вернитесь сюда и нажмите «У меня есть сервер»") }
        WizardStepText {
            Layout.topMargin: 6
            text: qsTr("Самый дешёвый тариф подойдёт. Страна сервера — это страна вашего выхода. Подойдёт любой провайдер с такими серверами, например Hetzner Cloud, DigitalOcean или Vultr; это примеры, не рекомендация.")
        }
    }

    FormSection {
        objectName: "stepVpsServer"
        Layout.fillWidth: true
        visible: steps.step === "vpsServer"
        footer: qsTr("IP-адрес или имя вашего VPS. Порт WireGuard обычно 51820; порт и пользователя SSH можно изменить на следующем шаге.")
        FieldRow {
            label: qsTr("Адрес VPS"); labelWidth: steps.labelW; alignTop: true
            FieldText { id: vpsHostField; objectName: "wizEndpointHost"; Layout.fillWidth: true; label: qsTr("Адрес VPS"); mono: true
                placeholderText: "203.0.113.10"; session: steps.session; path: "profile.endpointHost"
                issueField: "endpointHost" }
        }
        FieldRow {
            label: qsTr("Порт WireGuard"); labelWidth: steps.labelW; alignTop: true
            FieldNumber { id: vpsPortField; objectName: "wizEndpointPortVps"; label: qsTr("Порт WireGuard"); fieldWidth: 90
                placeholderText: "51820"; session: steps.session; path: "profile.endpointPort"
                issueField: "endpointPort" }
        }
    }

    ColumnLayout {
        id: vpsRunStep
        objectName: "stepVpsRun"
        Layout.fillWidth: true
        visible: steps.step === "vpsRun"
        spacing: 10
        readonly property bool configured: steps.wizard ? steps.wizard.serverConfigured : false
        Callout {
            objectName: "wizServerNote"
            Layout.fillWidth: true
            tone: vpsRunStep.configured ? "info" : "warning"
            text: vpsRunStep.configured ? qsTr("Сервер настроен. Адрес в туннеле и ключ сервера уже подставлены.")
                                    : qsTr("Сервер ещё не настроен.")
            detail: vpsRunStep.configured ? "" : qsTr("Пелорин зайдёт на сервер по SSH, один раз выполнит скрипт и забудет пароль.")
        }
        AppButton {
            id: runServerButton
            objectName: "wizRunServer"
            kind: vpsRunStep.configured ? "secondary" : "primary"
            iconName: "network"
            text: vpsRunStep.configured ? qsTr("Выполнить ещё раз…") : qsTr("Настроить сервер…")
            enabled: !steps.blocked
            onClicked: steps.wizard.showServerSheet()
        }
        WizardStepText {
            objectName: "wizRunNeeded"
            visible: steps.session && steps.session.showErrors && !vpsRunStep.configured
            text: qsTr("Сначала настройте сервер")
            color: Theme.red
        }
        WizardStepText {
            text: qsTr("Скрипт ставит WireGuard при необходимости и дописывает этот компьютер в peer, остальные peer не меняются. Если вход по паролю закрыт, скопируйте скрипт в окне настройки и выполните его на сервере от root сами.")
        }
    }

    FormSection {
        objectName: "stepServer"
        Layout.fillWidth: true
        visible: steps.step === "server"
        footer: qsTr("Открытый ключ — 44 символа, его печатает `wg show` на сервере.")
        FieldRow {
            label: qsTr("Адрес VPS"); labelWidth: steps.labelW; alignTop: true
            FieldText { id: serverHostField; objectName: "wizServerHost"; Layout.fillWidth: true; label: qsTr("Адрес VPS"); mono: true
                placeholderText: "203.0.113.10"; session: steps.session; path: "profile.endpointHost"
                issueField: "endpointHost" }
        }
        FieldRow {
            label: qsTr("Порт"); labelWidth: steps.labelW; alignTop: true
            FieldNumber { id: serverPortField; objectName: "wizServerPort"; label: qsTr("Порт"); fieldWidth: 90
                placeholderText: "51820"; session: steps.session; path: "profile.endpointPort"
                issueField: "endpointPort" }
        }
        FieldRow {
            label: qsTr("Открытый ключ сервера"); labelWidth: steps.labelW; alignTop: true
            FieldText { id: serverKeyField; objectName: "wizServerKey"; Layout.fillWidth: true; label: qsTr("Открытый ключ сервера")
                mono: true; session: steps.session; path: "profile.serverPublicKey"; issueField: "serverPublicKey" }
        }
    }

    ColumnLayout {
        id: clientKeyStep
        objectName: "stepClientKey"
        Layout.fillWidth: true
        visible: steps.step === "clientKey"
        spacing: 8
        readonly property string publicKey: steps.session ? steps.session.textValue("publicKey") : ""
        FormSection {
            Layout.fillWidth: true
            footer: qsTr("На сервере в разделе [Peer] должен быть этот открытый ключ. Добавьте его до подключения.")
            FieldRow {
                label: qsTr("Открытый ключ клиента"); labelWidth: steps.labelW; alignTop: true
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        objectName: "wizPublicKey"
                        Layout.fillWidth: true
                        text: clientKeyStep.publicKey !== "" ? clientKeyStep.publicKey
                                                              : qsTr("ключа нет или он не разбирается")
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        font.pixelSize: Theme.fontBody
                        font.family: Theme.monoFamily
                        color: Theme.text
                    }
                    CopyButton {
                        objectName: "wizCopyPublicKey"
                        Layout.alignment: Qt.AlignTop
                        copyText: clientKeyStep.publicKey
                    }
                }
            }
        }
        FormSection {
            Layout.fillWidth: true
            title: qsTr("Дополнительно")
            footer: qsTr("Общий ключ (PSK) необязателен: если он есть на сервере, впишите его сюда.")
            FieldRow {
                label: qsTr("Общий ключ (PSK)"); labelWidth: steps.labelW; alignTop: true
                FieldText { id: pskField; objectName: "wizPsk"; Layout.fillWidth: true; label: qsTr("Общий ключ (PSK)"); mono: true
                    echoMode: TextInput.Password; placeholderText: qsTr("необязательно")
                    session: steps.session; path: "presharedKey"; issueField: "presharedKey" }
            }
        }
    }

    FormSection {
        objectName: "stepTunnel"
        Layout.fillWidth: true
        visible: steps.step === "tunnel"
        footer: qsTr("Адрес в туннеле, например 10.66.66.2/32, должен совпадать с тем, что записан для этого компьютера в [Peer] на сервере. DNS — на VPS или публичный.")
        FieldRow {
            label: qsTr("Адрес в туннеле"); labelWidth: steps.labelW; alignTop: true
            FieldText { id: tunnelField; objectName: "wizTunnelAddress"; Layout.fillWidth: true; label: qsTr("Адрес в туннеле"); mono: true
                placeholderText: "10.66.66.2/32"; session: steps.session; path: "profile.tunnelAddress"
                issueField: "tunnelAddress" }
        }
        FieldRow {
            label: qsTr("DNS"); labelWidth: steps.labelW; alignTop: true
            FieldText { id: exitDnsField; objectName: "wizExitDns"; Layout.fillWidth: true; label: qsTr("DNS"); mono: true
                placeholderText: "1.1.1.1, 1.0.0.1"; session: steps.session; path: "dnsText"; issueField: "exitDNS" }
        }
    }

    FormSection {
        objectName: "stepNameCountry"
        Layout.fillWidth: true
        visible: steps.step === "nameCountry"
        footer: qsTr("Без названия выход назовётся по стране или адресу сервера.")
        FieldRow {
            label: qsTr("Название"); labelWidth: steps.labelW; alignTop: true
            FieldText { id: exitNameField; objectName: "wizExitName"; Layout.fillWidth: true; label: qsTr("Название")
                placeholderText: qsTr("необязательно"); session: steps.session; path: "profile.name"; issueField: "name" }
        }
        FieldRow {
            label: qsTr("Страна"); labelWidth: steps.labelW; alignTop: true
            CountryCombo { id: countryField; objectName: "wizCountry"; Layout.fillWidth: true
                countries: steps.wizard ? steps.wizard.countries : []
                session: steps.session; path: "profile.countryCode"; issueField: "countryCode" }
        }
    }
}
