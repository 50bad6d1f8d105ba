import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtTest
import Pelorin
import PelorinTesting
import "../gallery"

Item {
    id: root
    width: 700
    height: 700

    // A stand-in form object that records every write.
    QtObject {
        id: fakeForm
        property var form: ({ name: "", port: 0, on: undefined, list: "" })
        property var writes: []
        property var issues: ({})
        function value(path) { return form[path] }
        function textValue(path) { const v = form[path]; return v === undefined || v === null ? "" : String(v) }
        function issuesFor(field) { return issues[field] || [] }
        function setField(path, v) {
            form[path] = v
            writes = writes.concat([[path, v]])
            formChanged()
        }
    }

    ColumnLayout {
        width: 400
        Button { id: before; text: "до" }
        FieldText { id: text; session: fakeForm; path: "name"; hint: "<b>x</b><img src=x>" }
        FieldPassword { id: password; text: "секрет" }
        FieldNumber { id: number; session: fakeForm; path: "port" }
        FieldSwitch { id: toggle; session: fakeForm; path: "on"; fallback: true }
        FieldCombo { id: nine; model: ["1", "2", "3", "4", "5", "6", "7", "8", "9"] }
        FieldCombo { id: ten; model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "10"]; value: "<b>x</b>" }
        FieldMultiline { id: list; session: fakeForm; path: "list" }
        Button { id: after; text: "после" }
        FieldErrors { id: errorLines; Layout.fillWidth: true; messages: ["<b>x</b><img src=x>"]; alignRight: false }
    }
    SignalSpy { id: switchToggled; target: toggle; signalName: "toggled" }
    SignalSpy { id: switchClicked; target: toggle; signalName: "clicked" }

    TestCase {
        name: "FormFields"
        when: windowShown

        function init() {
            fakeForm.form = { name: "длинное значение поля", port: 0, on: undefined, list: "" }
            fakeForm.writes = []
            switchToggled.clear()
            switchClicked.clear()
            root.forceActiveFocus()
        }

        function test_textTabPutsTheCursorAtTheEndAndOneKeyOneWrite() {
            const input = text.inputItem
            compare(input.cursorPosition, 0)
            before.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            verify(input.activeFocus)
            compare(input.cursorPosition, input.text.length)
            keyClick(Qt.Key_X)
            compare(fakeForm.writes, [["name", "длинное значение поляx"]])
            compare(input.cursorPosition, input.text.length)
            const hint = text.children[text.children.length - 1]
            compare(hint.textFormat, Text.PlainText)
            compare(hint.text, "<b>x</b><img src=x>")
        }

        function test_passwordEye() {
            const eye = findChild(password, "eye")
            compare(eye.tip, "Показать пароль")
            compare(password.inputItem.echoMode, TextInput.Password)
            const hints = password.inputItem.inputMethodHints
            verify(hints & Qt.ImhSensitiveData)
            mouseClick(eye)
            verify(password.revealed)
            compare(eye.tip, "Скрыть пароль")
            compare(password.inputItem.echoMode, TextInput.Normal)
            // Still sensitive while revealed.
            verify(password.inputItem.inputMethodHints & Qt.ImhSensitiveData)
            verify(password.inputItem.inputMethodHints & Qt.ImhNoPredictiveText)
            password.revealed = false
        }

        function test_numberRefuses_data() {
            return [
                { tag: "letter", text: "a" },
                { tag: "minus", text: "-" },
                { tag: "comma", text: "," },
                { tag: "arabic-indic digit", text: "\u0663" },
            ]
        }
        function test_numberRefuses(data) {
            number.inputItem.forceActiveFocus()
            keyClick(Qt.Key_5)
            AgentHarness.typeText(number.Window.window, data.text)
            compare(number.inputItem.text, "5")
            compare(fakeForm.writes, [["port", 5]])
            compare(typeof fakeForm.writes[0][1], "number")
        }

        function test_numberShowsANegativeFormValueWhole() {
            fakeForm.setField("port", -12)
            compare(number.inputItem.text, "-12")
            fakeForm.setField("port", 0)
            compare(number.inputItem.text, "")
        }

        function test_switchFallbackAndReturn() {
            verify(toggle.checked)  // missing key: the fallback
            toggle.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            verify(!toggle.checked)
            compare(switchToggled.count, 1)
            compare(switchClicked.count, 0)
            compare(fakeForm.writes, [["on", false]])
            keyClick(Qt.Key_Space)
            compare(switchToggled.count, 2)
            compare(fakeForm.writes, [["on", false], ["on", true]])
        }

        function test_comboPopupHeights() {
            nine.inputItem.popup.open()
            tryCompare(nine.inputItem.popup, "height", 260)
            nine.inputItem.popup.close()
            ten.inputItem.popup.open()
            tryCompare(ten.inputItem.popup, "height", 280)
            ten.inputItem.popup.close()
            // A value that matches no entry shows an empty box.
            compare(ten.currentIndex, -1)
        }

        function test_listTabLeavesPastedTabStays() {
            list.inputItem.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Tab)
            verify(after.activeFocus)
            compare(fakeForm.form.list, "a")
            list.inputItem.forceActiveFocus()
            list.inputItem.insert(list.inputItem.length, "\tb")
            compare(fakeForm.form.list, "a\tb")
        }

        function test_errorLinesArePlain() {
            const label = findChild(errorLines, "label")
            compare(label.textFormat, Text.PlainText)
            compare(label.text, "<b>x</b><img src=x>")
            compare(label.x, 15)
        }
    }

    Component { id: sampleComponent; SampleForm { width: 640; height: 620 } }

    TestCase {
        name: "SampleFormAndSaveBar"
        when: windowShown

        function cleanupTestCase() { AgentHarness.stop() }

        function test_saveBarStates() {
            AgentHarness.start({ state: { link: { kind: "ready" }, edits: [] },
                                 editing: { templates: { profile: { profile: { name: "" }, password: "" } } },
                                 commands: { "edit.save": { delayMs: 400 } } })
            tryVerify(() => Agent.hasState, 5000)
            const sample = createTemporaryObject(sampleComponent, root)
            const bar = sample.saveBar
            compare(bar.stateKind, "none")
            sample.controller.createNew()
            tryVerify(() => sample.controller.loaded, 3000)
            compare(bar.stateKind, "unsaved")
            compare(bar.stateText, "Новое подключение ещё не сохранено")
            verify(!findChild(bar, "deleteButton").visible)
            compare(findChild(bar, "saveButton").text, "Добавить")
            sample.nameField.inputItem.forceActiveFocus()
            keyClick(Qt.Key_A)
            sample.controller.flush()
            tryVerify(() => !sample.controller.hasUnsentEdits, 3000)
            // Ctrl+S saves; while saving the button is busy and Ctrl+S idle.
            keySequence(StandardKey.Save)
            tryVerify(() => sample.controller.saving, 1000)
            verify(findChild(bar, "saveButton").busy)
            keySequence(StandardKey.Save)
            verify(findChild(bar, "revertButton").enabled)
            tryVerify(() => !sample.controller.saving, 3000)
            compare(AgentHarness.countOf("edit.save"), 1)
            tryCompare(bar, "stateKind", "saved", 3000)
            verify(findChild(bar, "deleteButton").visible)
            bar.deletable = false
            verify(!findChild(bar, "deleteButton").visible)
            // Without the shortcut, Ctrl+S does nothing; the button still works.
            keyClick(Qt.Key_B)
            bar.shortcutEnabled = false
            keySequence(StandardKey.Save)
            wait(100)
            compare(AgentHarness.countOf("edit.save"), 1)
            mouseClick(findChild(bar, "saveButton"))
            tryVerify(() => AgentHarness.countOf("edit.save") === 2, 3000)
        }

        function test_failureWinsAndIssuesShow() {
            const sample = createTemporaryObject(sampleComponent, root)
            const bar = sample.saveBar
            bar.form = null
            bar.dirty = true
            bar.justSaved = true
            compare(bar.stateKind, "saved")
            bar.hasIssues = true
            compare(bar.stateKind, "issues")
            compare(bar.stateText, "Исправьте поля, отмеченные красным")
            bar.failure = "<b>x</b><img src=x>"
            compare(bar.stateKind, "failure")
            compare(findChild(bar, "failureLabel").text, "<b>x</b><img src=x>")
            compare(findChild(bar, "failureLabel").textFormat, TextEdit.PlainText)
        }

        function test_aBurstOfKeysSendsOneUpdate() {
            AgentHarness.start({ state: { link: { kind: "ready" }, edits: [] },
                                 editing: { templates: { profile: { profile: { name: "" }, password: "" } } } })
            tryVerify(() => Agent.hasState, 5000)
            const sample = createTemporaryObject(sampleComponent, root)
            sample.controller.createNew()
            tryVerify(() => sample.controller.loaded, 3000)
            // A pause longer than any burst typed here, however busy the machine.
            sample.controller.updateDelay = 1000
            sample.nameField.inputItem.forceActiveFocus()
            for (let i = 0; i < 20; ++i)
                keyClick(Qt.Key_A + (i % 26))
            tryVerify(() => !sample.controller.hasUnsentEdits && AgentHarness.countOf("edit.update") === 1, 5000)
            wait(300)
            compare(AgentHarness.countOf("edit.update"), 1)
            compare(AgentHarness.argsOf("edit.update")[0].profile.profile.name.length, 20)
        }

        function test_tabOrderThroughTheSampleForm() {
            const sample = createTemporaryObject(sampleComponent, root)
            sample.nameField.inputItem.forceActiveFocus(Qt.TabFocusReason)
            const order = [sample.passwordField.inputItem, findChild(sample.passwordField, "eye"),
                           sample.portField.inputItem, sample.viaExitField, sample.modeField.inputItem,
                           sample.listField.inputItem]
            for (const item of order) {
                keyClick(Qt.Key_Tab)
                verify(item.activeFocus, item.objectName)
            }
        }
    }
}
