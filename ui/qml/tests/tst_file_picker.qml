import QtQuick
import QtQuick.Templates as T
import QtTest
import Pelorin
import PelorinTesting
import "../panes/transfer"
import "../settings/transferFormat.js" as Transfer

Item {
    id: root
    width: 800
    height: 600

    // The page behind the file dialogs: what opens them, and what a key or
    // click behind them would reach.
    AppButton { id: opener; objectName: "opener"; x: 20; y: 20; text: "Открыть файл" }
    AppButton {
        id: behind
        objectName: "behind"
        property int presses: 0
        x: 20
        y: 60
        text: "Позади"
        onClicked: ++presses
    }

    PathPromptDialog { id: prompt; title: "Импорт"; acceptText: "Открыть" }
    FilePicker { id: saver; kind: "save"; title: "Экспорт"; acceptText: "Сохранить"; defaultSuffix: "pelorin.json" }
    FilePicker { id: many; kind: "openMany"; title: "Файлы"; acceptText: "Импортировать" }
    FilePicker { id: opening; kind: "open"; title: "Импорт"; acceptText: "Открыть" }
    SignalSpy { id: submittedSpy; target: prompt; signalName: "submitted" }
    SignalSpy { id: promptCanceled; target: prompt; signalName: "canceled" }
    SignalSpy { id: saverPicked; target: saver; signalName: "picked" }
    SignalSpy { id: manyPicked; target: many; signalName: "picked" }
    SignalSpy { id: openingCanceled; target: opening; signalName: "canceled" }

    TestCase {
        name: "FilePicker"
        when: windowShown

        function init() {
            submittedSpy.clear()
            promptCanceled.clear()
            saverPicked.clear()
            manyPicked.clear()
            openingCanceled.clear()
            behind.presses = 0
            prompt.multi = false
            prompt.saving = false
            prompt.defaultSuffix = ""
        }
        function closeAll() {
            for (const d of [prompt, saver.dialog, saver.replaceDialog, saver.prompt, many.dialog, many.moreDialog, many.prompt])
                d.close()
            tryVerify(() => !saver.active && !many.active && !prompt.visible)
        }
        function openPrompt(text) {
            prompt.openWith(text)
            tryVerify(() => prompt.opened)
        }

        function test_promptDropsBlankLinesAndNeedsFullPaths() {
            prompt.multi = true
            openPrompt("  /home/u/a.conf  \n\n   \n/home/u/b.conf\n")
            verify(prompt.multiField.inputItem.activeFocus)
            mouseClick(findChild(prompt.footer, "pathAccept"))
            tryCompare(submittedSpy, "count", 1)
            compare(submittedSpy.signalArguments[0][0], ["/home/u/a.conf", "/home/u/b.conf"])
            openPrompt("/home/u/a.conf\nrelative.conf")
            mouseClick(findChild(prompt.footer, "pathAccept"))
            verify(prompt.visible)
            compare(prompt.error.message, "Нужен полный путь к файлу: он начинается с «/»")
            compare(submittedSpy.count, 1)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !prompt.visible)
            compare(promptCanceled.count, 1)
        }

        // The keyboard alone: Tab from the path to "Отмена" and "Открыть" and
        // round again; Return in the field submits, Escape cancels.
        function test_keyboardInThePrompt_data() {
            return [ { tag: "one path", multi: false }, { tag: "several paths", multi: true } ]
        }
        function test_keyboardInThePrompt(data) {
            prompt.multi = data.multi
            openPrompt("/home/u/a.conf")
            const field = data.multi ? prompt.multiField.inputItem : findChild(prompt.contentItem, "pathField").inputItem
            verify(field.activeFocus)
            const cancel = findChild(prompt.footer, "pathCancel")
            const accept = findChild(prompt.footer, "pathAccept")
            keyClick(Qt.Key_Tab)
            verify(cancel.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(accept.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(field.activeFocus)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !prompt.visible)
            compare(promptCanceled.count, 1)
            compare(submittedSpy.count, 0)
            if (!data.multi) {
                openPrompt("/home/u/b.conf")
                keyClick(Qt.Key_Return)
                tryCompare(submittedSpy, "count", 1)
                compare(submittedSpy.signalArguments[0][0], ["/home/u/b.conf"])
            }
        }

        function test_savingPromptSuffixAndReplaceWarning() {
            const existing = AgentHarness.makeFile("backup.pelorin.json")
            const folder = Transfer.dirName(existing)
            prompt.saving = true
            prompt.defaultSuffix = "pelorin.json"
            openPrompt(folder + "/backup")
            keyClick(Qt.Key_Return)
            verify(prompt.replaceAsked)
            compare(findChild(prompt.footer, "pathAccept").text, "Заменить")
            // An edit brings the warning back.
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_P)
            verify(!prompt.replaceAsked)
            keyClick(Qt.Key_Return)
            verify(prompt.replaceAsked)
            keyClick(Qt.Key_Return)
            tryCompare(submittedSpy, "count", 1)
            compare(submittedSpy.signalArguments[0][0], [existing])
            openPrompt(folder + "/new-one")
            keyClick(Qt.Key_Return)
            tryCompare(submittedSpy, "count", 2)
            compare(submittedSpy.signalArguments[1][0], [folder + "/new-one.pelorin.json"])
            openPrompt("")
            keyClick(Qt.Key_Return)
            compare(prompt.error.message, "Укажите путь к файлу")
            prompt.close()
        }

        function test_savingOntoAnExistingFileAsks() {
            const existing = AgentHarness.makeFile("settings.pelorin.json")
            saver.open()
            tryVerify(() => saver.dialog.visible || saver.prompt.visible)
            verify(saver.active)
            verify(saver.confirmReplace)  // no desktop dialog here
            saver.dialog.close()
            saver._accepted([Transfer.fileUrl(existing)])
            tryVerify(() => saver.replaceDialog.opened)
            compare(saver.replaceDialog.title, "Заменить файл «settings.pelorin.json»?")
            compare(saverPicked.count, 0)
            // Cancel: back in the same folder with the same name.
            saver.replaceDialog.reject()
            tryVerify(() => saver.dialog.visible || saver.prompt.visible)
            compare(saver.dialog.currentFolder.toString(), Transfer.fileUrl(Transfer.dirName(existing)))
            compare(Transfer.localPath(saver.dialog.currentFile.toString()), existing)
            saver.dialog.close()
            saver._accepted([Transfer.fileUrl(existing)])
            tryVerify(() => saver.replaceDialog.opened)
            mouseClick(saver.replaceDialog.buttonAt(1))
            tryCompare(saverPicked, "count", 1)
            compare(saverPicked.signalArguments[0][0], [existing])
            closeAll()
        }

        function test_severalFilesOneByOne() {
            const a = AgentHarness.makeFile("a.conf")
            const b = AgentHarness.makeFile("b.conf")
            many.open()
            tryVerify(() => many.dialog.visible || many.prompt.visible)
            verify(many.singleSelection)
            many.dialog.close()
            many._accepted([Transfer.fileUrl(a)])
            tryVerify(() => many.moreDialog.opened)
            compare(many.moreDialog.title, "Выбрано файлов: 1")
            verify(many.moreDialog.text.startsWith("«a.conf»\n\n"))
            mouseClick(many.moreDialog.buttonAt(1))  // "Выбрать ещё…"
            tryVerify(() => !many.moreDialog.visible && (many.dialog.visible || many.prompt.visible))
            compare(many.moreDialog.buttonAt(1).text, "Выбрать ещё…")
            compare(many.dialog.currentFolder.toString(), Transfer.fileUrl(Transfer.dirName(a)))
            many.dialog.close()
            many._accepted([Transfer.fileUrl(a)])
            tryVerify(() => many.moreDialog.opened)
            compare(many.moreDialog.title, "Выбрано файлов: 1")
            mouseClick(many.moreDialog.buttonAt(1))
            tryVerify(() => !many.moreDialog.visible)
            many.dialog.close()
            many._accepted([Transfer.fileUrl(b)])
            tryVerify(() => many.moreDialog.opened)
            compare(many.moreDialog.title, "Выбрано файлов: 2")
            mouseClick(many.moreDialog.buttonAt(2))
            tryCompare(manyPicked, "count", 1)
            compare(manyPicked.signalArguments[0][0], [a, b])
            closeAll()
        }

        // The popup item (a child of the window's overlay) that holds the
        // item, or null for the page behind.
        function popupOf(item) {
            const overlay = opener.T.Overlay.overlay
            for (let node = item; node; node = node.parent) {
                if (node.parent === overlay)
                    return node
            }
            return null
        }
        // Qt Quick's file dialog: the popup of the overlay with a file list.
        function quickDialog() {
            const overlay = opener.T.Overlay.overlay
            for (let i = 0; i < overlay.children.length; ++i) {
                const item = overlay.children[i]
                if (item.visible && findChild(item, "fileDialogListView"))
                    return item
            }
            return null
        }
        function brightness(image, x, y) {
            return image.red(x, y) + image.green(x, y) + image.blue(x, y)
        }
        // Qt Quick's own file dialog (no desktop one here) holds the window
        // as every dialog of it does: the page behind is dimmed and takes no
        // click; the keyboard stays in the dialog whatever takes the focus
        // behind it (a menu closing hands it back to its button); Escape
        // closes it, and the focus is back where it was.
        function test_theFileDialogHoldsTheWindow_data() {
            return [ { tag: "open", picker: opening, canceled: openingCanceled },
                     { tag: "save", picker: saver, canceled: null },
                     { tag: "several", picker: many, canceled: null } ]
        }
        function test_theFileDialogHoldsTheWindow(data) {
            const picker = data.picker
            const window = root.Window.window
            const spot = behind.mapToItem(window.contentItem, behind.width / 2, behind.height / 2)
            waitForRendering(window.contentItem)
            const before = brightness(grabImage(window.contentItem), spot.x, spot.y)
            opener.forceActiveFocus(Qt.TabFocusReason)
            picker.open()
            const dialog = quickDialog()
            verify(dialog !== null, "Qt Quick's file dialog")
            verify(picker.dialog.visible)
            behind.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(() => popupOf(window.activeFocusItem) === dialog, 5000, "focus in the dialog: " + window.activeFocusItem)
            for (let i = 0; i < 20; ++i) {
                if (i < 14)
                    keyClick(Qt.Key_Tab)
                else
                    keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
                verify(popupOf(window.activeFocusItem) === dialog, "key " + i + " left the dialog for " + window.activeFocusItem)
            }
            waitForRendering(window.contentItem)
            const dimmed = brightness(grabImage(window.contentItem), spot.x, spot.y)
            verify(dimmed < before - 60, "the page behind is dimmed: " + before + " then " + dimmed)
            mouseClick(behind)
            compare(behind.presses, 0, "a click behind the dialog")
            verify(picker.dialog.visible, "the dialog stays open after a click behind it")
            verify(popupOf(window.activeFocusItem) === dialog, "focus in the dialog: " + window.activeFocusItem)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !picker.dialog.visible && !picker.active, 5000, "Escape closes the dialog")
            if (data.canceled)
                compare(data.canceled.count, 1)
            tryVerify(() => opener.activeFocus, 5000, "the focus back on the opener: " + window.activeFocusItem)
            waitForRendering(window.contentItem)
            compare(brightness(grabImage(window.contentItem), spot.x, spot.y), before)
        }

        // Wherever the focus returns when a file dialog closes, its ring
        // shows: the keys go on from there, also after a dialog that was
        // opened by a click (which gives a focus that draws no ring).
        function test_theRingShowsWhereTheFocusReturns_data() {
            return [ { tag: "open, opened by a click", picker: opening, byKeys: false },
                     { tag: "save, opened by a click", picker: saver, byKeys: false },
                     { tag: "several, opened by keys", picker: many, byKeys: true } ]
        }
        function test_theRingShowsWhereTheFocusReturns(data) {
            const picker = data.picker
            behind.forceActiveFocus(Qt.TabFocusReason)
            if (data.byKeys)
                opener.forceActiveFocus(Qt.TabFocusReason)
            else
                mouseClick(opener)
            tryVerify(() => opener.activeFocus)
            compare(opener.visualFocus, data.byKeys)
            picker.open()
            tryVerify(() => quickDialog() !== null, 5000, "Qt Quick's file dialog")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !picker.dialog.visible && !picker.active, 5000, "Escape closes the dialog")
            tryVerify(() => opener.activeFocus, 5000, "the focus back on the opener: " + root.Window.window.activeFocusItem)
            verify(opener.visualFocus, "the opener's focus shows: reason " + opener.focusReason)
            compare(opener.background.border.width, 2, "the opener's ring")
            compare(opener.background.border.color, Theme.accent)
        }

        // The rows of Qt Quick's file dialog, by the names it shows.
        function dialogRow(dialog, name) {
            const list = findChild(dialog, "fileDialogListView")
            for (let i = 0; list && i < list.count; ++i) {
                const row = list.itemAtIndex(i)
                if (row && row.fileName === name)
                    return row
            }
            return null
        }
        function enterFolder(dialog, name) {
            let row = null
            tryVerify(() => (row = dialogRow(dialog, name)) !== null, 5000, "the folder " + name)
            mouseDoubleClickSequence(row)
            tryVerify(() => String(App.popupOf(dialog).currentFolder).endsWith("/" + encodeURIComponent(name))
                            || decodeURIComponent(String(App.popupOf(dialog).currentFolder)).endsWith("/" + name),
                      5000, "in the folder " + name)
        }
        function nameField(dialog) {
            return findChild(dialog, "fileNameTextField")
        }
        // Qt Quick's dialog as a user moves through folders in it: the name
        // offered stays in its name field, into a folder and up again, and so
        // does a name typed over it (one that an address would read as
        // something else); the file is that name in the folder shown last.
        function test_savingKeepsTheNameAcrossFolders() {
            AgentHarness.writeHomeFile("Папки/Документы/старый.txt", "x")
            const kept = AgentHarness.writeHomeFile("Папки/Архив/.keep", "")
            verify(kept !== "", "a folder in the home of this run")
            saver.suggestedName = "Пелорин 2027-03-05.pelorin.json"
            saver.open()
            let dialog = null
            tryVerify(() => (dialog = quickDialog()) !== null, 5000, "Qt Quick's file dialog")
            compare(nameField(dialog).text, "Пелорин 2027-03-05.pelorin.json")
            enterFolder(dialog, "Папки")
            compare(nameField(dialog).text, "Пелорин 2027-03-05.pelorin.json", "the offered name in a folder")
            enterFolder(dialog, "Документы")
            compare(nameField(dialog).text, "Пелорин 2027-03-05.pelorin.json", "the offered name one folder down")
            const breadcrumbs = findWhere(dialog, it => it.upButton !== undefined && it.textField !== undefined)
            mouseClick(breadcrumbs.upButton)
            tryVerify(() => dialogRow(dialog, "Архив") !== null, 5000, "back up in Папки")
            compare(nameField(dialog).text, "Пелорин 2027-03-05.pelorin.json", "the offered name back up")

            const typed = "Копия #2 50% готово?.json"
            mouseClick(nameField(dialog))
            keySequence("ctrl+a")
            keyClick(Qt.Key_Delete)
            AgentHarness.typeText(root.Window.window, typed)
            enterFolder(dialog, "Архив")
            compare(nameField(dialog).text, typed, "the typed name in another folder")
            const accept = findWhere(dialog, it => it.visible && it.text === saver.acceptText && it.clicked !== undefined)
            mouseClick(accept)
            tryCompare(saverPicked, "count", 1)
            compare(saverPicked.signalArguments[0][0], [Transfer.dirName(kept) + "/" + typed])
            saver.suggestedName = ""
            closeAll()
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

        function test_markupInPathsShownAsTyped() {
            openPrompt("<b>x</b><img src=x>")
            compare(prompt.field.inputItem.text, "<b>x</b><img src=x>")
            keyClick(Qt.Key_Return)
            compare(findChild(prompt.error, "errorText").textFormat, TextEdit.PlainText)
            prompt.close()
        }
    }
}
