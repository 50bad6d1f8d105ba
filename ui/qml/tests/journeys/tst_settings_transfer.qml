import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// Settings export and import: the settings are exported, a connection and
// an own direct set are deleted, the file is imported, and everything is
// back: the connection in the list and the service, the own set. And, in
// both languages, through Qt Quick's own file dialogs as a user meets them:
// the export under the name it offers (kept while the user moves through
// folders), the import of that very file up to its question and the
// replacement; Escape in either dialog gives the focus back to its sidebar
// button with its ring shown.
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "SettingsTransfer"
        host: root
        journeyName: "settings-transfer"

        function cleanup() { closeWindow() }

        function test_theOfferedNameGoesThroughTheDialogs_data() {
            return languages()
        }
        function test_theOfferedNameGoesThroughTheDialogs(data) {
            journeyName = "settings-dialogs"
            openWindow(data.lang, true)
            waitFor(() => row(labInternal) !== null && row(labExit) !== null, 30000, "the lab's connections")
            verify(AgentHarness.writeHomeFile(t("Документы", "Documents") + "/notes.pelorin.json", "{}") !== "",
                   "a folder in the window's home")
            const transfers = findChild(window.contentItem.parent, "transfers")
            const exportButton = shown("exportButton")
            const importButton = shown("importButton")
            const exporter = transfers.makeExportFlow()
            const importer = transfers.makeImportFlow()

            // Export by keys: the warning, then the dialog with the offered
            // name, which stays in its field into a folder and up again.
            tabTo("exportButton")
            keyClick(Qt.Key_Return)
            tryVerify(() => exporter.warning.opened, 30000, "the export's warning")
            keyClick(Qt.Key_Return)
            let dialog = null
            tryVerify(() => (dialog = fileWindow()) !== null && App.popupOf(dialog).opened, 30000, "the export dialog")
            const offered = exporter.picker.suggestedName
            compare(offered, t("Пелорин ", "Pelorin ") + Qt.formatDate(exporter.now, "yyyy-MM-dd") + ".pelorin.json")
            const field = findChild(dialog, "fileNameTextField")
            compare(field.text, offered)
            picture("export-dialog")
            const folder = t("Документы", "Documents")
            mouseDoubleClickSequence(fileRow(dialog, folder))
            tryVerify(() => decodeURIComponent(String(App.popupOf(dialog).currentFolder)).endsWith("/" + folder),
                      30000, "in the folder " + folder)
            compare(field.text, offered, "the offered name in the folder")
            picture("export-dialog-in-folder")
            const breadcrumbs = findWhere(dialog, it => it.upButton !== undefined && it.textField !== undefined)
            click(breadcrumbs.upButton)
            fileRow(dialog, folder)
            compare(field.text, offered, "the offered name back in the home")
            click(fileWindowButton(dialog, exporter.picker.acceptText))
            const file = App.homePath + "/" + offered
            waitFor(() => App.fileExists(file) && !exporter.busy, 60000, "the file under its offered name")
            waitFor(() => shownTexts(window.contentItem.parent).some(text => text.indexOf(offered) >= 0), 30000,
                    "the notice names the file")
            picture("exported")

            // Escape in the export dialog: the focus back on the button that
            // opened it, its ring shown.
            tabTo("exportButton")
            keyClick(Qt.Key_Return)
            tryVerify(() => exporter.warning.opened, 30000, "the export's warning")
            keyClick(Qt.Key_Return)
            tryVerify(() => (dialog = fileWindow()) !== null && App.popupOf(dialog).opened, 30000, "the export dialog")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !exporter.picker.active && fileWindow() === null, 30000, "Escape closes the export dialog")
            tryVerify(() => exportButton.activeFocus, 30000, "the focus back on the export button")
            verify(exportButton.visualFocus, "the export button's ring: reason " + exportButton.focusReason)
            picture("export-escape")

            // Escape in the import dialog opened by a click: the same.
            click(importButton)
            tryVerify(() => (dialog = fileWindow()) !== null && App.popupOf(dialog).opened, 30000, "the import dialog")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !importer.picker.active && fileWindow() === null, 30000, "Escape closes the import dialog")
            tryVerify(() => importButton.activeFocus, 30000, "the focus back on the import button")
            verify(importButton.visualFocus, "the import button's ring: reason " + importButton.focusReason)
            picture("import-escape")

            // Import of that file through the dialog: its question, then the
            // settings replaced from it.
            click(importButton)
            tryVerify(() => (dialog = fileWindow()) !== null && App.popupOf(dialog).opened, 30000, "the import dialog")
            click(fileRow(dialog, offered))
            picture("import-dialog")
            click(fileWindowButton(dialog, importer.picker.acceptText))
            const question = importer.confirm
            waitFor(() => question.opened || importer.alertDialog.opened, 60000, "the import's question")
            verify(!importer.alertDialog.visible, importer.alertDialog.title + ": " + importer.alertDialog.text)
            compare(question.title, t("Заменить настройки из «" + offered + "»?",
                                      "Replace the settings with those from “" + offered + "”?"))
            picture("import-question")
            answer(question, question.acceptText)
            waitFor(() => shownTexts(window.contentItem.parent).some(text => text.indexOf(
                        t("Настройки заменены из «" + offered + "»", "Settings replaced from “" + offered + "”")) >= 0),
                    60000, "the notice of the replaced settings")
            waitFor(() => row(labInternal) !== null && row(labExit) !== null, 60000, "the connections of the file")
            tryVerify(() => serviceConnections().length === 2, 60000, JSON.stringify(serviceConnections()))
            picture("replaced")
        }

        function test_exportDeleteImportBringsEverythingBack() {
            journeyName = "settings-transfer"
            openWindow("ru", true)
            waitFor(() => row(labInternal) !== null && row(labExit) !== null, 30000, "the lab's connections")

            // An own set of direct entries.
            click(row("direct"))
            const editor = shown("directListEditor")
            clickItem("directAddButton")
            const dialog = editor.setsSection.ownDialog
            tryVerify(() => dialog.opened, 30000)
            typeInto("ownSetName", "Мои прямые", dialog.contentItem)
            typeInto("ownSetAdd", "203.0.113.0/24", dialog.contentItem)
            keyClick(Qt.Key_Return)
            tryCompare(dialog.entries, "count", 1, 10000)
            clickItem("ownSetSave")
            tryVerify(() => !dialog.visible, 30000, "the set is saved")
            waitFor(() => {
                const own = findChild(editor, "ownSection")
                const texts = JSON.stringify(shownTexts(own))
                return texts.indexOf("Мои прямые") >= 0
            }, 30000, "the own set in the list")
            picture("own-set")

            // Export, through the typed path.
            const transfers = findChild(window.contentItem.parent, "transfers")
            const path = JourneyHarness.writeHomeFile("Documents/.keep", "").replace(/\.keep$/, "pelorin-settings.json")
            clickItem("exportButton")
            const exporter = transfers.makeExportFlow()
            const warning = findChild(exporter, "exportWarning")
            answer(warning, warning.acceptText)
            pickPath(exporter.picker, path)
            waitFor(() => JourneyHarness.homeFileText("Documents/pelorin-settings.json").indexOf("Лаб-офис") >= 0, 30000,
                    "the exported file")
            picture("exported")

            // The internal connection and the own set deleted.
            click(row(labInternal))
            clickItem("section_profile")
            const deleteButton = clickItem("deleteButton")
            // The editor that asks: up from its button.
            let profileEditor = deleteButton
            while (profileEditor && profileEditor.confirmDelete === undefined)
                profileEditor = profileEditor.parent
            verify(profileEditor !== null, "the profile editor")
            answer(profileEditor.confirmDelete, profileEditor.confirmDelete.acceptText)
            waitFor(() => row(labInternal) === null, 30000, "the connection is deleted")
            tryVerify(() => serviceConnections().length === 1, 60000, JSON.stringify(serviceConnections()))
            click(row("direct"))
            const editorAgain = shown("directListEditor")
            let edit = null
            tryVerify(() => {
                const section = findChild(editorAgain, "ownSection")
                const walk = it => {
                    const kids = it.children || []
                    for (let i = 0; i < kids.length; ++i) {
                        const kid = kids[i]
                        if (String(kid.objectName).indexOf("ownEdit_") === 0 && kid.visible)
                            return kid
                        const found = walk(kid)
                        if (found)
                            return found
                    }
                    return null
                }
                edit = section ? walk(section) : null
                return edit !== null
            }, 30000, "the own set's edit button")
            click(edit)
            const ownDialog = editorAgain.setsSection.ownDialog
            tryVerify(() => ownDialog.opened, 30000)
            let remove = null
            tryVerify(() => (remove = findChild(ownDialog, "ownSetDelete")) !== null && remove.visible, 30000,
                      "the set's delete button")
            // Once the footer has placed its buttons side by side.
            const save = findChild(ownDialog, "ownSetSave")
            tryVerify(() => save.mapToItem(null, 0, 0).x >= remove.mapToItem(null, 0, 0).x + remove.width, 30000,
                      "the dialog's buttons placed")
            click(remove)
            const confirmSet = findChild(ownDialog, "confirmDeleteSet")
            answer(confirmSet, confirmSet.acceptText)
            tryVerify(() => !ownDialog.visible, 30000)
            waitFor(() => JSON.stringify(shownTexts(findChild(editorAgain, "ownSection"))).indexOf("Мои прямые") < 0,
                    30000, "the own set is deleted")
            picture("deleted")

            // Import: the question, then everything back.
            clickItem("importButton")
            const importer = transfers.makeImportFlow()
            pickPath(importer.picker, path)
            const confirmImport = findChild(importer, "importConfirm")
            tryVerify(() => confirmImport.opened, 30000, "the import's question")
            picture("import-question")
            answer(confirmImport, confirmImport.acceptText)
            waitFor(() => row(labInternal) !== null, 60000, "the connection is back")
            compare(row(labInternal).title, "Лаб-офис")
            tryVerify(() => serviceConnections().length === 2, 60000, JSON.stringify(serviceConnections()))
            click(row("direct"))
            const editorLast = shown("directListEditor")
            const back = () => JSON.stringify(shownTexts(findChild(editorLast, "ownSection"))).indexOf("Мои прямые") >= 0
            tryVerify(() => findChild(editorLast, "ownSection") !== null, 30000)
            picture("imported")
            verify(back(), JSON.stringify(shownTexts(findChild(editorLast, "ownSection"))))
        }
    }
}
