import QtQuick
import QtQuick.Layouts
import Pelorin
import "checks"
import "logs"

// The Checks & repair tab: how often the checks and the gateway ping run,
// the recovery action, which checks are on for all connections, and the
// state of the system service. Every change applies at once.
Item {
    id: pane

    property string selectedConnectionId: ""
    readonly property alias store: storeItem
    readonly property alias catalog: catalogItem
    readonly property alias service: serviceItem
    readonly property alias page: pageItem
    readonly property var settings: storeItem.settings
    readonly property var limits: catalogItem.limits
    readonly property bool canEdit: storeItem.available && catalogItem.loaded

    function options(choices, current) {
        const list = (choices || []).map(Number)
        if (current !== undefined && current !== null && list.indexOf(Number(current)) < 0)
            list.push(Number(current))
        return list.sort((a, b) => a - b)
    }
    function _choices(range) {
        const r = limits[range]
        return r && Array.isArray(r.choices) ? r.choices : []
    }
    function periodOptions() {
        return options(_choices("periodSeconds"), settings.periodSeconds)
            .map(n => ({ key: n, title: qsTr("%1 с").arg(n) }))
    }
    function pingOptions() {
        return options(_choices("pingPeriodSeconds"), settings.pingPeriodSeconds)
            .map(n => ({ key: n, title: qsTr("раз в %1 с").arg(n) }))
    }

    CheckCatalog { id: catalogItem }
    WatchdogStore { id: storeItem }

    FormPage {
        id: pageItem
        objectName: "watchdogPage"
        anchors.fill: parent
        label: qsTr("Регламент проверок")

        readonly property bool _catalogMissing: !catalogItem.loaded && Agent.connected && Agent.hasState
            && !catalogItem.loading

        Callout {
            objectName: "catalogError"
            width: parent ? parent.width : implicitWidth
            visible: pageItem._catalogMissing && !catalogItem.unsupported
            tone: "warning"
            text: qsTr("Справочник проверок недоступен")
            detail: catalogItem.error !== "" ? catalogItem.error : qsTr("Агент ещё не прислал справочник проверок.")
            selectable: true
            AppButton {
                objectName: "catalogRetry"
                text: qsTr("Повторить")
                onClicked: catalogItem.load(true)
            }
        }
        Callout {
            objectName: "catalogUnsupported"
            width: parent ? parent.width : implicitWidth
            visible: pageItem._catalogMissing && catalogItem.unsupported
            tone: "warning"
            text: qsTr("Справочник проверок недоступен")
            detail: catalogItem.error
            selectable: true
        }
        Callout {
            objectName: "storeError"
            width: parent ? parent.width : implicitWidth
            visible: storeItem.error !== ""
            tone: "failure"
            text: qsTr("Не удалось изменить настройки регламента")
            detail: storeItem.error
            selectable: true
            AppButton {
                objectName: "storeErrorDismiss"
                text: qsTr("Скрыть")
                onClicked: storeItem.dismissError()
            }
        }

        FormSection {
            width: parent ? parent.width : implicitWidth
            title: qsTr("Периоды")
            footer: qsTr("Пинг считается отдельно и сам ничего не чинит. После сна компьютера все включённые проверки проходят в первые 5 секунд, не дожидаясь периода.")
            FieldRow {
                label: qsTr("Период проверок")
                labelWidth: 280
                Item { Layout.fillWidth: true }
                PickerCombo {
                    objectName: "periodCombo"
                    Layout.preferredWidth: 150
                    model: pane.periodOptions()
                    textRole: "title"
                    valueRole: "key"
                    value: pane.settings.periodSeconds
                    enabled: pane.canEdit
                    label: qsTr("Период проверок")
                    onPicked: v => storeItem.apply({ periodSeconds: Number(v) })
                }
            }
            FieldRow {
                label: qsTr("Пинг шлюза")
                labelWidth: 280
                Item { Layout.fillWidth: true }
                PickerCombo {
                    objectName: "pingCombo"
                    Layout.preferredWidth: 150
                    model: pane.pingOptions()
                    textRole: "title"
                    valueRole: "key"
                    value: pane.settings.pingPeriodSeconds
                    enabled: pane.canEdit
                    label: qsTr("Пинг шлюза")
                    onPicked: v => storeItem.apply({ pingPeriodSeconds: Number(v) })
                }
            }
            FieldRow {
                label: qsTr("Показывать пинг шлюза в меню")
                labelWidth: 280
                Item { Layout.fillWidth: true }
                FieldSwitch {
                    id: showPing
                    objectName: "showPingSwitch"
                    label: qsTr("Показывать пинг шлюза в меню")
                    checked: pane.settings.showPing === true
                    enabled: storeItem.available
                    onToggled: storeItem.apply({ showPing: checked })
                    Binding {
                        target: showPing
                        property: "checked"
                        value: pane.settings.showPing === true
                        restoreMode: Binding.RestoreNone
                    }
                }
            }
        }

        FormSection {
            width: parent ? parent.width : implicitWidth
            title: qsTr("Действие восстановления")
            footer: qsTr("Одно на приложение, чтобы сравнивать варианты по одному. Если процесса уже нет, сразу жёсткое. Паузы между попытками: 2, 5, 15, 30 секунд, дальше раз в минуту, без потолка.")
            visible: catalogItem.loaded
            RepeaterColumn {
                model: catalogItem.recoveryActions
                RecoveryRow {
                    required property var modelData
                    objectName: "recovery_" + modelData.id
                    width: parent ? parent.width : 0
                    actionId: String(modelData.id)
                    title: modelData.title !== undefined ? String(modelData.title) : ""
                    details: modelData.details !== undefined ? String(modelData.details) : ""
                    isDefault: modelData.isDefault === true
                    selected: pane.settings.recoveryAction === modelData.id
                    enabled: storeItem.available
                    onClicked: storeItem.apply({ recoveryAction: actionId })
                }
            }
        }

        FormSection {
            width: parent ? parent.width : implicitWidth
            title: qsTr("Проверки")
            footer: qsTr("В карточке подключения каждую проверку можно переопределить: «как в общих», «включено» или «выключено».")
            visible: catalogItem.loaded
            RepeaterColumn {
                model: catalogItem.checks
                GeneralCheckRow {
                    required property var modelData
                    objectName: "generalCheck_" + modelData.id
                    width: parent ? parent.width : 0
                    check: modelData
                    scopeLabel: catalogItem.scopeLabel(modelData)
                    checked: modelData.canDisable === false || catalogItem.generalEnabled(modelData, pane.settings)
                    editable: storeItem.available
                    onToggled: on => storeItem.setCheck(String(modelData.id), on)
                }
            }
        }

        ServiceSection {
            id: serviceItem
            objectName: "serviceSection"
            width: parent ? parent.width : implicitWidth
        }
    }
}
