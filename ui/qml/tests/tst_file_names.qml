import QtQuick
import QtQuick.Templates as T
import QtTest
import Pelorin
import PelorinTesting
import "../panes/transfer"
import "../settings/transferFormat.js" as Transfer

// Every name Qt Quick's file dialog can give reaches the real agent whole:
// a settings file is exported under it through the export dialog (the
// offered name accepted, or the name typed into its name field), imported
// back through the import dialog up to the question that names it, and an
// openfortivpn file of that name is imported through its dialog into a form
// named after it. CTest runs this file once per locale of the window's
// process (PELORIN_TEST_LOCALE: "none" for no locale variable, C.UTF-8,
// ru_RU.UTF-8, en_US.UTF-8); the agent runs in the same locale, as it does
// under pelorin-ui, which hands its environment on.
Item {
    id: root
    width: 1000
    height: 760

    ExportFlow { id: exporter }
    ImportFlow { id: importer }
    FortiImportFlow { id: forti }
    SignalSpy { id: exported; target: exporter; signalName: "finished" }
    SignalSpy { id: fortiCreated; target: forti; signalName: "created" }

    TestCase {
        name: "FileNames"
        when: windowShown

        // Cyrillic, spaces, other scripts, an emoji, the characters that an
        // address reads as its own ("#", "%", "?", "&" and the like), a
        // leading dash, and a letter written as two code points.
        readonly property var names: [
            "настройки с пробелами  и  ещё.pelorin.json",
            "日本語の設定.pelorin.json",
            "Ρυθμίσεις.pelorin.json",
            "إعدادات.pelorin.json",
            "копия 😀.pelorin.json",
            "резерв #1.pelorin.json",
            "50% скидка %41%D0%9F.pelorin.json",
            "что это?.pelorin.json",
            "a&b=c+d;e,f.pelorin.json",
            "-начало с дефиса.pelorin.json",
            "е\u0308лка.pelorin.json"
        ]

        function initTestCase() {
            const asked = AppHarness.environment("PELORIN_TEST_LOCALE")
            const locale = AppHarness.processLocale()
            console.log("the window's locale:", JSON.stringify(locale))
            if (asked === "none")
                compare(locale.asked, "", "no locale variable is set")
            else if (asked !== "")
                verify(locale.asked === asked && locale.known,
                       "the locale " + asked + " is missing on this machine (CTest makes it in the build "
                       + "folder, fixture pelorin_ui_test_locales): " + JSON.stringify(locale))
            verify(RealAgentHarness.start({ ownLocale: true }))
            tryVerify(() => Agent.linkReady && Agent.hasState, 30000, "the agent's first state")
        }
        function cleanupTestCase() {
            RealAgentHarness.stop()
        }
        // A failed step leaves no dialog open for the next name.
        function cleanup() {
            for (const flow of [exporter, importer, forti]) {
                flow.picker.dialog.close()
                flow.picker.prompt.close()
                flow.picker.replaceDialog.close()
                flow.picker.moreDialog.close()
                flow.alertDialog.close()
            }
            exporter.warning.close()
            importer.confirm.close()
            tryVerify(() => quickDialog() === null && !exporter.picker.active && !importer.picker.active
                            && !forti.picker.active, 10000, "every dialog closed")
        }

        function quickDialog() {
            const overlay = root.T.Overlay.overlay
            for (let i = 0; i < overlay.children.length; ++i) {
                const item = overlay.children[i]
                if (item.visible && findChild(item, "fileDialogListView"))
                    return item
            }
            return null
        }
        // Once it has opened (its transition over), as a user sees it.
        function openedDialog() {
            let dialog = null
            tryVerify(() => (dialog = quickDialog()) !== null && App.popupOf(dialog).opened, 10000,
                      "Qt Quick's file dialog")
            return dialog
        }
        function findWhere(item, test) {
            if (!item)
                return null
            if (test(item))
                return item
            const kids = item.children || []
            for (let i = 0; i < kids.length; ++i) {
                const found = findWhere(kids[i], test)
                if (found)
                    return found
            }
            return null
        }
        function dialogButton(dialog, text) {
            return findWhere(dialog, it => it.visible && it.text === text && it.clicked !== undefined)
        }
        // The file's row, scrolled to as a user scrolls, then clicked where
        // it shows, until the dialog shows it chosen. On a busy machine the
        // list may still be loading or moving under the first click (its row
        // not yet where it is drawn), and a user then clicks again, never
        // twice in a double click's time, which would open it.
        function clickRow(dialog, name) {
            const list = findChild(dialog, "fileDialogListView")
            const popup = App.popupOf(dialog)
            const chosen = () => Transfer.baseName(Transfer.localPath(String(popup.selectedFile))) === name
            const shown = row => {
                if (!row || !row.visible)
                    return false
                const top = row.mapToItem(list, 0, 0).y
                return top >= 0 && top + row.height <= list.height
            }
            for (let attempt = 0; attempt < 5 && !chosen(); ++attempt) {
                let index = -1
                tryVerify(() => {
                    index = -1
                    for (let i = 0; i < list.count; ++i) {
                        if (list.model.get(i, "fileName") === name)
                            index = i
                    }
                    return index >= 0
                }, 10000, "the row of " + name)
                list.positionViewAtIndex(index, ListView.Center)
                let row = null
                tryVerify(() => !list.moving && shown(row = list.itemAtIndex(index)), 10000,
                          "the row of " + name + " in sight")
                waitForItemPolished(row)
                mouseClick(row)
                for (let waited = 0; waited < 2000 && !chosen(); waited += 50)
                    wait(50)
                if (!chosen())
                    wait(Qt.styleHints.mouseDoubleClickInterval + 100)
            }
            verify(chosen(), "the row of " + name + " chosen")
        }
        function exportAs(name, typed) {
            exported.clear()
            exporter.start()
            tryVerify(() => exporter.warning.opened, 10000, "the export's warning")
            mouseClick(exporter.warning.buttonAt(1))
            const dialog = openedDialog()
            tryVerify(() => !exporter.warning.visible, 10000, "the warning closed")
            const field = findChild(dialog, "fileNameTextField")
            if (typed) {
                // Where the field shows once its row is laid out.
                waitForItemPolished(field.parent)
                mouseClick(field)
                tryVerify(() => field.activeFocus, 10000, "the name field has the keys")
                keySequence("ctrl+a")
                keyClick(Qt.Key_Delete)
                AgentHarness.typeText(root.Window.window, name)
            }
            compare(field.text, name, "the name field")
            mouseClick(dialogButton(dialog, exporter.picker.acceptText))
            tryCompare(exported, "count", 1, 30000, "the export's answer")
            verify(exported.signalArguments[0][0], exporter.alertDialog.title + ": " + exporter.alertDialog.text)
            verify(App.fileExists(App.homePath + "/" + name), "the file written under its name: " + name)
        }
        function importBack(name) {
            importer.start()
            const dialog = openedDialog()
            clickRow(dialog, name)
            mouseClick(dialogButton(dialog, importer.picker.acceptText))
            tryVerify(() => importer.confirm.opened || importer.alertDialog.opened, 30000, "the import's answer")
            verify(!importer.alertDialog.visible, importer.alertDialog.title + ": " + importer.alertDialog.text)
            compare(importer.confirm.title, "Заменить настройки из «" + name + "»?")
            importer.confirm.reject()
            tryVerify(() => !importer.confirm.visible && !Agent.hasPendingImport, 30000)
        }
        function importForti(name) {
            verify(AgentHarness.writeHomeFile(name, "host = vpn.example.com\nusername = ivan\n") !== "")
            fortiCreated.clear()
            forti.open()
            const dialog = openedDialog()
            clickRow(dialog, name)
            mouseClick(dialogButton(dialog, forti.picker.acceptText))
            const more = forti.picker.moreDialog
            tryVerify(() => more.opened, 10000, "the question of more files")
            compare(more.text.split("\n")[0], "«" + name + "»")
            mouseClick(more.buttonAt(2))
            tryVerify(() => fortiCreated.count === 1 || forti.alertDialog.opened, 30000, "the import's answer")
            verify(!forti.alertDialog.visible, forti.alertDialog.title + ": " + forti.alertDialog.text)
            const target = fortiCreated.signalArguments[0][0][0]
            tryVerify(() => Agent.hasEdit("profile", target.id), 30000, "the new form")
            const form = Agent.edit("profile", target.id)
            compare(form.importedFrom, name)
            compare(form.profile.profile.name, name.replace(/\.conf$/, ""))
        }

        // The name the export offers, accepted as it is offered.
        function test_theOfferedName() {
            const name = Transfer.exportFileName(new Date())
            verify(/[\u0400-\u04FF]/.test(name), name)
            exportAs(name, false)
            importBack(name)
        }
        function test_names_data() {
            return names.map(name => ({ tag: name, name: name }))
        }
        function test_names(data) {
            exportAs(data.name, true)
            importBack(data.name)
            importForti(data.name.replace(/\.pelorin\.json$/, ".conf"))
        }
    }
}
