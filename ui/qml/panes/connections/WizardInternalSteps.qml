import QtQuick
import QtQuick.Layouts
import Pelorin
import "exitFormat.js" as Fmt

// The steps of an internal (FortiGate) connection in the add-connection
// wizard: what is needed, the gateway, the sign-in, the routes and the
// internal names. Every field goes through the wizard's session, so the
// agent's issues show only after "Далее" found the step wanting.
ColumnLayout {
    id: steps

    property var wizard: null
    readonly property var session: wizard ? wizard.session : null
    readonly property string step: wizard ? wizard.step : ""
    readonly property int labelW: 150

    Layout.fillWidth: true
    spacing: 0
    visible: ["intro", "gateway", "login", "routes", "names"].indexOf(step) >= 0

    // The list fields show each of the agent's per-entry messages once; the
    // address list shows its own line instead when it was found empty.
    component ListSession: QtObject {
        property string emptyLine: ""
        function textValue(path) { return steps.session ? steps.session.textValue(path) : "" }
        function value(path) { return steps.session ? steps.session.value(path) : undefined }
        function setField(path, v) {
            if (steps.session)
                steps.session.setField(path, v)
        }
        function issuesFor(field) {
            if (!steps.session)
                return []
            if (emptyLine !== "" && steps.session.showErrors && steps.wizard.routesEmpty)
                return [emptyLine]
            return Fmt.uniq(steps.session.issuesFor(field))
        }
    }
    ListSession {
        id: addressList
        emptyLine: qsTr("Укажите хотя бы один адрес или сеть: иначе в туннель ничего не пойдёт")
    }
    ListSession { id: domainList }

    // Where the keyboard focus starts on a step of these: its first field.
    function stepStart(name) {
        switch (name) {
        case "gateway": return nameField.inputItem
        case "login": return usernameField.inputItem
        case "routes": return addressesField.inputItem
        case "names": return domainsField.inputItem
        }
        return null
    }
    // The fields of a step in screen order.
    function fieldsOf(name) {
        switch (name) {
        case "gateway": return [nameField, hostField, portField]
        case "login": return [usernameField, passwordField, realmField]
        case "routes": return [addressesField]
        case "names": return [domainsField, dnsField]
        }
        return []
    }

    ColumnLayout {
        objectName: "stepIntro"
        Layout.fillWidth: true
        visible: steps.step === "intro"
        spacing: 10
        WizardStepText { text: qsTr("Понадобится:") }
        WizardBullet { iconName: "network"; text: qsTr("адрес шлюза FortiGate") }
        WizardBullet { iconName: "lock"; text: qsTr("логин и пароль") }
        WizardBullet { iconName: "route"; text: qsTr("какие адреса и домены идут через шлюз") }
        WizardStepText {
            text: qsTr("Данные для входа обычно дают в ИТ-отделе. Пароль хранится в хранилище секретов этого компьютера, в журналы он не попадает.")
        }
    }

    FormSection {
        objectName: "stepGateway"
        Layout.fillWidth: true
        visible: steps.step === "gateway"
        footer: qsTr("Адрес — IP или имя, например") + " vpn.example.com"
                + qsTr(". Порт обычно 443 или 10443. Сертификат шлюза Пелорин проверит при первом подключении и предложит доверять ему, если система его не знает.")
        FieldRow {
            label: qsTr("Название"); labelWidth: steps.labelW; alignTop: true
            FieldText { id: nameField; objectName: "wizName"; Layout.fillWidth: true; label: qsTr("Название")
                placeholderText: qsTr("Офис"); session: steps.session; path: "profile.name"; issueField: "name" }
        }
        FieldRow {
            label: qsTr("Адрес шлюза"); labelWidth: steps.labelW; alignTop: true
            FieldText { id: hostField; objectName: "wizHost"; Layout.fillWidth: true; label: qsTr("Адрес шлюза"); mono: true
                placeholderText: qsTr("vpn.example.com или 203.0.113.10"); session: steps.session
                path: "profile.host"; issueField: "host" }
        }
        FieldRow {
            label: qsTr("Порт"); labelWidth: steps.labelW; alignTop: true
            FieldNumber { id: portField; objectName: "wizPort"; label: qsTr("Порт"); fieldWidth: 90
                placeholderText: "443"; session: steps.session; path: "profile.port"; issueField: "port" }
        }
    }

    ColumnLayout {
        objectName: "stepLogin"
        Layout.fillWidth: true
        visible: steps.step === "login"
        spacing: 12
        FormSection {
            Layout.fillWidth: true
            footer: qsTr("Вход по одноразовому коду (2FA) пока не поддерживается.")
            FieldRow {
                label: qsTr("Логин"); labelWidth: steps.labelW; alignTop: true
                FieldText { id: usernameField; objectName: "wizUsername"; Layout.fillWidth: true; label: qsTr("Логин")
                    session: steps.session; path: "profile.username"; issueField: "username" }
            }
            FieldRow {
                label: qsTr("Пароль"); labelWidth: steps.labelW; alignTop: true
                FieldPassword { id: passwordField; objectName: "wizPassword"; Layout.fillWidth: true; label: qsTr("Пароль")
                    session: steps.session; path: "password"; issueField: "password" }
            }
        }
        FormSection {
            Layout.fillWidth: true
            title: qsTr("Дополнительно")
            footer: qsTr("Область нужна, только если шлюз требует её в адресе входа.")
            FieldRow {
                label: qsTr("Область (realm)"); labelWidth: steps.labelW; alignTop: true
                FieldText { id: realmField; objectName: "wizRealm"; Layout.fillWidth: true; label: qsTr("Область (realm)")
                    placeholderText: qsTr("обычно не нужна"); session: steps.session; path: "profile.realm"
                    issueField: "realm" }
            }
        }
    }

    ColumnLayout {
        objectName: "stepRoutes"
        Layout.fillWidth: true
        visible: steps.step === "routes"
        spacing: 6
        Card {
            Layout.fillWidth: true
            padding: 12
            FieldMultiline {
                id: addressesField
                objectName: "wizAddresses"
                Layout.fillWidth: true
                title: qsTr("IPv4-адреса и сети"); label: title
                minHeight: 110; maxHeight: 240
                placeholderText: "10.20.0.15\n10.20.1.0/24"
                session: addressList; path: "addressesText"; issueField: "address"
            }
        }
        WizardStepText {
            text: qsTr("По записи в строке: сети в формате CIDR, например 10.0.0.0/8 или 192.168.10.0/24; отдельный адрес — 10.1.2.3. Остальной трафик пойдёт мимо шлюза.")
        }
    }

    ColumnLayout {
        objectName: "stepNames"
        Layout.fillWidth: true
        visible: steps.step === "names"
        spacing: 8
        Card {
            Layout.fillWidth: true
            padding: 12
            FieldMultiline {
                id: domainsField
                objectName: "wizDomains"
                Layout.fillWidth: true
                title: qsTr("Домены"); label: title
                minHeight: 90; maxHeight: 200
                placeholderText: qsTr("corp.example.com\nintranet.example.org")
                session: domainList; path: "domainsText"; issueField: "domain"
            }
        }
        WizardStepText { text: qsTr("Домен покрывает и поддомены: их спросит DNS шлюза.") }
        FormSection {
            Layout.fillWidth: true
            footer: qsTr("Если оставить пустым, Пелорин возьмёт DNS у шлюза.")
            FieldRow {
                label: qsTr("DNS для доменов"); labelWidth: steps.labelW; alignTop: true
                FieldText { id: dnsField; objectName: "wizDns"; Layout.fillWidth: true; label: qsTr("DNS для доменов"); mono: true
                    placeholderText: qsTr("тот, что пришлёт шлюз"); session: steps.session
                    path: "profile.dnsServer"; issueField: "dnsServer" }
            }
        }
    }
}
