import QtQuick
import QtQuick.Layouts
import Pelorin
import "../checks"

// The checks section of a saved connection's card: per check, follow the
// general setting or force it on or off for this connection. A choice goes to
// the agent at once and shows before the agent confirms it; the agent's state
// then takes over.
Item {
    id: editor

    property string connectionId: ""
    property string kind: "internal"
    readonly property alias catalog: catalogItem
    readonly property string _id: String(connectionId).toUpperCase()
    readonly property var connection: {
        const configuration = Agent.configuration || {}
        const list = (kind === "exit" ? configuration.exits : configuration.profiles) || []
        for (const entry of list) {
            if (entry && String(entry.id).toUpperCase() === _id)
                return entry
        }
        return null
    }
    readonly property var overrides: connection && connection.checkOverrides ? connection.checkOverrides : ({})
    readonly property var watchdog: {
        const configuration = Agent.configuration
        return configuration && configuration.watchdog ? configuration.watchdog : ({})
    }
    readonly property var rows: catalogItem.checksFor(kind)
    readonly property string recoveryId: watchdog.recoveryAction ? String(watchdog.recoveryAction) : ""
    readonly property var recovery: catalogItem.recoveryAction(recoveryId)
    readonly property string errorText: _error
    readonly property bool canEdit: Agent.connected && connection !== null
    property var pending: ({})
    property var _seq: ({})
    property string _error: ""
    property bool _alive: true

    // How long a confirmed choice waits for the agent's state to show it.
    readonly property int settleMs: 2000

    function overrideOf(checkId) {
        if (Object.prototype.hasOwnProperty.call(pending, checkId))
            return pending[checkId]
        const have = overrides[checkId]
        return have !== undefined && have !== null ? String(have) : "inherit"
    }
    function effectiveOf(check) {
        const o = overrideOf(check.id)
        return catalogItem.effectiveEnabled(check, watchdog, o === "inherit" ? undefined : o)
    }
    function setOverride(checkId, value) {
        if (!canEdit)
            return false
        const next = Object.assign({}, pending)
        next[checkId] = value
        pending = next
        _error = ""
        const seq = (_seq[checkId] || 0) + 1
        _seq[checkId] = seq
        const seqs = _seq
        Agent.call("settings.checkOverride", { id: connectionId, check: checkId, value: value }, function (result, failure) {
            if (!editor || !editor._alive || editor._seq !== seqs || seqs[checkId] !== seq)
                return
            if (failure) {
                editor._error = failure.message !== undefined && failure.message !== null ? String(failure.message) : ""
                editor._drop(checkId)
                return
            }
            settleTimer.restart()
        })
        return true
    }
    function _drop(checkId) {
        if (!Object.prototype.hasOwnProperty.call(pending, checkId))
            return
        const next = Object.assign({}, pending)
        delete next[checkId]
        pending = next
    }
    function _settle() {
        for (const k in pending) {
            const have = overrides[k] !== undefined && overrides[k] !== null ? String(overrides[k]) : "inherit"
            if (have === pending[k])
                _drop(k)
        }
    }
    function openWatchdog() {
        App.showWindow("watchdog", "")
    }

    onOverridesChanged: _settle()
    onConnectionIdChanged: {
        pending = {}
        _seq = {}
        _error = ""
    }
    Component.onDestruction: _alive = false

    CheckCatalog { id: catalogItem }

    Timer {
        id: settleTimer
        interval: editor.settleMs
        onTriggered: editor.pending = {}
    }

    readonly property string placeholderTitle: {
        if (connectionId === "")
            return qsTr("Подключение не выбрано")
        if (!Agent.hasState)
            return Agent.connected ? qsTr("Загружаем настройки…") : qsTr("Нет связи с агентом")
        if (connection === null)
            return qsTr("Подключение не найдено")
        if (catalogItem.loading || (catalogItem.error === "" && Agent.connected))
            return qsTr("Загружаем справочник проверок…")
        return qsTr("Справочник проверок недоступен")
    }
    readonly property bool _catalogFailed: connection !== null && !catalogItem.loaded && catalogItem.error !== ""

    EmptyState {
        objectName: "checksPlaceholder"
        anchors.fill: parent
        visible: !page.visible
        iconName: "checklist"
        title: editor.placeholderTitle
        text: editor._catalogFailed ? catalogItem.error : ""
        AppButton {
            objectName: "catalogRetry"
            visible: editor._catalogFailed && !catalogItem.unsupported && Agent.connected
            text: qsTr("Повторить")
            onClicked: catalogItem.load(true)
        }
    }

    KeyScrollPage {
        id: page
        objectName: "checksPage"
        anchors.fill: parent
        visible: editor.connection !== null && catalogItem.loaded
        label: qsTr("Проверки подключения")

        Callout {
            objectName: "overrideError"
            width: parent ? parent.width : implicitWidth
            visible: editor.errorText !== ""
            tone: "failure"
            text: qsTr("Не удалось изменить проверку")
            detail: editor.errorText
            selectable: true
            AppButton {
                objectName: "overrideErrorDismiss"
                text: qsTr("Скрыть")
                onClicked: editor._error = ""
            }
        }

        FormSection {
            width: parent ? parent.width : implicitWidth
            title: qsTr("Проверки этого подключения")
            footer: qsTr("«Как в общих» берёт значение с вкладки «Регламент». Так можно оставить одну проверку и смотреть, что именно ломается. Изменения применяются сразу.")
            RepeaterColumn {
                model: editor.rows
                CheckOverrideRow {
                    required property var modelData
                    objectName: "checkRow_" + modelData.id
                    width: parent ? parent.width : 0
                    check: modelData
                    kind: editor.kind
                    override: editor.overrideOf(modelData.id)
                    general: catalogItem.generalEnabled(modelData, editor.watchdog)
                    effective: editor.effectiveOf(modelData)
                    choices: catalogItem.overrides
                    editable: editor.canEdit
                    onChanged: value => editor.setOverride(modelData.id, value)
                }
            }
        }

        FormSection {
            width: parent ? parent.width : implicitWidth
            title: qsTr("Действие восстановления")
            FieldRow {
                label: qsTr("Сейчас")
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "recoveryTitle"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: editor.recovery ? String(editor.recovery.title) : ""
                        color: Theme.text
                        font.pixelSize: Theme.fontBody
                    }
                    Text {
                        objectName: "recoveryDetails"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: editor.recovery && editor.recovery.details !== undefined ? String(editor.recovery.details) : ""
                        color: Theme.textSecondary
                        font.pixelSize: Theme.fontCaption
                    }
                }
            }
            Item {
                Layout.fillWidth: true
                implicitHeight: openButton.implicitHeight + 20
                Rectangle {
                    x: 14
                    width: parent.width - 28
                    height: 1
                    color: Theme.separator
                }
                AppButton {
                    id: openButton
                    objectName: "openWatchdogButton"
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Открыть «Регламент»")
                    onClicked: editor.openWatchdog()
                }
            }
        }
    }
}
