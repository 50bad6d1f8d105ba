import QtQuick
import QtQuick.Layouts
import Pelorin
import "logs/logFormat.js" as Fmt
import "logs/logSettings.js" as LogSettings
import "../components/openUrl.js" as Url

// The Logs tab: a switch between the watchdog log of all connections and the
// log of one chosen connection. Only the chosen view exists; the choice is
// remembered once the user makes one.
ColumnLayout {
    id: pane

    property string selectedConnectionId: ""
    property string view: LogSettings.value("logs/view", "watchdog") === "connections" ? "connections" : "watchdog"
    property var opener: url => Url.openExternal(url, [Fmt.logDirectory(Agent.app)])
    readonly property alias switcher: switchItem
    readonly property alias content: loader
    readonly property var views: [
        { id: "watchdog", title: qsTr("Регламентное задание") },
        { id: "connections", title: qsTr("Подключения") }
    ]

    function setView(id) {
        if (id !== "watchdog" && id !== "connections")
            return
        view = id
        LogSettings.setValue("logs/view", id)
    }

    spacing: 0

    ViewSwitch {
        id: switchItem
        objectName: "viewSwitch"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        sections: pane.views
        current: pane.view
        accessibleName: qsTr("Вид журнала")
        onActivated: id => pane.setView(id)
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.separator
    }
    Loader {
        id: loader
        objectName: "logsContent"
        Layout.fillWidth: true
        Layout.fillHeight: true
        sourceComponent: pane.view === "connections" ? connectionsComponent : watchdogComponent
    }

    Component {
        id: watchdogComponent
        WatchdogLogView {
            objectName: "watchdogLog"
            opener: pane.opener
        }
    }
    Component {
        id: connectionsComponent
        ConnectionLogsBrowser {
            objectName: "connectionsLog"
            preferred: pane.selectedConnectionId
            opener: pane.opener
        }
    }
}
