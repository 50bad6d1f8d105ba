import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "screens.js" as Screens
import "../panes/transfer"
import "../settings/transferFormat.js" as Transfer

// Review pictures of the form kit, Russian light and English dark: the
// sample form in each state of its save bar (new, changed, saving, saved,
// fields marked by the agent, a failed save) and the file picker's question
// after one file of several was chosen.
Item {
    id: root
    width: 700
    height: 660

    Rectangle { anchors.fill: parent; color: Theme.window }

    Component { id: sampleComponent; SampleForm { width: 640; height: 620 } }
    Component { id: pickerComponent; FilePicker { kind: "openMany"; title: "Файлы"; acceptText: "Импортировать" } }

    TestCase {
        name: "FormScreens"
        when: windowShown

        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setLanguage("ru")
            ThemeWatcher.setMode("auto")
        }
        function variants() {
            return [{ lang: "ru", mode: "light" }, { lang: "en", mode: "dark" }]
        }
        function begin(v, extra) {
            verify(AgentHarness.setLanguage(v.lang))
            ThemeWatcher.setMode(v.mode)
            const script = { state: { link: { kind: "ready" }, edits: [] },
                             editing: { templates: { profile: { profile: { name: "", port: 443 }, password: "" } } },
                             commands: {} }
            Object.assign(script.editing, extra.editing || {})
            Object.assign(script.commands, extra.commands || {})
            AgentHarness.start(script)
            tryVerify(() => Agent.hasState, 5000)
            const sample = createTemporaryObject(sampleComponent, root)
            sample.controller.createNew()
            tryVerify(() => sample.controller.loaded, 5000)
            return sample
        }
        function type(sample, text) {
            sample.nameField.inputItem.forceActiveFocus(Qt.TabFocusReason)
            AgentHarness.typeText(root.Window.window, text)
            sample.controller.flush()
            tryVerify(() => !sample.controller.hasUnsentEdits, 5000)
        }

        function test_sampleForm_data() {
            const issues = [{ field: "name", message: "Название уже занято" },
                            { field: "port", message: "Порт от 1 до 65535" }]
            return [
                { tag: "new", extra: {}, act: sample => {}, ready: bar => bar.stateKind === "unsaved" },
                { tag: "changed", extra: {}, act: sample => type(sample, "Офис"), ready: bar => bar.canSave },
                { tag: "saving", extra: { commands: { "edit.save": { delayMs: 60000 } } },
                  act: sample => { type(sample, "Офис"); sample.controller.save() },
                  ready: bar => bar.saving },
                { tag: "saved", extra: {}, act: sample => { type(sample, "Офис"); sample.controller.save() },
                  ready: bar => bar.stateKind === "saved" },
                { tag: "issues", extra: { editing: { saveIssues: issues } },
                  act: sample => { type(sample, "Офис"); sample.controller.save() },
                  ready: bar => bar.stateKind === "issues" },
                { tag: "failed", extra: { commands: { "edit.save": { error: { code: "io", message: "Файл профилей не записан: нет места на диске" } } } },
                  act: sample => { type(sample, "Офис"); sample.controller.save() },
                  ready: bar => bar.stateKind === "failure" },
            ]
        }
        function test_sampleForm(data) {
            for (const v of variants()) {
                const sample = begin(v, data.extra)
                data.act(sample)
                tryVerify(() => data.ready(sample.saveBar), 5000, data.tag + " " + v.lang)
                Screens.shoot(this, AgentHarness, root, v.lang, "sample-form-" + data.tag + "-" + v.mode)
                sample.destroy()
                AgentHarness.stop()
            }
        }

        function test_collectionQuestion() {
            const a = AgentHarness.makeFile("office.conf")
            for (const v of variants()) {
                verify(AgentHarness.setLanguage(v.lang))
                ThemeWatcher.setMode(v.mode)
                const picker = createTemporaryObject(pickerComponent, root)
                // As after the one-file dialog returned its first choice.
                picker.singleSelection = true
                picker._accepted([Transfer.fileUrl(a)])
                tryVerify(() => picker.moreDialog.opened)
                // The question lies in the window's overlay: the picture takes the window.
                Screens.shoot(this, AgentHarness, root.Window.window.contentItem, v.lang,
                              "file-picker-collection-" + v.mode)
                picker.moreDialog.close()
                tryVerify(() => !picker.moreDialog.visible)
                picker.destroy()
            }
        }
    }
}
