import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "qrc:/Pelorin/panes/logs/logSettings.js" as LogSettings

Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: paneComponent
        LogsPane { width: 900; height: 600 }
    }

    TestCase {
        name: "LogsPane"
        when: windowShown

        function cleanup() {
            LogSettings.remove("logs/view")
            AgentHarness.setLanguage("ru")
        }
        function typeOf(item) { return item ? String(item).split("_QML")[0].split("(")[0] : "" }

        function test_firstRunShowsTheWatchdogViewAndWritesNothing() {
            const pane = createTemporaryObject(paneComponent, root)
            compare(pane.view, "watchdog")
            compare(typeOf(pane.content.item), "WatchdogLogView")
            verify(!LogSettings.contains("logs/view"))
        }

        function test_storedView_data() {
            return [
                { tag: "connections", stored: "connections", view: "connections", type: "ConnectionLogsBrowser" },
                { tag: "capitalised", stored: "Connections", view: "watchdog", type: "WatchdogLogView" },
                { tag: "other", stored: "logs", view: "watchdog", type: "WatchdogLogView" },
            ]
        }
        function test_storedView(data) {
            LogSettings.setValue("logs/view", data.stored)
            const pane = createTemporaryObject(paneComponent, root)
            compare(pane.view, data.view)
            compare(typeOf(pane.content.item), data.type)
        }

        function test_choiceIsStoredAndAFreshViewStarts() {
            const pane = createTemporaryObject(paneComponent, root)
            const first = pane.content.item
            first.subject = "00000000-0000-4000-8000-000000000001"
            first.failuresOnly = true
            const segment = findChild(pane, "viewSegment_connections")
            mouseClick(segment)
            compare(pane.view, "connections")
            compare(LogSettings.value("logs/view", ""), "connections")
            compare(typeOf(pane.content.item), "ConnectionLogsBrowser")
            segment.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Left)
            compare(pane.view, "watchdog")
            compare(pane.content.item.subject, "")
            compare(pane.content.item.failuresOnly, false)
            pane.setView("bogus")
            compare(pane.view, "watchdog")
        }

        // The choice lives in the settings file: a file left by an earlier
        // run decides the first view, and a new choice is on disk at once.
        function test_choiceSurvivesARestart() {
            verify(AgentHarness.writeSettingsFile("[logs]\nview=connections\n"))
            const pane = createTemporaryObject(paneComponent, root)
            compare(pane.view, "connections")
            pane.setView("watchdog")
            verify(AgentHarness.settingsFileText().indexOf("view=watchdog") >= 0,
                   AgentHarness.settingsFileText())
        }

        function test_segmentTitles_data() {
            return [{ tag: "ru", lang: "ru", titles: ["Регламентное задание", "Подключения"] },
                    { tag: "en", lang: "en", titles: ["Checks & repair", "Connections"] }]
        }
        function test_segmentTitles(data) {
            AgentHarness.setLanguage(data.lang)
            const pane = createTemporaryObject(paneComponent, root)
            compare(pane.views.map(v => v.title), data.titles)
        }
    }
}
