import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtTest
import Pelorin

Item {
    id: root
    width: 500
    height: 500

    // A stand-in form that records every write and changes at once.
    Component {
        id: formComponent
        QtObject {
            property var form: ({})
            property var issues: ({})
            property var writes: []
            property bool loaded: true
            function value(path) { return form[path] }
            function issuesFor(field) { return issues[field] || [] }
            function setField(path, v) {
                if (!loaded)
                    return
                const next = Object.assign({}, form)
                next[path] = v
                writes = writes.concat([[path, v]])
                form = next
            }
        }
    }
    Component {
        id: comboComponent
        FieldCombo { width: 300 }
    }
    Component {
        id: spyComponent
        SignalSpy { signalName: "valueActivated" }
    }

    TestCase {
        name: "FieldCombo"
        when: windowShown

        function make(props) {
            const combo = createTemporaryObject(comboComponent, root, props)
            const spy = createTemporaryObject(spyComponent, root, { target: combo })
            return { combo: combo, box: combo.inputItem, spy: spy }
        }
        function form(values, issues) {
            return createTemporaryObject(formComponent, root, { form: values || {}, issues: issues || {} })
        }
        // Opens the pop-up and clicks the row of the entry at index.
        function pick(box, index) {
            box.popup.open()
            tryVerify(() => box.popup.opened)
            const list = box.popup.contentItem
            tryVerify(() => list.itemAtIndex(index) !== null)
            list.positionViewAtIndex(index, ListView.Contain)
            const row = list.itemAtIndex(index)
            mouseClick(row)
            tryVerify(() => !box.popup.visible)
        }

        function test_matching_data() {
            const records = [{ t: "Первый", v: 1 }, { t: "Второй", v: 2 }, { t: "Третий", v: 2 }]
            return [
                { tag: "strings: exact", model: ["alpha", "Beta"], value: "Beta", index: 1, shown: "Beta" },
                { tag: "strings: letter case differs", model: ["alpha", "Beta"], value: "beta", index: -1, shown: "" },
                { tag: "numbers: the number", model: [10, 20, 30], value: 20, index: 1, shown: "20" },
                { tag: "numbers: its text", model: [10, 20, 30], value: "20", index: 1, shown: "20" },
                { tag: "text role: the text", model: records, textRole: "t", value: "Второй", index: 1, shown: "Второй" },
                { tag: "text role: not the value", model: records, textRole: "t", value: 1, index: -1, shown: "" },
                { tag: "value role: the first equal", model: records, textRole: "t", valueRole: "v", value: 2, index: 1, shown: "Второй" },
                { tag: "value role: not the text", model: records, textRole: "t", valueRole: "v", value: "Первый", index: -1, shown: "" },
            ]
        }
        function test_matching(data) {
            const props = { model: data.model, value: data.value }
            if (data.textRole)
                props.textRole = data.textRole
            if (data.valueRole)
                props.valueRole = data.valueRole
            const f = make(props)
            compare(f.combo.currentIndex, data.index)
            compare(f.box.displayText, data.shown)
            compare(f.combo.hasError, false)
            compare(f.spy.count, 0)
        }

        function test_aLaterMatchShowsItsEntryAndNullKeepsIt() {
            const f = make({ model: ["a", "b", "c"], value: "x" })
            compare(f.combo.currentIndex, -1)
            f.combo.value = "c"
            compare(f.combo.currentIndex, 2)
            f.combo.value = null
            compare(f.combo.currentIndex, 2)
            f.combo.value = undefined
            compare(f.box.displayText, "c")
            compare(f.spy.count, 0)
        }

        function test_creationWithoutValueShowsTheFirstAndWritesNothing() {
            const session = form({})
            const f = make({ model: ["a", "b"], session: session, path: "kind" })
            compare(f.combo.currentIndex, 0)
            compare(f.box.displayText, "a")
            compare(session.writes, [])
            compare(f.spy.count, 0)
        }

        function test_aValueBeforeTheListMatchesTheWholeList() {
            const f = make({ value: "c", model: ["a", "b", "c"] })
            compare(f.combo.currentIndex, 2)
        }

        function test_mouseChoiceWritesTheEntrysValue_data() {
            const records = [{ t: "Первый", v: 1 }, { t: "Второй", v: 2 }]
            return [
                { tag: "strings", model: ["a", "b"], chosen: "b", shown: "b" },
                { tag: "numbers give their text", model: [10, 20], chosen: "20", shown: "20" },
                { tag: "text role", model: records, textRole: "t", chosen: "Второй", shown: "Второй" },
                { tag: "value role", model: records, textRole: "t", valueRole: "v", chosen: 2, shown: "Второй" },
            ]
        }
        function test_mouseChoiceWritesTheEntrysValue(data) {
            const session = form({})
            const props = { model: data.model, session: session, path: "choice" }
            if (data.textRole)
                props.textRole = data.textRole
            if (data.valueRole)
                props.valueRole = data.valueRole
            const f = make(props)
            const list = f.box.popup.contentItem
            compare(list.count, 0, "a closed box keeps no rows")
            f.box.popup.open()
            tryVerify(() => list.itemAtIndex(1) !== null)
            compare(list.itemAtIndex(1).Accessible.name, data.shown, "a row is named by its entry's text")
            compare(list.itemAtIndex(1).contentItem.text, data.shown)
            f.box.popup.close()
            tryVerify(() => !f.box.popup.visible)
            pick(f.box, 1)
            compare(session.writes, [["choice", data.chosen]])
            compare(typeof session.writes[0][1], typeof data.chosen)
            compare(f.spy.count, 1)
            compare(f.spy.signalArguments[0][0], data.chosen)
            compare(f.combo.value, data.chosen, "the form brought the value along")
            compare(f.box.displayText, data.shown)
            tryCompare(list, "count", 0)
        }

        function test_pickingTheCurrentEntryAgainWritesAgain() {
            const session = form({ choice: "b" })
            const f = make({ model: ["a", "b"], session: session, path: "choice" })
            compare(f.combo.currentIndex, 1)
            pick(f.box, 1)
            pick(f.box, 1)
            compare(session.writes, [["choice", "b"], ["choice", "b"]])
            compare(f.spy.count, 2)
        }

        function test_keyboardChoiceIsTheUsersChoice() {
            const session = form({ choice: "a" })
            const f = make({ model: ["a", "b", "c"], session: session, path: "choice" })
            f.box.forceActiveFocus(Qt.TabFocusReason)
            verify(f.box.visualFocus)
            // Stepping while closed.
            keyClick(Qt.Key_Down)
            compare(session.writes, [["choice", "b"]])
            compare(f.box.displayText, "b")
            // Opened by Space, moved by the arrows, accepted by Return.
            keyClick(Qt.Key_Space)
            tryVerify(() => f.box.popup.opened)
            keyClick(Qt.Key_Down)
            compare(f.box.highlightedIndex, 2)
            keyClick(Qt.Key_Return)
            tryVerify(() => !f.box.popup.visible)
            compare(session.writes, [["choice", "b"], ["choice", "c"]])
            compare(f.spy.signalArguments.map(a => a[0]), ["b", "c"])
            compare(session.form.choice, "c")
        }

        function test_programmaticChangesNeitherWriteNorSignal() {
            const session = form({ choice: "a" })
            const f = make({ model: ["a", "b", "c"], session: session, path: "choice" })
            session.form = { choice: "c" }
            compare(f.combo.currentIndex, 2)
            f.combo._select("b")
            f.combo.currentIndex = 0
            compare(session.writes, [])
            compare(f.spy.count, 0)
        }

        function test_unloadedFormKeepsThePickShown() {
            const session = form({ choice: "a" })
            session.loaded = false
            const f = make({ model: ["a", "b"], session: session, path: "choice" })
            pick(f.box, 1)
            compare(f.box.displayText, "b")
            compare(f.combo.value, "a")
            compare(f.spy.count, 1)
        }

        function test_standaloneChoiceOnlySignals() {
            const f = make({ model: ["a", "b"], value: "a" })
            pick(f.box, 1)
            compare(f.spy.signalArguments[0][0], "b")
            compare(f.combo.value, "a", "the screen decides")
        }

        function test_replacedListShowsItsFirstEntry() {
            const f = make({ model: ["a", "b"], value: "b" })
            compare(f.combo.currentIndex, 1)
            f.combo.model = ["x", "y", "b"]
            compare(f.combo.currentIndex, 0)
            compare(f.box.displayText, "x")
            compare(f.combo.value, "b")
        }

        function test_issuesAndTheEndOfTheBinding() {
            const session = form({ "profile.countryCode": "b" },
                                 { countryCode: ["Нет такой страны"], "profile.countryCode": ["по пути"] })
            const byName = make({ model: ["a", "b"], session: session, path: "profile.countryCode", issueField: "countryCode" })
            compare(byName.combo.errors, ["Нет такой страны"])
            verify(byName.combo.hasError)
            compare(byName.box.background.border.color, Theme.red)
            compare(byName.box.background.border.width, 2)
            const byPath = make({ model: ["a", "b"], session: session, path: "profile.countryCode" })
            compare(byPath.combo.errors, ["по пути"])
            byPath.combo.session = null
            session.form = { "profile.countryCode": "a" }
            session.issues = {}
            compare(byPath.combo.value, "b")
            compare(byPath.combo.errors, ["по пути"])
            pick(byPath.box, 0)
            compare(session.writes, [])
            compare(byPath.spy.count, 1)
            compare(byName.combo.value, "a")
        }

        function test_accessibleNameAndBorder() {
            const f = make({ model: ["a", "b"], value: "b", hint: "подсказка" })
            compare(f.box.Accessible.name, "b")
            compare(f.box.Accessible.description, "подсказка")
            f.combo.label = "Выбор"
            compare(f.box.Accessible.name, "Выбор")
            compare(f.box.background.border.width, 1)
            compare(f.box.background.border.color, Theme.fieldBorder)
            f.box.forceActiveFocus(Qt.TabFocusReason)
            compare(f.box.background.border.width, 2)
            compare(f.box.background.border.color, Theme.accent)
        }
    }
}
