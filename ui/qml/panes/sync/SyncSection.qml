import QtQuick
import QtQuick.Layouts
import Pelorin
import "../../settings"
import "../../settings/lateResults.js" as LateResults
import "syncFormat.js" as SyncFormat

// The "Sync" section of the Settings tab: turns settings sync on and off,
// shows the agent's sync status and works the recovery code. The agent does
// all of the sync work; this section reads its sync record and sends its
// sync commands. Replies may come after the section is gone: then only what
// the user would otherwise lose is handed on (a failure, a new recovery
// code), through references taken when the command was sent.
FormSection {
    id: section

    readonly property bool supported: Agent.capabilities.length > 0
                                      ? Agent.capabilities.indexOf("sync") >= 0
                                      : Agent.state.sync !== undefined
    readonly property var info: Agent.sync
    readonly property bool syncEnabled: info.enabled === true
    readonly property string phase: info.phase === undefined || info.phase === null
                                    || String(info.phase) === "" ? "off" : String(info.phase)
    readonly property string line: info.line === undefined || info.line === null
                                   ? "" : String(info.line)
    readonly property bool hasKey: info.hasKey === true
    readonly property bool online: Agent.connected
    readonly property bool needsCode: syncEnabled && SyncFormat.needsCode(phase)
    readonly property var look: SyncFormat.lookOf(phase)
    readonly property bool displayValue: pendingValue !== undefined ? pendingValue === true
                                                                    : syncEnabled
    readonly property bool signInHint: notice.kind === "signedOut"
                                       || (syncEnabled && phase === "signedOut")
    readonly property string signInText: qsTr("Данные синхронизации хранятся в вашем аккаунте Пелорина на сайте. Войдите в аккаунт на этом компьютере, и синхронизация продолжится.")

    property bool busy: false
    property var pendingValue: undefined
    property bool nowBusy: false
    property bool codeBusy: false
    property bool deleteBusy: false
    property var notice: ({ kind: "", text: "" })
    property int settleMs: 1500
    property int _lateToken: 0
    property bool _alive: true

    readonly property alias toggle: toggle
    readonly property alias toggleError: toggleError
    readonly property alias syncError: syncError
    readonly property alias statusValue: statusValue
    readonly property alias recoveryDialog: recoveryDialog
    readonly property alias codeDialog: codeDialog
    readonly property alias deleteDialog: deleteDialog
    readonly property alias nowButton: nowButton
    readonly property alias showCodeButton: showCodeButton
    readonly property alias enterCodeButton: enterCodeButton
    readonly property alias deleteButton: deleteButton
    readonly property alias _settleTimer: settleTimer

    title: qsTr("Синхронизация")
    footer: qsTr("Данные шифруются на этом компьютере, и сайт Пелорина не может их прочитать. Ключ хранится только на ваших устройствах. Пароли подключений и общий ключ выхода тоже синхронизируются; адрес в туннеле и приватный ключ WireGuard остаются на этом компьютере. Нужен аккаунт Пелорина.")
    visible: supported

    function _text(value) {
        return value === undefined || value === null ? "" : String(value)
    }
    function _toneColor(tone) {
        if (tone === "good")
            return Theme.green
        if (tone === "warning")
            return Theme.orange
        if (tone === "failure")
            return Theme.red
        return Theme.textSecondary
    }

    function setEnabled(on) {
        if (busy || !online) {
            toggle.checked = displayValue
            return
        }
        const asked = on === true
        toggleError.clear()
        notice = { kind: "", text: "" }
        pendingValue = asked
        busy = true
        const self = section
        const mailbox = LateResults
        const format = SyncFormat
        Agent.call(asked ? "sync.enable" : "sync.disable", {}, function (result, err) {
            if (!self || !self._alive) {
                // Only what the user would otherwise lose is handed on; a
                // lost link is shown by every screen anyway.
                if (err) {
                    if (err.code !== "noConnection")
                        mailbox.report("sync", err.message)
                } else if (result && result.recoveryCode !== undefined
                           && result.recoveryCode !== null && String(result.recoveryCode) !== "") {
                    format.holdCode(String(result.recoveryCode))
                } else if (result && (result.status === "signedOut" || result.status === "failed")) {
                    mailbox.report("sync", result.message)
                }
                return
            }
            self.busy = false
            if (err) {
                self.pendingValue = undefined
                self.toggleError.show(err.message)
                return
            }
            if (asked)
                self._enabledReply(result)
            else
                self._settle(false)
        })
    }

    function _enabledReply(result) {
        const reply = result || {}
        const status = reply.status === undefined || reply.status === null ? "failed"
                                                                           : String(reply.status)
        const text = _text(reply.message)
        if (status === "enabled") {
            _settle(true)
            const code = _text(reply.recoveryCode)
            if (code !== "") {
                recoveryDialog.code = code
                recoveryDialog.open()
            }
        } else if (status === "needsRecoveryCode") {
            pendingValue = undefined
            codeDialog.open()
        } else if (status === "signedOut") {
            pendingValue = undefined
            notice = { kind: "signedOut", text: text !== "" ? text : signInText }
        } else {
            pendingValue = undefined
            toggleError.show(text !== "" ? text : qsTr("Не удалось включить синхронизацию"))
        }
    }

    function _settle(value) {
        if (syncEnabled === value)
            pendingValue = undefined
        else
            settleTimer.restart()
    }

    function syncNow() {
        if (nowBusy || !online)
            return
        nowBusy = true
        syncError.clear()
        const self = section
        const mailbox = LateResults
        Agent.call("sync.now", {}, function (result, err) {
            if (!self || !self._alive) {
                if (err && err.code !== "noConnection")
                    mailbox.report("sync", err.message)
                return
            }
            self.nowBusy = false
            if (err)
                self.syncError.show(err.message)
        })
    }

    function showCode() {
        if (codeBusy || !online)
            return
        codeBusy = true
        syncError.clear()
        const self = section
        const mailbox = LateResults
        Agent.call("sync.recoveryCode", {}, function (result, err) {
            if (!self || !self._alive) {
                if (err && err.code !== "noConnection")
                    mailbox.report("sync", err.message)
                return
            }
            self.codeBusy = false
            if (err) {
                self.syncError.show(err.message)
                return
            }
            const code = self._text(result ? result.code : undefined)
            if (code !== "") {
                self.recoveryDialog.code = code
                self.recoveryDialog.open()
            } else {
                self.syncError.show(qsTr("На этом компьютере нет ключа синхронизации. Введите код восстановления с другого компьютера."))
            }
        })
    }

    function acceptCode(code) {
        const self = section
        const mailbox = LateResults
        Agent.call("sync.acceptCode", { code: String(code) }, function (result, err) {
            if (!self || !self._alive) {
                if (err && err.code !== "noConnection")
                    mailbox.report("sync", err.message)
                return
            }
            if (err) {
                self.codeDialog.finish(err.message)
                return
            }
            const reply = result || {}
            const status = reply.status === undefined || reply.status === null ? "failed"
                                                                               : String(reply.status)
            if (status === "enabled") {
                self.notice = { kind: "", text: "" }
                self.codeDialog.finish("")
                self._settle(true)
                return
            }
            const text = self._text(reply.message)
            self.codeDialog.finish(text !== "" ? text : qsTr("Код не принят"))
        })
    }

    function deleteData() {
        if (deleteBusy || !online)
            return
        deleteBusy = true
        syncError.clear()
        const self = section
        const mailbox = LateResults
        const fallback = qsTr("Данные на сайте не удалены")
        Agent.call("sync.deleteData", {}, function (result, err) {
            const failure = mailbox.failureOf(result, err, fallback)
            if (!self || !self._alive) {
                if (!(err && err.code === "noConnection"))
                    mailbox.report("sync", failure)
                return
            }
            self.deleteBusy = false
            if (failure !== "")
                self.syncError.show(failure)
        })
    }

    onSyncEnabledChanged: {
        if (pendingValue !== undefined && !busy && syncEnabled === (pendingValue === true))
            pendingValue = undefined
    }
    onDisplayValueChanged: toggle.checked = displayValue

    Component.onCompleted: {
        const self = section
        _lateToken = LateResults.listen("sync", function (text) {
            if (self && self._alive)
                self.syncError.show(text)
        })
        const waiting = LateResults.take("sync")
        if (waiting.text !== "")
            syncError.show(waiting.text)
        const held = SyncFormat.takeCode()
        if (held !== "") {
            recoveryDialog.code = held
            Qt.callLater(function () {
                if (self && self._alive)
                    self.recoveryDialog.open()
            })
        }
        toggle.checked = displayValue
    }
    Component.onDestruction: {
        _alive = false
        LateResults.unlisten(_lateToken)
    }

    Timer {
        id: settleTimer
        objectName: "syncSettleTimer"
        interval: section.settleMs
        onTriggered: {
            if (!section.busy)
                section.pendingValue = undefined
        }
    }

    // 1: the switch.
    FieldRow {
        objectName: "syncToggleRow"
        labelWidth: 460
        label: qsTr("Синхронизировать профили через сайт Пелорина")
        description: qsTr("Выключение останавливает обмен: данные на сайте остаются.")

        RowLayout {
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            spacing: 8
            Icon {
                id: spinner
                objectName: "syncSpinner"
                name: "refresh"
                size: 14
                color: Theme.textSecondary
                visible: section.busy
                RotationAnimation on rotation {
                    running: section.busy
                    from: 0
                    to: 360
                    duration: 900
                    loops: Animation.Infinite
                }
            }
            FieldSwitch {
                id: toggle
                objectName: "syncToggle"
                implicitWidth: indicator.implicitWidth
                label: qsTr("Синхронизировать профили через сайт Пелорина")
                enabled: section.online && !section.busy
                onToggled: section.setEnabled(checked)
            }
        }
    }
    // 2: why the switch went back.
    PlainRow {
        objectName: "toggleErrorRow"
        visible: toggleError.shown
        InlineError {
            id: toggleError
            objectName: "toggleError"
            Layout.fillWidth: true
            dedupe: false
        }
    }
    // 3: this computer is not signed in to the site account.
    PlainRow {
        objectName: "signInRow"
        visible: section.signInHint
        verticalPadding: 10
        Callout {
            objectName: "signInNote"
            Layout.fillWidth: true
            tone: "warning"
            text: section.notice.kind === "signedOut" ? section.notice.text : section.signInText
        }
    }
    // 4: the agent's status line.
    FieldRow {
        objectName: "syncStatusRow"
        visible: section.syncEnabled || section.line !== ""
        label: qsTr("Состояние")

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            IconValue {
                id: statusValue
                objectName: "syncStatus"
                Layout.fillWidth: true
                iconName: section.phase === "off" ? "" : section.look.icon
                iconColor: section._toneColor(section.look.tone)
                textColor: section._toneColor(section.look.tone)
                text: section.line
                label: qsTr("Состояние")
            }
            SmallButton {
                id: nowButton
                objectName: "syncNowButton"
                visible: section.syncEnabled
                text: qsTr("Сверить сейчас")
                busy: section.nowBusy
                enabled: section.online && !section.nowBusy
                onClicked: section.syncNow()
            }
        }
    }
    // 5: the recovery code.
    PlainRow {
        objectName: "syncButtonsRow"
        visible: section.syncEnabled
        verticalPadding: 10
        Flow {
            Layout.fillWidth: true
            spacing: 8
            AppButton {
                id: enterCodeButton
                objectName: "enterCodeButton"
                kind: "primary"
                visible: section.needsCode
                enabled: section.online
                text: qsTr("Ввести код восстановления")
                onClicked: codeDialog.open()
            }
            AppButton {
                id: showCodeButton
                objectName: "showCodeButton"
                text: qsTr("Показать код восстановления")
                busy: section.codeBusy
                enabled: section.online && section.hasKey && !section.codeBusy
                onClicked: section.showCode()
            }
        }
    }
    // 6: deleting the data on the site.
    FieldRow {
        objectName: "syncDeleteRow"
        visible: section.syncEnabled
        labelWidth: 460
        label: qsTr("Данные на сайте")
        description: qsTr("Удалить их и выключить синхронизацию. Профили на этом компьютере останутся.")

        DestructiveButton {
            id: deleteButton
            objectName: "syncDeleteButton"
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            text: qsTr("Удалить данные на сайте…")
            enabled: section.online && !section.deleteBusy
            onClicked: deleteDialog.open()
        }
    }
    // 7: failures of the other commands.
    PlainRow {
        objectName: "syncErrorRow"
        visible: syncError.shown
        InlineError {
            id: syncError
            objectName: "syncError"
            Layout.fillWidth: true
            dedupe: false
        }
    }

    SyncRecoveryDialog {
        id: recoveryDialog
        objectName: "recoveryDialog"
    }
    SyncCodeEntryDialog {
        id: codeDialog
        objectName: "codeDialog"
        onSubmitted: code => section.acceptCode(code)
    }
    ConfirmDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        title: qsTr("Удалить данные синхронизации на сайте?")
        text: qsTr("Профили на этом компьютере останутся, синхронизация выключится. Чтобы включить её снова, понадобится новая выгрузка.")
        acceptText: qsTr("Удалить данные")
        destructive: true
        onAccepted: section.deleteData()
    }
}
