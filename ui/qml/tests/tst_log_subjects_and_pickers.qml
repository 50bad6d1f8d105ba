import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 900
    height: 600

    function row(n, kind, title, extra) {
        return Object.assign({ id: "00000000-0000-4000-8000-00000000000" + n, kind: kind, title: title,
                               isOn: false, status: "disconnected", statusText: "Отключено", tone: "idle" }, extra || {})
    }
    function idOf(n) { return "00000000-0000-4000-8000-00000000000" + n }

    Component { id: subjectsComponent; LogSubjects {} }
    Component { id: spyComponent; SignalSpy {} }
    Component { id: listModelComponent; ListModel {} }
    Component {
        id: pickerComponent
        PickerCombo { textRole: "title"; valueRole: "key"; width: 200 }
    }
    Component {
        id: browserComponent
        ConnectionLogsBrowser { width: 800; height: 500 }
    }
    Component {
        id: switchComponent
        ViewSwitch {
            sections: [{ id: "watchdog", title: "Регламентное задание" }, { id: "connections", title: "Подключения" }]
        }
    }

    TestCase {
        name: "LogSubjectsAndPickers"
        when: windowShown

        function cleanup() {
            AgentHarness.stop()
        }

        function test_internalNetworksComeBeforeExits() {
            AgentHarness.applyState({ rows: [row(1, "internal", "A"), row(2, "exit", "B"), row(3, "internal", "C")] })
            const subjects = createTemporaryObject(subjectsComponent, root)
            compare(subjects.items.map(s => s.title), ["A", "C", "B"])
            verify(subjects.contains(idOf(2).toLowerCase()))
            compare(subjects.title(idOf(3)), "C")
            compare(subjects.title("nothing"), "")
        }

        function test_metricsOnlyChangeLeavesTheListAndAnOpenDropDownAlone() {
            AgentHarness.applyState({ rows: [row(1, "internal", "A"), row(2, "exit", "B")] })
            const browser = createTemporaryObject(browserComponent, root)
            const spy = createTemporaryObject(spyComponent, root, { target: browser.subjects, signalName: "itemsChanged" })
            const picker = browser.picker
            picker.popup.open()
            tryCompare(picker.popup, "opened", true)
            AgentHarness.applyState({ rows: [row(1, "internal", "A", { status: "connected", tone: "ok", rx: 1200 }),
                                             row(2, "exit", "B")] })
            wait(50)
            compare(spy.count, 0)
            verify(picker.popup.visible)
            // A new title replaces the list once and shows in the picker.
            AgentHarness.applyState({ rows: [row(1, "internal", "A2"), row(2, "exit", "B")] })
            tryCompare(spy, "count", 1)
            compare(picker.displayText, "A2")
            picker.popup.close()
        }

        function test_fiftyRowsInOnePassRebuildOnce() {
            AgentHarness.applyState({ rows: [] })
            const subjects = createTemporaryObject(subjectsComponent, root)
            const spy = createTemporaryObject(spyComponent, root, { target: subjects, signalName: "itemsChanged" })
            const rows = []
            for (let i = 0; i < 50; ++i)
                rows.push({ id: "10000000-0000-4000-8000-0000000000" + (10 + i), kind: "internal", title: "R" + i })
            AgentHarness.applyState({ rows: rows })
            tryCompare(subjects, "count", 50)
            wait(20)
            compare(spy.count, 1)
        }

        function test_pickerFollowsTheValueThroughRefills() {
            const model = createTemporaryObject(listModelComponent, root)
            model.append([{ key: "a", title: "Альфа" }, { key: "b", title: "Бета" }])
            const picker = createTemporaryObject(pickerComponent, root, { model: model, value: "b" })
            compare(picker.currentIndex, 1)
            // Refilled in another order with a new title: still on the row of the value.
            model.clear()
            model.append([{ key: "b", title: "Бета 2" }, { key: "c", title: "Гамма" }, { key: "a", title: "Альфа" }])
            compare(picker.currentIndex, 0)
            compare(picker.displayText, "Бета 2")
            picker.value = "zz"
            compare(picker.currentIndex, -1)
            compare(picker.displayText, "")
            model.append({ key: "zz", title: "Новая" })
            compare(picker.displayText, "Новая")
        }

        function test_pickerChoiceBelongsToTheOwner_data() {
            return [{ tag: "owner ignores", accept: false, shown: "Альфа" },
                    { tag: "owner accepts", accept: true, shown: "Бета" }]
        }
        function test_pickerChoiceBelongsToTheOwner(data) {
            const model = createTemporaryObject(listModelComponent, root)
            model.append([{ key: "a", title: "Альфа" }, { key: "b", title: "Бета" }])
            const picker = createTemporaryObject(pickerComponent, root, { model: model, value: "a" })
            const spy = createTemporaryObject(spyComponent, root, { target: picker, signalName: "picked" })
            if (data.accept)
                picker.picked.connect(v => picker.value = v)
            picker.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "b")
            tryCompare(picker, "displayText", data.shown)
        }

        function test_browserFallsBackWhenTheChosenConnectionGoes() {
            AgentHarness.applyState({ rows: [row(1, "internal", "A"), row(2, "exit", "B"), row(3, "internal", "C")] })
            const browser = createTemporaryObject(browserComponent, root, { preferred: idOf(3).toLowerCase() })
            compare(browser.currentId, idOf(3))
            browser.chosen = idOf(2)
            compare(browser.currentId, idOf(2))
            compare(browser.logView.connectionId, idOf(2))
            AgentHarness.applyState({ rows: [row(1, "internal", "A"), row(3, "internal", "C")] })
            tryCompare(browser, "currentId", idOf(3))
            browser.preferred = "directList"
            compare(browser.currentId, idOf(1))
            AgentHarness.applyState({ rows: [] })
            tryCompare(browser, "hasSubjects", false)
            verify(findChild(browser, "noConnectionsEmpty").visible)
            verify(!browser.logView.visible)
            compare(browser.currentId, "")
        }

        function test_viewSwitchKeys_data() {
            return [
                { tag: "right from the first", current: "watchdog", key: Qt.Key_Right, emitted: ["connections"] },
                { tag: "right past the end", current: "connections", key: Qt.Key_Right, emitted: [] },
                { tag: "left past the start", current: "watchdog", key: Qt.Key_Left, emitted: [] },
                { tag: "left from the second", current: "connections", key: Qt.Key_Left, emitted: ["watchdog"] },
                { tag: "return on the current", current: "watchdog", key: Qt.Key_Return, emitted: ["watchdog"] },
                { tag: "space on the current", current: "watchdog", key: Qt.Key_Space, emitted: ["watchdog"] },
                { tag: "unknown current, left", current: "other", key: Qt.Key_Left, emitted: ["watchdog"] },
            ]
        }
        function test_viewSwitchKeys(data) {
            const sw = createTemporaryObject(switchComponent, root, { current: data.current })
            const spy = createTemporaryObject(spyComponent, root, { target: sw, signalName: "activated" })
            const first = findChild(sw, "viewSegment_watchdog")
            first.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(spy.signalArguments.map(a => a[0]), data.emitted)
            // The switch never writes its own current section.
            compare(sw.current, data.current)
            if (data.emitted.length === 1 && data.key === Qt.Key_Right)
                verify(findChild(sw, "viewSegment_connections").activeFocus)
        }
    }
}
