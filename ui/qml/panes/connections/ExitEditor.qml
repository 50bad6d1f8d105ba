import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "../../components/keyScroll.js" as KeyScroll
import "exitFormat.js" as Fmt

// The editor of one exit: a WireGuard tunnel to an exit server. The form
// lives in the agent; keys are made by the agent; the server's setup script
// runs through the sheet. Nothing is stored without a save command.
Item {
    id: editor

    property string connectionId: ""
    property int maxFormWidth: 760
    readonly property alias form: controller
    readonly property alias saveBar: saveBar
    readonly property alias scriptSheet: scriptSheet
    readonly property bool formLoaded: controller.loaded
    readonly property alias formScroll: page
    readonly property alias confirmDelete: confirmDelete
    readonly property alias deleteFailed: deleteFailed
    readonly property alias confirmNewKey: confirmNewKey
    readonly property alias keyFailed: keyFailed

    signal saved(string id)
    signal removed()

    property string _boundId: "\u0001"
    property string _removedId: ""
    property bool _deleting: false
    property var countries: []
    property bool _catalogTried: false
    property bool _alive: true
    property int closeSettleMs: 250

    // Key and server actions.
    property bool revealKeys: false
    property bool generating: false
    property bool newKeyMade: false
    property string keyError: ""
    property bool retrying: false
    property string retryError: ""
    property string deleteName: ""
    property string deleteError: ""
    // The script sheet was closed by its host while a run was going.
    property bool scriptStopped: false

    readonly property int labelW: Math.min(Theme.formLabelWidth,
                                           Math.max(124, Math.round(formColumn.width * 0.32)))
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
    readonly property string secretsDetail: {
        const agentReason = Agent.problems && Agent.problems.secrets ? String(Agent.problems.secrets) : ""
        const reason = agentReason !== "" ? agentReason : retryError
        const tail = qsTr("Остальные поля можно сохранить: секреты останутся прежними.")
        return reason !== "" ? reason + " " + tail : tail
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
    readonly property string view: connectionId === "" ? "empty"
                                  : controller.loaded ? "form"
                                  : controller.error !== "" ? "error" : "opening"

    implicitWidth: 640
    implicitHeight: 600
    objectName: "exitEditor"
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Редактор выхода")

    function retarget() {
        if (_boundId === connectionId)
            return
        controller.flush()
        controller.forget()
        settleTimer.stop()
        _baseline = null
        _boundId = connectionId
        _removedId = ""
        controller.error = ""
        retrying = false
        retryError = ""
        newKeyMade = false
        revealKeys = false
        scriptStopped = false
        controller.targetId = connectionId
        page.contentY = 0
        if (connectionId !== "")
            controller.open()
    }
    function emitRemoved() {
        if (_removedId === connectionId)
            return
        _removedId = connectionId
        removed()
    }
    function formClosed() {
        if (connectionId === "" || _deleting)
            return
        // Both a new form and a saved one wait for the agent's state to
        // settle: a settings import drops the form before the new one is in.
        settleTimer.restart()
    }
    function afterClosed() {
        if (connectionId === "" || _deleting || controller.loaded || controller.opening)
            return
        const stored = Agent.hasState ? Agent.exitProfile(connectionId) : ({})
        if (stored && Object.keys(stored).length > 0)
            controller.open()
        else
            emitRemoved()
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
            if (!editor._alive)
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
            if (!editor._alive)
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
    readonly property var issueOrder: [["name", "fieldName"], ["countryCode", "fieldCountry"],
        ["endpointHost", "fieldHost"], ["endpointPort", "fieldPort"], ["serverPublicKey", "fieldServerKey"],
        ["privateKey", "fieldPrivateKey"], ["presharedKey", "fieldPsk"], ["tunnelAddress", "fieldTunnel"],
        ["exitDNS", "fieldDns"], ["mtu", "fieldMtu"], ["keepalive", "fieldKeepalive"]]
    function fieldByName(name) {
        const fields = { fieldName: fieldName, fieldCountry: fieldCountry, fieldHost: fieldHost, fieldPort: fieldPort,
                         fieldServerKey: fieldServerKey, fieldPrivateKey: fieldPrivateKey, fieldPsk: fieldPsk,
                         fieldTunnel: fieldTunnel, fieldDns: fieldDns, fieldMtu: fieldMtu, fieldKeepalive: fieldKeepalive }
        return fields[name] || null
    }
    function showFirstIssue() {
        if (!_alive)
            return
        for (const pair of issueOrder) {
            if (controller.hasIssue(pair[0])) {
                ensureVisible(fieldByName(pair[1]))
                return
            }
        }
        if (otherIssues.length > 0)
            ensureVisible(otherIssuesNote)
    }
    function ensureVisible(item) {
        KeyScroll.ensureVisible(page, item, 16)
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
            if (!editor._alive)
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
    function askDelete() {
        const row = Agent.row(connectionId)
        deleteName = row && Fmt.has(row.title) ? String(row.title) : ""
        confirmDelete.open()
    }
    function doDelete() {
        const id = connectionId
        _deleting = true
        Agent.call("connection.delete", { id: id }, function (result, failure) {
            if (!editor._alive)
                return
            editor._deleting = false
            if (!failure || failure.code === "notFound") {
                if (id === editor.connectionId)
                    editor.emitRemoved()
                return
            }
            editor.deleteError = String(failure.message || "")
            deleteFailed.open()
        })
    }
    function retrySecrets() {
        if (retrying)
            return
        retrying = true
        retryError = ""
        controller.retrySecrets(function (ok, failure) {
            if (!editor._alive)
                return
            editor.retrying = false
            if (!ok && failure && failure.message)
                editor.retryError = String(failure.message)
        })
    }
    onConnectionIdChanged: retarget()
    Component.onCompleted: {
        retarget()
        loadCatalog()
    }
    Component.onDestruction: {
        _alive = false
        if (controller.loaded && controller.hasUnsentEdits) {
            const args = { target: { kind: "exit", id: controller.targetId } }
            args.exit = controller.form
            Agent.call("edit.update", args)
        }
    }

    Connections {
        target: Agent
        function onHasStateChanged() {
            if (!Agent.hasState)
                return
            editor.loadCatalog()
            if (editor.connectionId !== "" && !controller.loaded && !controller.opening)
                controller.open()
        }
    }

    FormController {
        id: controller
        kind: "exit"
        onClosed: editor.formClosed()
        onReverted: {
            editor.newKeyMade = false
            editor._snapshot()
        }
        onSaved: editor._snapshot()
        onOpened: {
            editor._snapshot()
            if (controller.isNew)
                Qt.callLater(function () {
                    if (editor._alive && fieldName.visible)
                        fieldName.inputItem.forceActiveFocus(Qt.OtherFocusReason)
                })
        }
    }
    Timer {
        id: settleTimer
        interval: editor.closeSettleMs
        onTriggered: editor.afterClosed()
    }

    EmptyState {
        objectName: "emptyState"
        anchors.fill: parent
        visible: editor.view === "empty"
        iconName: "globe"
        title: qsTr("Выход не выбран")
        text: qsTr("Выберите выход в списке или добавьте новый.")
    }
    Item {
        objectName: "openingState"
        anchors.fill: parent
        visible: editor.view === "opening"
        Icon {
            anchors.centerIn: parent
            name: "refresh"
            size: 22
            color: Theme.textTertiary
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1100
                loops: Animation.Infinite
                running: editor.view === "opening" && editor.visible
            }
        }
        Accessible.role: Accessible.Indicator
        Accessible.name: qsTr("Открываем выход…")
    }
    EmptyState {
        objectName: "openError"
        anchors.fill: parent
        visible: editor.view === "error"
        iconName: "exclamation-triangle"
        title: qsTr("Форма не открылась")
        text: controller.error
        SecondaryButton {
            objectName: "openRetryButton"
            text: qsTr("Повторить")
            onClicked: controller.open()
        }
    }

    component KeyField: FieldText {
        mono: true
        secretCopy: true
        echoMode: editor.revealKeys ? TextInput.Normal : TextInput.Password
        enabled: !controller.secretsUnavailable
        Component.onCompleted: inputItem.passwordCharacter = "•"
    }

    KeyScrollPage {
        id: page
        objectName: "formScroll"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: saveBar.top
        visible: editor.view === "form"
        tabStop: false

        Item {
            width: page.column.width
            implicitHeight: formColumn.implicitHeight
            ColumnLayout {
                id: formColumn
                objectName: "formColumn"
                width: Math.max(0, Math.min(editor.maxFormWidth, parent.width))
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 18

                Callout {
                    objectName: "lostNote"
                    Layout.fillWidth: true
                    visible: controller.lost
                    tone: "progress"
                    text: qsTr("Связь с агентом потеряна.")
                    detail: qsTr("Набранное хранится в окне и вернётся в форму, когда связь восстановится. Сохранить можно будет после этого.")
                }
                Callout {
                    id: otherIssuesNote
                    objectName: "otherIssues"
                    Layout.fillWidth: true
                    visible: editor.otherIssues.length > 0
                    tone: "failure"
                    text: editor.otherIssues.join("\n")
                    selectable: true
                }
                Callout {
                    objectName: "scriptStoppedNote"
                    Layout.fillWidth: true
                    visible: editor.scriptStopped
                    tone: "progress"
                    text: qsTr("Выполнение скрипта остановлено: окно скрипта закрылось до ответа сервера.")
                    detail: qsTr("Сервер мог успеть измениться. Запустите скрипт для VPS ещё раз, чтобы закончить настройку.")
                }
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
                }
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
                }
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
                }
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
                }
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
                }
                FormSection {
                    Layout.fillWidth: true
                    title: qsTr("Сервер")
                    footer: qsTr("Для Ubuntu 24.04 или Debian 12. Повторный запуск дописывает этот компьютер и не удаляет остальные, а сервер переводит в режим маскировки из формы. На втором компьютере делать ничего особого не нужно: Пелорин создаст ключ, скрипт выберет свободный адрес в туннеле, и адрес подставится в форму.")
                    BlockRow {
                        AppButton { objectName: "scriptButton"; kind: "secondary"; iconName: "terminal"; Layout.alignment: Qt.AlignLeft
                            text: qsTr("Скрипт для VPS…"); enabled: editor.canOpenScript; onClicked: editor.openScript() }
                    }
                }
                SyncFormBlock {
                    Layout.fillWidth: true
                    form: controller
                    connectionId: editor.connectionId
                    labelW: editor.labelW
                    exit: true
                }
            }
        }
    }

    SaveBar {
        id: saveBar
        objectName: "saveBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: editor.view === "form"
        form: controller
        enabled: !controller.lost
        shortcutEnabled: !controller.lost && editor.view === "form"
        deletable: !controller.isNew
        onSaveClicked: editor.doSave()
        onRevertClicked: controller.revert()
        onDeleteClicked: editor.askDelete()
    }

    ServerScriptSheet {
        id: scriptSheet
        form: controller
        onSaveRequested: finished => editor.doSave(finished)
        onRunStoppedOnClose: if (editor._alive) editor.scriptStopped = true
    }

    ConfirmDialog {
        id: confirmDelete
        objectName: "confirmDelete"
        title: qsTr("Удалить «%1»?").arg(editor.deleteName !== "" ? editor.deleteName : qsTr("выход"))
        text: qsTr("Выход выключится, маршруты и DNS вернутся как были, ключи удалятся из хранилища секретов.")
        acceptText: qsTr("Удалить выход")
        destructive: true
        onAccepted: editor.doDelete()
    }
    ConfirmDialog {
        id: deleteFailed
        objectName: "deleteFailed"
        title: qsTr("Удаление не выполнено")
        text: editor.deleteError
        informational: true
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
