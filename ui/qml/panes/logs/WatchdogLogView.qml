import QtQuick
import QtQuick.Layouts
import Pelorin
import "logFormat.js" as Fmt
import "logSettings.js" as LogSettings
import "../../components/openUrl.js" as Url

// Every check the watchdog ran, newest first, with a connection filter and
// a failures-only filter. It reads the log every two seconds while shown and
// changes only the rows that differ; a clear hides the records written so
// far and asks the service to delete the rotated files.
ColumnLayout {
    id: logView

    property string subject: ""
    property bool failuresOnly: false
    property bool active: visible && shown.value
    property int limit: 0
    property int pollInterval: 0
    property var opener: url => Url.openExternal(url, [logView.dirPath])
    readonly property alias poller: pollerItem
    readonly property alias table: tableItem
    readonly property alias actions: actionsItem
    readonly property alias subjects: subjectsItem
    readonly property alias picker: pickerItem
    readonly property alias failuresBox: failuresCheck
    readonly property alias recordModel: records
    readonly property real clearedAt: _clearedAt
    readonly property bool emptyShown: pollerItem.loaded && records.count === 0
    readonly property string dirPath: Fmt.logDirectory(Agent.app)
    // The message of the last failed clear, shown until the next clear.
    readonly property string clearError: _clearError

    readonly property string _key: "logs/watchdog/clearedAt"
    property real _clearedAt: 0
    property var _keys: []
    property bool _earlierDay: false
    property string _clearError: ""
    property bool _alive: true

    spacing: 0

    function clearLog() {
        // Log stamps are whole seconds and the agent keeps the records at or
        // after the moment: a fraction would hide for good the records
        // written later in the same second.
        const now = Math.floor(Date.now() / 1000)
        LogSettings.setValue(_key, now)
        _clearedAt = now
        _clearError = ""
        Agent.call("logs.clear", {}, function (reply, failure) {
            if (!logView || !logView._alive || !failure)
                return
            const message = failure.message !== undefined && failure.message !== null ? String(failure.message) : ""
            logView._clearError = message !== "" ? message : qsTr("Агент не ответил.")
        })
    }
    function refresh() {
        pollerItem.refresh()
    }
    function _loadCleared() {
        const stored = Number(LogSettings.value(_key, 0))
        _clearedAt = isFinite(stored) && stored > 0 ? stored : 0
    }
    function _fillPicker() {
        pickerModel.clear()
        pickerModel.append({ key: "", title: qsTr("Все подключения") })
        for (const s of subjectsItem.items)
            pickerModel.append({ key: s.id, title: s.title })
    }
    function _dropMissingSubject() {
        if (subject !== "" && Agent.hasState && !Agent.rows.contains(subject.toUpperCase()))
            subject = ""
    }
    function _take(result) {
        const list = result && Array.isArray(result.records) ? result.records : []
        const items = list.map(Fmt.recordItem)
        const keys = items.map(Fmt.recordKey)
        Fmt.syncModel(records, _keys, keys, items, true)
        _keys = keys
        _earlierDay = Fmt.hasEarlierDay(items, Date.now())
    }

    Component.onCompleted: {
        _loadCleared()
        _fillPicker()
    }
    Component.onDestruction: _alive = false

    WindowShown { id: shown }
    CheckCatalog { id: catalogItem }
    ListModel { id: records }
    ListModel { id: pickerModel }
    LogSubjects {
        id: subjectsItem
        onItemsChanged: {
            logView._fillPicker()
            logView._dropMissingSubject()
        }
    }

    LogPoller {
        id: pollerItem
        command: "logs.watchdog"
        args: {
            const a = { failuresOnly: logView.failuresOnly }
            if (logView.subject !== "")
                a.profileID = logView.subject
            return a
        }
        active: logView.active
        clearedAt: logView._clearedAt
        limit: {
            if (logView.limit > 0)
                return logView.limit
            const logLimit = catalogItem.limits.logLimit
            const fallback = logLimit ? Number(logLimit.default) : NaN
            return isFinite(fallback) && fallback > 0 ? fallback : 2000
        }
        interval: logView.pollInterval > 0 ? logView.pollInterval : 2000
        onUpdated: result => logView._take(result)
    }

    RowLayout {
        objectName: "logToolbar"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        spacing: 12

        PickerCombo {
            id: pickerItem
            objectName: "subjectPicker"
            Layout.fillWidth: true
            Layout.preferredWidth: 220
            Layout.minimumWidth: 120
            Layout.maximumWidth: 220
            model: pickerModel
            textRole: "title"
            valueRole: "key"
            value: logView.subject
            separatorAfterFirst: true
            label: qsTr("Подключение")
            onPicked: v => logView.subject = String(v)
        }
        LogCheckBox {
            id: failuresCheck
            objectName: "failuresBox"
            text: qsTr("Только сбои")
            checked: logView.failuresOnly
            onToggled: logView.failuresOnly = checked
        }
        Item { Layout.fillWidth: true }
        LogActions {
            id: actionsItem
            objectName: "logActions"
            countText: Fmt.entriesCount(records.count)
            filePath: Fmt.watchdogLogPath(Agent.app)
            dirPath: logView.dirPath
            clearTitle: qsTr("Очистить журнал регламентного задания?")
            opener: logView.opener
            onClearConfirmed: logView.clearLog()
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.separator
    }

    Callout {
        objectName: "logError"
        Layout.fillWidth: true
        Layout.margins: 12
        visible: pollerItem.error !== "" && pollerItem.errorCode !== "noConnection"
        tone: "failure"
        text: qsTr("Не удалось прочитать журнал")
        detail: pollerItem.error
        selectable: true
        AppButton {
            objectName: "logRetry"
            text: qsTr("Повторить")
            onClicked: pollerItem.refresh()
        }
    }

    Callout {
        objectName: "clearError"
        Layout.fillWidth: true
        Layout.margins: 12
        visible: logView._clearError !== ""
        tone: "failure"
        text: qsTr("Не удалось удалить старые файлы журнала")
        detail: logView._clearError
        selectable: true
    }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumWidth: 0
        clip: true

        WatchdogTable {
            id: tableItem
            objectName: "watchdogTable"
            anchors.fill: parent
            model: records
            wideTime: logView._earlierDay
            visible: !logView.emptyShown && (pollerItem.loaded || pollerItem.error === "")
        }
        EmptyState {
            objectName: "watchdogEmpty"
            anchors.fill: parent
            visible: logView.emptyShown
            iconName: "checklist"
            title: qsTr("Записей нет")
            text: logView.failuresOnly ? qsTr("Сбоев с выбранным фильтром не было.")
                                       : qsTr("Каждая проверка регламентного задания попадает сюда.")
        }
    }
}
