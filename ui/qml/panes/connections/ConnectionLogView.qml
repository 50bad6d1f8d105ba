import QtQuick
import QtQuick.Layouts
import Pelorin
import "../logs/logFormat.js" as Fmt
import "../logs/logSettings.js" as LogSettings
import "../../components/openUrl.js" as Url

// One connection's log: a toolbar (an optional accessory such as a
// connection picker, "follow the end", the log actions), a read error, and
// the log text. It reads the log once a second while shown; a clear hides
// the lines written so far and asks the service to delete the rotated files.
ColumnLayout {
    id: logView

    property string connectionId: ""
    property string subjectName: ""
    property bool active: visible && _windowShown
    property int limit: 0
    property int pollInterval: 0
    property var opener: url => Url.openExternal(url, [logView.dirPath])
    default property alias accessory: accessoryRow.data

    readonly property alias poller: pollerItem
    readonly property alias view: lines
    readonly property alias actions: actionsItem
    readonly property alias followBox: followCheck
    readonly property alias catalog: catalogItem
    readonly property real clearedAt: _clearedAt
    readonly property string filePath: connectionId !== "" ? Fmt.connectionLogPath(Agent.app, connectionId) : ""
    readonly property string dirPath: Fmt.logDirectory(Agent.app)
    readonly property bool emptyShown: pollerItem.loaded && lines.count === 0
    readonly property bool _windowShown: shown.value
    // The message of the last failed clear, shown until the next clear.
    readonly property string clearError: _clearError

    property real _clearedAt: 0
    property string _shownId: ""
    property string _clearError: ""
    property bool _alive: true

    spacing: 0

    function _key() {
        return "logs/connection/" + connectionId.toUpperCase() + "/clearedAt"
    }

    function _loadCleared() {
        if (connectionId === "") {
            _clearedAt = 0
            return
        }
        const stored = Number(LogSettings.value(_key(), 0))
        _clearedAt = isFinite(stored) && stored > 0 ? stored : 0
    }

    function clearLog() {
        if (connectionId === "")
            return
        // Log stamps are whole seconds and the agent keeps the entries at or
        // after the moment: a moment with a fraction would hide for good the
        // entries written later in the same second.
        const now = Math.floor(Date.now() / 1000)
        LogSettings.setValue(_key(), now)
        _clearedAt = now
        _clearError = ""
        Agent.call("logs.clear", { id: connectionId }, function (reply, failure) {
            if (!logView || !logView._alive || !failure)
                return
            logView._clearError = failure.message !== undefined && failure.message !== null
                ? String(failure.message) : ""
            if (logView._clearError === "")
                logView._clearError = qsTr("Агент не ответил.")
        })
    }

    function refresh() {
        pollerItem.refresh()
    }

    function accessoryMinimum() {
        let sum = 0
        let shownCount = 0
        for (let i = 0; i < accessoryRow.children.length; ++i) {
            const child = accessoryRow.children[i]
            if (!child.visible)
                continue
            const min = child.Layout.minimumWidth
            sum += min !== undefined && min >= 0 ? min : child.implicitWidth
            shownCount += 1
        }
        return Math.max(0, sum + accessoryRow.spacing * (shownCount - 1))
    }

    readonly property real _fullWidth: (accessoryRow.visible ? accessoryMinimum() + 12 : 0)
        + followCheck.implicitWidth + 2 * 12 + actionsItem.fullImplicitWidth
    // A view not laid out yet (no width) is not cramped: otherwise its
    // toolbar would change its gaps and the counter while its first layout
    // is made, and Qt's layouts keep that first arrangement: the counter,
    // shown later, would never be placed and lie under the buttons.
    readonly property bool cramped: width > 0 && width - 32 < _fullWidth

    onConnectionIdChanged: {
        lines.clear()
        pollerItem.reset()
        _clearError = ""
        if (connectionId !== "") {
            if (connectionId !== _shownId)
                followCheck.checked = true
            _shownId = connectionId
        }
        _loadCleared()
    }
    Component.onCompleted: {
        if (connectionId !== "")
            _shownId = connectionId
        _loadCleared()
    }
    Component.onDestruction: _alive = false

    WindowShown { id: shown }
    CheckCatalog { id: catalogItem }

    LogPoller {
        id: pollerItem
        command: "logs.connection"
        args: ({ id: logView.connectionId.toUpperCase() })
        enabled: logView.connectionId !== ""
        active: logView.active
        clearedAt: logView._clearedAt
        limit: {
            if (logView.limit > 0)
                return logView.limit
            const logLimit = catalogItem.limits.logLimit
            const fallback = logLimit ? Number(logLimit.default) : NaN
            return isFinite(fallback) && fallback > 0 ? fallback : 2000
        }
        interval: logView.pollInterval > 0 ? logView.pollInterval : 1000
        // The lines stay in C++, where the lines view compares them.
        keep: "lines"
        onUpdated: result => lines.setAgentLines(result ? result.lines : null)
    }

    RowLayout {
        id: toolbar
        objectName: "logToolbar"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        spacing: logView.cramped ? 8 : 12

        RowLayout {
            id: accessoryRow
            spacing: 12
            visible: children.length > 0
        }
        LogCheckBox {
            id: followCheck
            objectName: "followBox"
            text: qsTr("Следить за концом")
            checked: true
        }
        Item { Layout.fillWidth: true }
        LogActions {
            id: actionsItem
            objectName: "logActions"
            compact: logView.cramped
            countText: Fmt.linesCount(lines.count)
            filePath: logView.filePath
            dirPath: logView.dirPath
            clearTitle: logView.subjectName !== ""
                ? qsTr("Очистить журнал «%1»?").arg(logView.subjectName)
                : qsTr("Очистить журнал подключения?")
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

        LogLinesView {
            id: lines
            objectName: "logLines"
            anchors.fill: parent
            visible: !logView.emptyShown && logView.connectionId !== ""
            follow: followCheck.checked
        }
        EmptyState {
            objectName: "logEmpty"
            anchors.fill: parent
            visible: logView.emptyShown || logView.connectionId === ""
            iconName: "doc-search"
            title: logView.connectionId === "" ? qsTr("Подключение не выбрано") : qsTr("Журнал пуст")
            text: logView.connectionId === "" ? ""
                : qsTr("Сюда пишутся вывод туннеля, отпечаток сертификата сервера и каждый поставленный или снятый маршрут.")
        }
    }
}
