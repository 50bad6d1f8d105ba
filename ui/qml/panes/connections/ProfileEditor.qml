import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "exitFormat.js" as Fmt

// The editor of one internal (FortiGate) connection. The form lives in the
// agent; the controller keeps the local copy and sends it after each pause
// in typing. Nothing is stored without the save button or Ctrl+S.
EditorFrame {
    id: editor

    formKind: "profile"
    objectName: "profileEditor"
    Accessible.name: qsTr("Редактор подключения")
    emptyIcon: "building"
    emptyTitle: qsTr("Подключение не выбрано")
    emptyText: qsTr("Выберите подключение в списке или добавьте новое.")
    openingName: qsTr("Открываем подключение…")
    deleteTitle: qsTr("Удалить «%1»?").arg(editor.deleteName !== "" ? editor.deleteName : qsTr("подключение"))
    deleteText: qsTr("Подключение выключится, его маршруты и настройки DNS снимутся, пароль удалится из хранилища секретов.")
    deleteAcceptText: qsTr("Удалить подключение")
    firstField: fieldName
    issueFields: [["name", fieldName], ["host", fieldHost], ["port", fieldPort], ["realm", fieldRealm],
        ["username", fieldUsername], ["password", fieldPassword], ["trustedCertificates", fieldTrusted],
        ["address", fieldAddresses], ["domain", fieldDomains], ["dnsServer", fieldDns], ["tcpProbe", fieldTcpAddress]]

    property string checkTitle: qsTr("TCP-проверка")
    property bool _catalogTried: false

    readonly property string passwordFooter: {
        const note = Agent.problems && Agent.problems.secretsStorage ? String(Agent.problems.secretsStorage) : ""
        return note !== ""
            ? qsTr("%1 В profiles.json и в журналы пароль не попадает.").arg(note)
            : qsTr("Пароль хранится в службе секретов системы (libsecret). В profiles.json и в журналы он не попадает.")
    }

    // Puts the keyboard in the login field, and so brings the login fields
    // into view, once the form is shown ("Исправить логин или пароль").
    function focusLogin() {
        _loginWanted = true
        _focusLoginWhenShown()
    }
    property bool _loginWanted: false
    function _focusLoginWhenShown() {
        if (!_loginWanted || view !== "form")
            return
        _loginWanted = false
        Qt.callLater(() => fieldUsername.inputItem.forceActiveFocus(Qt.OtherFocusReason))
    }
    onViewChanged: _focusLoginWhenShown()

    function counterText(text) {
        const n = Fmt.splitEntries(text).length
        return n === 0 ? qsTr("пусто") : qsTr("%n запись", "", n)
    }
    function firstAddress(text) {
        const entries = Fmt.splitEntries(text)
        return entries.length === 0 ? "" : entries[0].split("/")[0]
    }

    function doSave() {
        if (controller.lost)
            return
        const wasNew = controller.isNew
        controller.save(function (ok, reply) {
            if (!editor || !editor._alive)
                return
            if (ok) {
                if (wasNew)
                    editor.saved(controller.targetId)
                return
            }
            if (reply && reply.outcome === "invalid")
                Qt.callLater(editor.showFirstIssue)
        })
    }
    function showFirstIssue() {
        if (!_alive)
            return
        const field = firstIssueField()
        if (field)
            ensureVisible(field)
    }
    function loadCatalog() {
        if (_catalogTried || !Agent.connected)
            return
        _catalogTried = true
        Agent.call("catalog.get", {}, function (result, failure) {
            if (!editor || !editor._alive || failure || !result || !result.checks)
                return
            for (const check of result.checks) {
                if (check && check.id === "tcpProbe" && check.internal && check.internal.title) {
                    editor.checkTitle = String(check.internal.title)
                    return
                }
            }
        })
    }

    onSaveRequested: doSave()
    onStateArrived: loadCatalog()
    Component.onCompleted: loadCatalog()

    fields: [
        ImportNotes {
            Layout.fillWidth: true
            visible: controller.importedFrom !== ""
            fileName: controller.importedFrom
            summary: controller.importSummary
            notes: controller.notes
        },
        FormSection {
            Layout.fillWidth: true
            title: qsTr("Шлюз FortiGate")
            footer: qsTr("SSL-VPN FortiGate в туннельном режиме, его ведёт openfortivpn. Порт обычно 443 или 10443. Область нужна, только если шлюз требует её в адресе входа.")
            FieldRow {
                label: qsTr("Название"); labelWidth: editor.labelW; alignTop: true
                FieldText { id: fieldName; objectName: "fieldName"; Layout.fillWidth: true; label: qsTr("Название")
                    placeholderText: qsTr("Офис"); session: controller; path: "profile.name"; issueField: "name" }
            }
            FieldRow {
                label: qsTr("Адрес шлюза"); labelWidth: editor.labelW; alignTop: true
                FieldText { id: fieldHost; objectName: "fieldHost"; Layout.fillWidth: true; label: qsTr("Адрес шлюза"); mono: true
                    placeholderText: qsTr("vpn.example.com или 203.0.113.10"); session: controller; path: "profile.host"; issueField: "host" }
            }
            FieldRow {
                label: qsTr("Порт"); labelWidth: editor.labelW; alignTop: true
                FieldNumber { id: fieldPort; objectName: "fieldPort"; label: qsTr("Порт"); fieldWidth: 90
                    placeholderText: "443"; session: controller; path: "profile.port"; issueField: "port" }
            }
            FieldRow {
                label: qsTr("Область (realm)"); labelWidth: editor.labelW; alignTop: true
                FieldText { id: fieldRealm; objectName: "fieldRealm"; Layout.fillWidth: true; label: qsTr("Область (realm)")
                    placeholderText: qsTr("обычно не нужна"); session: controller; path: "profile.realm"; issueField: "realm" }
            }
        },
        FormSection {
            Layout.fillWidth: true
            title: qsTr("Путь до шлюза")
            footer: qsTr("Если шлюз пускает только с адресов определённых стран, включите выход нужной страны и эту галочку. Пока выход не подключён, к шлюзу не уходит ничего: напрямую, с адреса провайдера, подключение не пойдёт. Смена Wi-Fi туннель шлюза не обрывает, а обрыв выхода обрывает и его.")
            Item {
                Layout.fillWidth: true
                implicitHeight: fieldViaExit.implicitHeight + 20
                FieldSwitch { id: fieldViaExit; objectName: "fieldViaExit"; x: 14; y: 10
                    text: qsTr("Подключаться через выход в интернет"); label: text
                    session: controller; path: "profile.viaExit" }
            }
        },
        FormSection {
            Layout.fillWidth: true
            title: qsTr("Вход")
            footer: editor.passwordFooter
            FieldRow {
                label: qsTr("Логин"); labelWidth: editor.labelW; alignTop: true
                FieldText { id: fieldUsername; objectName: "fieldUsername"; Layout.fillWidth: true; label: qsTr("Логин")
                    session: controller; path: "profile.username"; issueField: "username" }
            }
            FieldRow {
                label: qsTr("Пароль"); labelWidth: editor.labelW; alignTop: true
                FieldPassword { id: fieldPassword; objectName: "fieldPassword"; Layout.fillWidth: true; label: qsTr("Пароль")
                    enabled: !controller.secretsUnavailable
                    placeholderText: controller.secretsUnavailable ? qsTr("в хранилище секретов") : ""
                    session: controller; path: "password"; issueField: "password" }
            }
            Callout {
                objectName: "secretsCallout"
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 2
                Layout.bottomMargin: 12
                visible: controller.secretsUnavailable
                tone: "progress"
                text: qsTr("Хранилище секретов не отдало пароль.")
                detail: editor.secretsDetail
                SecondaryButton {
                    objectName: "retrySecretsButton"
                    text: qsTr("Повторить")
                    busy: editor.retrying
                    onClicked: editor.retrySecrets()
                }
            }
        },
        FormSection {
            Layout.fillWidth: true
            title: qsTr("Другие устройства")
            footer: qsTr("Перед подключением Пелорин спросит через сайт, не подключено ли другое ваше устройство с этим профилем, и предложит поставить его на паузу. Выбитое устройство не переподключается в ответ, а ждёт, пока шлюз освободится. Нужны вход в аккаунт Пелорина и синхронизация профилей; без них Пелорин просто перестаёт переподключаться, если шлюз выбивает сессию дважды подряд.")
            Item {
                Layout.fillWidth: true
                implicitHeight: deviceRow.implicitHeight + 20
                RowLayout {
                    id: deviceRow
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    anchors.topMargin: 10
                    anchors.bottomMargin: 10
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text { Layout.fillWidth: true; wrapMode: Text.Wrap; textFormat: Text.PlainText
                            color: Theme.text; font.pixelSize: Theme.fontBody
                            text: qsTr("Шлюз пускает под этим логином только одно устройство") }
                        Text { Layout.fillWidth: true; wrapMode: Text.Wrap; textFormat: Text.PlainText
                            color: Theme.textSecondary; font.pixelSize: Theme.fontCaption
                            text: qsTr("Новый вход выбивает прежний: устройства уступают шлюз, а не выбивают друг друга") }
                    }
                    FieldSwitch { id: fieldSingleDevice; objectName: "fieldSingleDevice"
                        Layout.alignment: Qt.AlignVCenter
                        label: qsTr("Шлюз пускает под этим логином только одно устройство")
                        session: controller; path: "profile.singleDevice" }
                }
            }
        },
        FormSection {
            Layout.fillWidth: true
            title: qsTr("Сертификат шлюза")
            footer: qsTr("Шлюз проверяется по системным корневым сертификатам. Если у него свой сертификат, при первом подключении Пелорин покажет отпечаток в карточке и спросит, доверять ли ему: кнопка «Доверять этому сертификату» впишет его сюда. Отпечатки можно вставить и самому.")
            CertificateTrustBox {
                id: trustBox
                objectName: "trustBox"
                Layout.fillWidth: true
                connectionId: controller.isNew ? "" : editor._boundId
                form: controller
                labelWidth: editor.labelW
                onlyWhenUntrusted: true
            }
            BlockRow {
                FieldMultiline { id: fieldTrusted; objectName: "fieldTrusted"; Layout.fillWidth: true
                    title: qsTr("Доверенные отпечатки (SHA-256)"); label: title; minHeight: 52; maxHeight: 150
                    placeholderText: qsTr("по одному в строке:\n64 шестнадцатеричные цифры,\nможно через двоеточие")
                    session: controller; path: "trustedCertificatesText"; issueField: "trustedCertificates" }
            }
        },
        FormSection {
            Layout.fillWidth: true
            title: qsTr("Что идёт в туннель")
            footer: qsTr("По записи в строке; можно вставить и через запятую или пробел. Маршруты, которые присылает FortiGate, Пелорин не применяет: в туннель идёт только то, что перечислено здесь. Маршрут ставится на весь IP, все порты: RDP тоже идёт в туннель. Домен покрывает и поддомены. Один адрес или домен нельзя отдать двум подключениям.")
            BlockRow {
                FieldMultiline { id: fieldAddresses; objectName: "fieldAddresses"; Layout.fillWidth: true
                    title: qsTr("IPv4-адреса и сети"); label: title; minHeight: 84; maxHeight: 240
                    placeholderText: "10.20.0.15\n10.20.1.0/24"
                    text: controller.textValue("addressesText")
                    counter: editor.counterText(controller.textValue("addressesText"))
                    errors: Fmt.uniq(controller.issuesFor("address"))
                    onEdited: if (text !== controller.textValue("addressesText")) controller.setField("addressesText", text) }
            }
            BlockRow {
                FieldMultiline { id: fieldDomains; objectName: "fieldDomains"; Layout.fillWidth: true
                    title: qsTr("Домены"); label: title; minHeight: 84; maxHeight: 240
                    placeholderText: qsTr("corp.example.com\nintranet.example.org")
                    text: controller.textValue("domainsText")
                    counter: editor.counterText(controller.textValue("domainsText"))
                    errors: Fmt.uniq(controller.issuesFor("domain"))
                    onEdited: if (text !== controller.textValue("domainsText")) controller.setField("domainsText", text) }
            }
            FieldRow {
                label: qsTr("DNS для доменов"); labelWidth: editor.labelW; alignTop: true
                FieldText { id: fieldDns; objectName: "fieldDns"; Layout.fillWidth: true; label: qsTr("DNS для доменов"); mono: true
                    placeholderText: qsTr("тот, что пришлёт шлюз"); session: controller; path: "profile.dnsServer"; issueField: "dnsServer" }
            }
        },
        FormSection {
            Layout.fillWidth: true
            title: qsTr("TCP-проверка")
            footer: qsTr("Нужна, только если включена проверка «%1»: нет соединения за 3 секунды — действие восстановления. Для RDP порт обычно 3389.").arg(editor.checkTitle)
            FieldRow {
                label: qsTr("Адрес"); labelWidth: editor.labelW; alignTop: true
                FieldText { id: fieldTcpAddress; objectName: "fieldTcpAddress"; Layout.fillWidth: true; label: qsTr("Адрес TCP-проверки"); mono: true
                    placeholderText: editor.firstAddress(controller.textValue("addressesText")) !== ""
                                     ? editor.firstAddress(controller.textValue("addressesText")) : qsTr("первый адрес профиля")
                    session: controller; path: "profile.tcpProbeAddress"; issueField: "tcpProbe" }
            }
            FieldRow {
                label: qsTr("Порт"); labelWidth: editor.labelW; alignTop: true
                FieldNumber { id: fieldTcpPort; objectName: "fieldTcpPort"; label: qsTr("Порт TCP-проверки"); fieldWidth: 90
                    placeholderText: "3389"; session: controller; path: "profile.tcpProbePort" }
            }
        },
        SyncFormBlock {
            Layout.fillWidth: true
            form: controller
            connectionId: editor._boundId === "\u0001" ? "" : editor._boundId
            labelW: editor.labelW
        }
    ]
}
