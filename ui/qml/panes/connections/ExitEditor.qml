import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "exitFormat.js" as Fmt

// The editor of one exit: a WireGuard tunnel to an exit server. The form
// lives in the agent; keys are made by the agent; the server's setup script
// runs through the sheet. Nothing is stored without a save command.
EditorFrame {
    id: editor

    formKind: "exit"
    objectName: "exitEditor"
    Accessible.name: qsTr("Редактор выхода")
    emptyIcon: "globe"
    emptyTitle: qsTr("Выход не выбран")
    emptyText: qsTr("Выберите выход в списке или добавьте новый.")
    openingName: qsTr("Открываем выход…")
    deleteTitle: qsTr("Удалить «%1»?").arg(editor.deleteName !== "" ? editor.deleteName : qsTr("выход"))
    deleteText: qsTr("Выход выключится, маршруты и DNS вернутся как были, ключи удалятся из хранилища секретов.")
    deleteAcceptText: qsTr("Удалить выход")
    closeWaitsForDelete: true
    firstField: fieldName
    issueFields: [["name", fieldName], ["countryCode", fieldCountry], ["endpointHost", fieldHost],
        ["endpointPort", fieldPort], ["serverPublicKey", fieldServerKey], ["privateKey", fieldPrivateKey],
        ["presharedKey", fieldPsk], ["tunnelAddress", fieldTunnel], ["exitDNS", fieldDns], ["mtu", fieldMtu],
        ["keepalive", fieldKeepalive]]

    readonly property alias scriptSheet: scriptSheet
    readonly property alias confirmNewKey: confirmNewKey
    readonly property alias keyFailed: keyFailed

    property var countries: []
    property bool _catalogTried: false

    // Key and server actions.
    property bool revealKeys: false
    property bool generating: false
    property bool newKeyMade: false
    property string keyError: ""
    // The script sheet was closed by its host while a run was going.
    property bool scriptStopped: false

    readonly property var namesTable: {
        const table = ({})
        for (const c of (countries || []))
            table[Fmt.normCode(c.code)] = String(c.name)
        return table
    }
    readonly property string namePrompt: {
        const name = Fmt.countryName(controller.textValue("profile.countryCode"), namesTable)
        return name !== "" ? name : qsTr("Нидерланды")
    }
    readonly property string maskHint: controller.textValue("maskHint")
    readonly property string scriptNote: controller.textValue("scriptNote")
    readonly property string needsVPSNote: controller.textValue("needsVPSNote")
    readonly property bool lacksOwnKey: controller.value("lacksOwnKey") === true
    readonly property bool maskOn: Fmt.maskOn(controller.value("profile"))
    readonly property string publicKey: controller.textValue("publicKey")
    readonly property var knownFields: ["name", "countryCode", "endpointHost", "endpointPort", "serverPublicKey",
                                        "privateKey", "presharedKey", "tunnelAddress", "exitDNS", "mtu", "keepalive"]
    readonly property var otherIssues: Fmt.uniq((controller.issues || [])
                                                .filter(i => i && knownFields.indexOf(String(i.field)) < 0)
                                                .map(i => String(i.message)))
    readonly property bool canOpenScript: controller.loaded && !controller.lost && !controller.secretsUnavailable
                                          && publicKey !== ""
    readonly property string keysFooter: {
        const note = Agent.problems && Agent.problems.secretsStorage ? String(Agent.problems.secretsStorage) : ""
        return note !== ""
            ? qsTr("%1 Серверу нужен только публичный ключ компьютера — его подставляет скрипт для VPS.").arg(note)
            : qsTr("Приватный и общий ключи лежат в хранилище секретов. Серверу нужен только публичный ключ компьютера — его подставляет скрипт для VPS.")
    }
    // "Script already run" saves the whole form: it is offered only while
    // the masking switch is the form's one unsaved change, so that it never
    // stores edits the user has not asked to keep.
    readonly property bool onlyMaskUnsaved: {
        const current = controller.form
        if (!controller.loaded || _baseline === null)
            return false
        return _withoutMask(current) === _withoutMask(_baseline)
    }
    // The form as last opened, saved or reverted.
    property var _baseline: null
    function _snapshot() {
        _baseline = controller.loaded ? JSON.parse(JSON.stringify(controller.form)) : null
    }
    function _withoutMask(draft) {
        const copy = JSON.parse(JSON.stringify(draft || {}))
        for (const k of controller.agentOnlyKeys.exit || [])
            delete copy[k]
        delete copy.isNew
        delete copy.secretsUnavailable
        if (copy.profile) {
            delete copy.profile.mask
            delete copy.profile.vpsMask
        }
        const sorted = v => v !== null && typeof v === "object" && !Array.isArray(v)
            ? Object.keys(v).sort().map(k => [k, sorted(v[k])]) : v
        return JSON.stringify(sorted(copy))
    }
    function loadCatalog() {
        if (Fmt.isRemembered(Agent.agentVersion)) {
            countries = Fmt.memory.countries
            return
        }
        if (_catalogTried || !Agent.connected)
            return
        _catalogTried = true
        Agent.call("catalog.get", {}, function (result, failure) {
            if (!editor || !editor._alive)
                return
            if (failure || !result || !result.countries) {
                editor._catalogTried = false
                return
            }
            Fmt.remember(Agent.agentVersion, result.countries)
            editor.countries = Fmt.memory.countries
        })
    }
    function doSave(done) {
        const finish = () => { if (typeof done === "function") done() }
        if (!controller.loaded || controller.saving) {
            finish()
            return
        }
        const wasNew = controller.isNew
        controller.save(function (ok, reply) {
            if (!editor || !editor._alive)
                return
            if (ok) {
                if (wasNew) {
                    editor.newKeyMade = false
                    editor.saved(controller.targetId)
                }
            } else if (reply && reply.outcome === "invalid") {
                Qt.callLater(editor.showFirstIssue)
            }
            finish()
        })
    }
    function showFirstIssue() {
        if (!_alive)
            return
        const field = firstIssueField()
        if (field)
            ensureVisible(field)
        else if (otherIssues.length > 0)
            ensureVisible(otherIssuesNote)
    }

    // Keys.
    function newPrivateKey() {
        if (controller.isNew || controller.textValue("privateKey") === "")
            generate("privateKey")
        else
            confirmNewKey.open()
    }
    function newPresharedKey() {
        generate("presharedKey")
    }
    function generate(which, then, quiet) {
        if (generating || !controller.loaded)
            return
        generating = true
        const target = controller.targetId
        Agent.call("exit.generateKeys", {}, function (result, failure) {
            if (!editor || !editor._alive)
                return
            editor.generating = false
            if (controller.targetId !== target || !controller.loaded)
                return
            if (failure || !result || Object.keys(result).length === 0) {
                editor.keyError = failure ? String(failure.message) : qsTr("Агент не прислал ключ")
                keyFailed.open()
                return
            }
            if (which === "privateKey") {
                controller.setField("privateKey", Fmt.has(result.privateKey) ? String(result.privateKey) : "")
                editor.newKeyMade = !controller.isNew && quiet !== true
            } else {
                controller.setField("presharedKey", Fmt.has(result.presharedKey) ? String(result.presharedKey) : "")
            }
            controller.flush()
            if (typeof then === "function")
                then()
        })
    }
    function openScript() {
        if (!canOpenScript)
            return
        controller.flush()
        scriptStopped = false
        scriptSheet.show(controller.targetId)
    }
    function addThisComputer() {
        if (!controller.loaded || controller.lost || controller.secretsUnavailable || generating)
            return
        scriptStopped = false
        if (controller.textValue("privateKey").trim() !== "") {
            controller.flush()
            scriptSheet.show(controller.targetId)
            return
        }
        generate("privateKey", function () { scriptSheet.show(controller.targetId) }, true)
    }
    function markScriptDone() {
        if (!controller.loaded || controller.lost || controller.saving || !onlyMaskUnsaved)
            return
        controller.setField("profile.vpsMask", maskOn)
        controller.flush()
        doSave()
    }
    onRetargeting: {
        _baseline = null
        newKeyMade = false
        revealKeys = false
        scriptStopped = false
    }
    onSaveRequested: doSave()
    onStateArrived: loadCatalog()
    Component.onCompleted: loadCatalog()

    Connections {
        target: controller
        function onReverted() {
            editor.newKeyMade = false
            editor._snapshot()
        }
        function onSaved() { editor._snapshot() }
        function onOpened() { editor._snapshot() }
    }

    component KeyField: FieldText {
        mono: true
        secretCopy: true
        echoMode: editor.revealKeys ? TextInput.Normal : TextInput.Password
        enabled: !editor.controller.secretsUnavailable
        Component.onCompleted: inputItem.passwordCharacter = "•"
    }

    fields: [
        Callout {
            id: otherIssuesNote
            objectName: "otherIssues"
            Layout.fillWidth: true
            visible: editor.otherIssues.length > 0
            tone: "failure"
            text: editor.otherIssues.join("\n")
            selectable: true
        },
        Callout {
            objectName: "scriptStoppedNote"
            Layout.fillWidth: true
            visible: editor.scriptStopped
            tone: "progress"
            text: qsTr("Выполнение скрипта остановлено: окно скрипта закрылось до ответа сервера.")
            detail: qsTr("Сервер мог успеть измениться. Запустите скрипт для VPS ещё раз, чтобы закончить настройку.")
        },
        Callout {
            objectName: "needsVpsNote"
            Layout.fillWidth: true
            visible: editor.lacksOwnKey && editor.needsVPSNote !== ""
            tone: "progress"
            text: editor.needsVPSNote
            AppButton {
                objectName: "addToVpsButton"
                kind: "secondary"
                iconName: "terminal"
                text: qsTr("Добавить этот компьютер на VPS…")
                enabled: controller.loaded && !controller.lost && !controller.secretsUnavailable && !editor.generating
                onClicked: editor.addThisComputer()
            }
        },
        Callout {
            objectName: "scriptNote"
            Layout.fillWidth: true
            visible: !editor.lacksOwnKey && editor.scriptNote !== ""
            tone: "progress"
            text: editor.scriptNote
            AppButton {
                objectName: "noteScriptButton"
                kind: "secondary"
                iconName: "terminal"
                text: qsTr("Скрипт для VPS…")
                enabled: editor.canOpenScript
                onClicked: editor.openScript()
            }
            AppButton {
                objectName: "scriptDoneButton"
                kind: "secondary"
                text: qsTr("Скрипт уже выполнен")
                enabled: controller.loaded && !controller.lost && !controller.saving && editor.onlyMaskUnsaved
                onClicked: editor.markScriptDone()
            }
        },
        FormSection {
            Layout.fillWidth: true
            title: qsTr("Сервер выхода")
            FieldRow {
                label: qsTr("Название"); labelWidth: editor.labelW; alignTop: true
                FieldText { id: fieldName; objectName: "fieldName"; Layout.fillWidth: true; label: qsTr("Название")
                    placeholderText: editor.namePrompt; session: controller; path: "profile.name"; issueField: "name" }
            }
            FieldRow {
                label: qsTr("Страна"); labelWidth: editor.labelW; alignTop: true
                CountryCombo { id: fieldCountry; objectName: "fieldCountry"; label: qsTr("Страна")
                    countries: editor.countries; session: controller; path: "profile.countryCode"; issueField: "countryCode" }
            }
            FieldRow {
                label: qsTr("Адрес VPS"); labelWidth: editor.labelW; alignTop: true
                FieldText { id: fieldHost; objectName: "fieldHost"; Layout.fillWidth: true; label: qsTr("Адрес VPS"); mono: true
                    placeholderText: "203.0.113.20"; session: controller; path: "profile.endpointHost"; issueField: "endpointHost" }
            }
            FieldRow {
                label: qsTr("Порт UDP"); labelWidth: editor.labelW; alignTop: true
                FieldNumber { id: fieldPort; objectName: "fieldPort"; label: qsTr("Порт UDP"); fieldWidth: 90
                    placeholderText: "51820"; session: controller; path: "profile.endpointPort"; issueField: "endpointPort" }
            }
            FieldRow {
                label: qsTr("Маскировка WireGuard"); labelWidth: editor.labelW; alignTop: true
                visible: editor.maskHint !== ""
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    FieldSwitch { id: fieldMask; objectName: "fieldMask"; label: qsTr("Маскировка WireGuard")
                        Layout.alignment: Qt.AlignTop
                        session: controller; path: "profile.mask"; fallback: true }
                    Text { objectName: "maskHint"; Layout.fillWidth: true; text: editor.maskHint; textFormat: Text.PlainText
                        wrapMode: Text.Wrap; color: Theme.textSecondary; font.pixelSize: Theme.fontCaption }
                }
            }
        },
        FormSection {
            Layout.fillWidth: true
            title: qsTr("Ключи WireGuard")
            footer: editor.keysFooter
            FieldRow {
                label: qsTr("Публичный ключ сервера"); labelWidth: editor.labelW; alignTop: true
                FieldText { id: fieldServerKey; objectName: "fieldServerKey"; Layout.fillWidth: true; label: qsTr("Публичный ключ сервера"); mono: true
                    placeholderText: qsTr("печатает скрипт для VPS"); session: controller; path: "profile.serverPublicKey"; issueField: "serverPublicKey" }
            }
            FieldRow {
                label: qsTr("Приватный ключ компьютера"); labelWidth: editor.labelW; alignTop: true
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    KeyField { id: fieldPrivateKey; objectName: "fieldPrivateKey"; Layout.fillWidth: true; Layout.alignment: Qt.AlignTop
                        label: qsTr("Приватный ключ компьютера")
                        placeholderText: controller.secretsUnavailable ? qsTr("в хранилище секретов") : ""
                        session: controller; path: "privateKey"; issueField: "privateKey" }
                    AppButton { objectName: "newKeyButton"; kind: "secondary"; Layout.alignment: Qt.AlignTop
                        text: qsTr("Новый…"); Accessible.name: qsTr("Создать новый приватный ключ")
                        enabled: !controller.secretsUnavailable && !editor.generating
                        onClicked: editor.newPrivateKey() }
                }
            }
            FieldRow {
                label: qsTr("Публичный ключ компьютера"); labelWidth: editor.labelW; alignTop: true
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    TextEdit {
                        objectName: "publicKeyValue"
                        Layout.fillWidth: true
                        visible: editor.publicKey !== ""
                        text: editor.publicKey
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        font.family: Theme.monoFamily
                        font.pixelSize: Theme.fontBody
                        color: Theme.text
                        activeFocusOnTab: false
                        Accessible.role: Accessible.StaticText
                        Accessible.name: qsTr("Публичный ключ компьютера: %1").arg(editor.publicKey)
                    }
                    CopyButton { objectName: "copyPublicKey"; visible: editor.publicKey !== ""
                        copyText: editor.publicKey; tip: qsTr("Скопировать публичный ключ") }
                    Text {
                        objectName: "publicKeyAbsent"
                        Layout.fillWidth: true
                        visible: editor.publicKey === ""
                        text: controller.secretsUnavailable ? qsTr("в хранилище секретов") : qsTr("появится с приватным ключом")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.textSecondary
                        font.pixelSize: Theme.fontBody
                    }
                }
            }
            FieldRow {
                label: qsTr("Общий ключ (PSK)"); labelWidth: editor.labelW; alignTop: true
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    KeyField { id: fieldPsk; objectName: "fieldPsk"; Layout.fillWidth: true; Layout.alignment: Qt.AlignTop
                        label: qsTr("Общий ключ (PSK)")
                        placeholderText: controller.secretsUnavailable ? qsTr("в хранилище секретов") : qsTr("необязательно")
                        session: controller; path: "presharedKey"; issueField: "presharedKey" }
                    AppButton { objectName: "createPskButton"; kind: "secondary"; Layout.alignment: Qt.AlignTop
                        visible: controller.textValue("presharedKey") === ""
                        text: qsTr("Создать"); Accessible.name: qsTr("Создать общий ключ")
                        enabled: !controller.secretsUnavailable && !editor.generating
                        onClicked: editor.newPresharedKey() }
                }
            }
            FieldRow {
                label: qsTr("Показывать ключи"); labelWidth: editor.labelW
                FieldSwitch { id: revealSwitch; objectName: "revealKeys"; label: qsTr("Показывать ключи")
                    enabled: !controller.secretsUnavailable
                    checked: editor.revealKeys
                    onCheckedChanged: if (editor.revealKeys !== checked) editor.revealKeys = checked }
            }
            Callout {
                objectName: "newKeyNote"
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 2
                Layout.bottomMargin: 12
                visible: editor.newKeyMade && !controller.isNew && !controller.secretsUnavailable
                tone: "info"
                text: qsTr("Создан новый ключ. Сервер не узнает этот компьютер, пока в его wg0.conf не впишут новый публичный ключ.")
                detail: controller.dirty ? qsTr("Сохраните выход и снова запустите скрипт для VPS.")
                                         : qsTr("Выход сохранён. Запустите скрипт для VPS ещё раз: он впишет новый ключ на сервер.")
                AppButton { objectName: "newKeyScriptButton"; kind: "secondary"; iconName: "terminal"
                    text: qsTr("Скрипт для VPS…"); enabled: editor.canOpenScript; onClicked: editor.openScript() }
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
                text: qsTr("Хранилище секретов не отдало ключи этого выхода.")
                detail: editor.secretsDetail
                SecondaryButton { objectName: "retrySecretsButton"; text: qsTr("Повторить")
                    busy: editor.retrying; enabled: !editor.retrying; onClicked: editor.retrySecrets() }
            }
        },
        FormSection {
            Layout.fillWidth: true
            title: qsTr("Туннель")
            footer: qsTr("Пока выход включён, systemd-resolved спрашивает службу Пелорина на 127.0.0.1, а служба передаёт запросы этому DNS через туннель: нужен DNS на VPS или публичный, достижимый через туннель. Домены внутренних сетей и списка «Прямо в интернет» по-прежнему резолвятся своими DNS.")
            FieldRow {
                label: qsTr("Адрес компьютера в туннеле"); labelWidth: editor.labelW; alignTop: true
                FieldText { id: fieldTunnel; objectName: "fieldTunnel"; Layout.fillWidth: true; label: qsTr("Адрес компьютера в туннеле"); mono: true
                    placeholderText: "10.66.66.2/32"; session: controller; path: "profile.tunnelAddress"; issueField: "tunnelAddress" }
            }
            BlockRow {
                Text { objectName: "tunnelAddressHint"; Layout.fillWidth: true; wrapMode: Text.Wrap; textFormat: Text.PlainText
                    color: Theme.textSecondary; font.pixelSize: Theme.fontCaption
                    text: qsTr("Адрес выбирает сервер, когда выполняется скрипт для VPS, и Пелорин подставляет его сам. Вручную менять не нужно.") }
            }
            FieldRow {
                label: qsTr("DNS"); labelWidth: editor.labelW; alignTop: true
                FieldText { id: fieldDns; objectName: "fieldDns"; Layout.fillWidth: true; label: qsTr("DNS"); mono: true
                    placeholderText: "1.1.1.1, 1.0.0.1"
                    text: controller.textValue("dnsText")
                    errors: controller.issuesFor("exitDNS").slice(0, 1)
                    onEdited: if (text !== controller.textValue("dnsText")) controller.setField("dnsText", text) }
            }
            FieldRow {
                label: qsTr("MTU"); labelWidth: editor.labelW; alignTop: true
                FieldNumber { id: fieldMtu; objectName: "fieldMtu"; label: qsTr("MTU"); fieldWidth: 90
                    placeholderText: "1420"; session: controller; path: "profile.mtu"; issueField: "mtu" }
            }
            FieldRow {
                label: qsTr("Keepalive, с"); labelWidth: editor.labelW; alignTop: true
                FieldNumber { id: fieldKeepalive; objectName: "fieldKeepalive"; label: qsTr("Keepalive, секунд"); fieldWidth: 110
                    placeholderText: qsTr("0 — выключен"); session: controller; path: "profile.persistentKeepalive"; issueField: "keepalive" }
            }
        },
        FormSection {
            Layout.fillWidth: true
            title: qsTr("Сервер")
            footer: qsTr("Для Ubuntu 24.04 или Debian 12. Повторный запуск дописывает этот компьютер и не удаляет остальные, а сервер переводит в режим маскировки из формы. На втором компьютере делать ничего особого не нужно: Пелорин создаст ключ, скрипт выберет свободный адрес в туннеле, и адрес подставится в форму.")
            BlockRow {
                AppButton { objectName: "scriptButton"; kind: "secondary"; iconName: "terminal"; Layout.alignment: Qt.AlignLeft
                    text: qsTr("Скрипт для VPS…"); enabled: editor.canOpenScript; onClicked: editor.openScript() }
            }
        },
        SyncFormBlock {
            Layout.fillWidth: true
            form: controller
            connectionId: editor.connectionId
            labelW: editor.labelW
            exit: true
        }
    ]

    ServerScriptSheet {
        id: scriptSheet
        form: controller
        onSaveRequested: finished => editor.doSave(finished)
        onRunStoppedOnClose: if (editor && editor._alive) editor.scriptStopped = true
    }

    ConfirmDialog {
        id: confirmNewKey
        objectName: "confirmNewKey"
        title: qsTr("Создать новый ключ этого компьютера?")
        text: qsTr("Сервер перестанет узнавать этот компьютер, пока в его wg0.conf не впишут новый публичный ключ. Проще всего — сохранить и снова запустить скрипт для VPS.")
        acceptText: qsTr("Создать новый ключ")
        onAccepted: editor.generate("privateKey")
    }
    ConfirmDialog {
        id: keyFailed
        objectName: "keyFailed"
        title: qsTr("Ключ не создан")
        text: editor.keyError
        informational: true
    }
}
