import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtTest
import Pelorin
import PelorinTesting

// The window's modal dialogs hold the keyboard: each is opened as a user
// opens it (the add wizard through the add menu, by keys and by the mouse),
// then Tab is pressed with Space after each until the dialog closes itself
// through its own buttons. Meanwhile the focus never leaves the dialog, and
// neither of the lab's two connections (one connected) changes in the
// service; when the dialog closes, the focus is back where it was. The file
// dialogs (Qt Quick's own here, as on desktops without one) hold the keys
// and the mouse as well: the window behind is dimmed and takes no click.
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "ModalKeys"
        host: root
        journeyName: "modal-keys"

        function cleanup() { closeWindow() }

        // What the service holds of a connection that a key behind a dialog
        // could change.
        function serviceStates() {
            const states = {}
            for (const id of [labInternal, labExit]) {
                const session = serviceSession(id)
                states[id] = session ? { enabled: session.enabled === true, status: String(session.status) } : null
            }
            return JSON.stringify(states)
        }
        // The popup (a child of the window's overlay) that holds the item, or
        // null for the page behind.
        function popupOf(item, overlay) {
            for (let node = item; node; node = node.parent) {
                if (node.parent === overlay)
                    return node
            }
            return null
        }
        // The focus is in the dialog, or in a dialog it opened over itself
        // (its questions): never on the page behind.
        function heldBy(dialog, nested) {
            const holder = popupOf(window.activeFocusItem, dialog.parent)
            if (holder === dialog.contentItem.parent)
                return true
            return (nested || []).some(other => other.visible && holder === other.contentItem.parent)
        }
        function focusText() {
            const item = window.activeFocusItem
            return item ? String(item) + " " + item.objectName + " " + (item.text || "") : "nothing"
        }

        // Tab, then Space, up to 25 times, until the dialog has closed; the
        // focus in the dialog after every key, the tab and the service as
        // they were. Returns how many rounds it took.
        function walk(dialog, label, nested, settle) {
            const before = serviceStates()
            const tab = window.currentTab
            let rounds = 0
            for (; rounds < 25 && dialog.visible; ++rounds) {
                keyClick(Qt.Key_Tab)
                verify(heldBy(dialog, nested), label + ": Tab " + rounds + " left the dialog for " + focusText())
                if (rounds === 0)
                    picture(label + "-tab")
                keyClick(Qt.Key_Space)
                if (settle)
                    settle()
                if (!dialog.visible)
                    break
                verify(heldBy(dialog, nested), label + ": Space " + rounds + " left the dialog for " + focusText())
            }
            verify(!dialog.visible, label + ": still open after 25 rounds, the focus on " + focusText())
            compare(window.currentTab, tab, label + ": the page behind changed")
            // Whatever a key behind the dialog switched would reach the
            // service within this wait.
            wait(1500)
            compare(serviceStates(), before, label + ": a connection changed behind the dialog")
            return rounds + 1
        }
        // The wizard waits for the agent after some keys (a step check, a
        // form made): the next key goes in once it is done.
        // A file window it opens (the exit's settings from a file) holds the
        // keys over it; the user closes it by Escape and goes on.
        function wizardSettle(wizard) {
            return () => {
                tryVerify(() => !wizard.busy, 30000, "the wizard waits for the agent")
                if (!wizard.filePicker.active)
                    return
                picture("wizard-file-window")
                verify(popupOf(window.activeFocusItem, wizard.parent) !== null,
                       "the file window has the focus: " + focusText())
                keyClick(Qt.Key_Escape)
                tryVerify(() => !wizard.filePicker.active, 30000, "Escape closes the file window")
                tryVerify(() => heldBy(wizard, []), 30000, "the focus back in the wizard: " + focusText())
            }
        }

        // The add menu's entry chosen by keys: Down until it is the current
        // one, then Return.
        function chooseInMenu(menu, name) {
            for (let i = 0; i < 6; ++i) {
                const current = menu.currentIndex >= 0 ? menu.itemAt(menu.currentIndex) : null
                if (current && current.objectName === name) {
                    keyClick(Qt.Key_Return)
                    return
                }
                keyClick(Qt.Key_Down)
            }
            fail("the menu's entry " + name + " was never current")
        }

        function connectOne() {
            waitFor(() => row(labInternal) !== null && row(labExit) !== null, 30000, "the lab's connections")
            click(row(labInternal))
            clickItem("headerSwitch")
            waitFor(() => row(labInternal).tone === "good", 90000, () => "connected: " + row(labInternal).subtitle)
            tryVerify(() => serviceSession(labInternal).enabled === true && serviceSession(labExit).enabled !== true,
                      30000, serviceStates())
        }

        function test_theAddWizardHoldsTheKeys_data() {
            return languages()
        }
        function test_theAddWizardHoldsTheKeys(data) {
            openWindow(data.lang, true)
            connectOne()
            const connections = pane("connections")
            const add = shown("addButton")

            // By keys: Tab to "Добавить", Return, then its entry.
            tabTo("addButton")
            keyClick(Qt.Key_Return)
            const menu = item("addMenu", connections)
            tryVerify(() => menu.opened, 30000, "the add menu")
            chooseInMenu(menu, "addProfileItem")
            tryVerify(() => connections.wizard && connections.wizard.opened, 30000, "the wizard")
            const wizard = connections.wizard
            tryCompare(wizard, "step", "intro", 30000)
            tryVerify(() => wizard.profileForm.loaded, 30000)
            tryVerify(() => !menu.visible, 30000)
            walk(wizard, "wizard-keys", [wizard.closeDialog], wizardSettle(wizard))
            tryVerify(() => add.activeFocus, 30000, "the focus back on the add button: " + focusText())

            // By the mouse: the exit's entry of the menu. The pointer rests
            // on the button: its hint does not show under the menu.
            mouseMove(add, add.width / 2, add.height / 2)
            tryVerify(() => add.ToolTip.toolTip.visible, 30000, "the add button's hint")
            click(add)
            tryVerify(() => menu.opened, 30000, "the add menu")
            mouseMove(add, add.width / 2 + 1, add.height / 2)
            wait(add.ToolTip.delay + 300)
            picture("add-menu")
            verify(!add.ToolTip.toolTip.visible, "the hint under the menu")
            clickItem("addExitItem", menu.contentItem)
            tryVerify(() => wizard.opened, 30000, "the wizard")
            tryCompare(wizard, "step", "start", 30000)
            walk(wizard, "wizard-mouse", [wizard.closeDialog], wizardSettle(wizard))

            // On a step with fields, something typed: the close question is
            // asked, and it holds the keys as the wizard does.
            tabTo("addButton")
            keyClick(Qt.Key_Return)
            tryVerify(() => menu.opened, 30000, "the add menu")
            chooseInMenu(menu, "addProfileItem")
            tryVerify(() => wizard.opened, 30000, "the wizard")
            tryVerify(() => wizard.profileForm.loaded, 30000)
            tabTo("wizNext")
            keyClick(Qt.Key_Space)
            tryCompare(wizard, "step", "gateway", 30000)
            tabTo("wizName")
            AgentHarness.typeText(window, "Офис")
            keyClick(Qt.Key_Escape)
            const question = wizard.closeDialog
            tryVerify(() => question.opened, 30000, "the close question")
            picture("close-question")
            walk(question, "close-question", [], null)
            tryVerify(() => !wizard.visible, 30000, "the wizard closes with its question")
            tryVerify(() => add.activeFocus, 30000, "the focus back on the add button: " + focusText())
        }

        function test_theOtherDialogsHoldTheKeys() {
            openWindow("ru", true)
            connectOne()
            const connections = pane("connections")

            // The route check, from the header by keys.
            tabTo("probeButton")
            const probeButton = window.activeFocusItem
            keyClick(Qt.Key_Return)
            const probe = shown("connectionCard").probeDialog
            tryVerify(() => probe.opened, 30000, "the route check")
            tryVerify(() => !probe.running, 60000, "the probe's answer")
            walk(probe, "route-check", [], () => tryVerify(() => !probe.running, 60000, "the probe's answer"))
            tryVerify(() => probeButton.activeFocus, 30000, "the focus back on the route check's button: " + focusText())

            // The own direct set, from the direct pane by keys.
            click(row("direct"))
            const directEditor = shown("directListEditor")
            tabTo("directAddButton")
            const addSet = window.activeFocusItem
            keyClick(Qt.Key_Return)
            const own = directEditor.setsSection.ownDialog
            tryVerify(() => own.opened, 30000, "the own set dialog")
            walk(own, "own-set", [own.confirmDelete], () => tryVerify(() => !own.busy, 30000))
            tryVerify(() => addSet.activeFocus, 30000, "the focus back on the new set button: " + focusText())

            // The exit's server script sheet, from its editor by keys.
            click(row(labExit))
            clickItem("section_profile")
            const editor = shown("exitEditor")
            tryVerify(() => editor.canOpenScript, 30000, "the script can be made")
            tabBackTo("scriptButton")
            const scriptButton = window.activeFocusItem
            keyClick(Qt.Key_Return)
            const sheet = editor.scriptSheet
            tryVerify(() => sheet.opened, 30000, "the server script sheet")
            tryVerify(() => sheet.phase !== "loading", 30000, "the script")
            walk(sheet, "server-sheet", [sheet.confirmSwitch], () => tryVerify(() => !sheet.running, 60000))
            tryVerify(() => scriptButton.activeFocus, 30000, "the focus back on the script button: " + focusText())
        }

        // The import's question: its accept button replaces the settings (and
        // switches the connected one off), so the keys go round it by Tab and
        // the arrows, and it is answered by its own "Отмена" with Space.
        function test_theImportQuestionHoldsTheKeys() {
            openWindow("ru", true)
            connectOne()
            const transfers = findChild(window.contentItem.parent, "transfers")
            const path = JourneyHarness.writeHomeFile("Documents/.keep", "").replace(/\.keep$/, "pelorin-settings.json")
            clickItem("exportButton")
            const exporter = transfers.makeExportFlow()
            const warning = findChild(exporter, "exportWarning")
            answer(warning, warning.acceptText)
            pickPath(exporter.picker, path)
            waitFor(() => JourneyHarness.homeFileText("Documents/pelorin-settings.json").indexOf("Лаб-офис") >= 0, 30000,
                    "the exported file")
            const before = serviceStates()
            clickItem("importButton")
            const importer = transfers.makeImportFlow()
            pickPath(importer.picker, path)
            const question = findChild(importer, "importConfirm")
            tryVerify(() => question.opened, 30000, "the import's question")
            tryVerify(() => heldBy(question), 30000, focusText())
            for (let i = 0; i < 25; ++i) {
                keyClick(i % 5 === 4 ? Qt.Key_Down : Qt.Key_Tab)
                verify(heldBy(question), "key " + i + " left the question for " + focusText())
                if (i === 0)
                    picture("import-question-tab")
            }
            tabTo("dialogButton0")
            keyClick(Qt.Key_Space)
            tryVerify(() => !question.visible, 30000, "Отмена closes the question")
            wait(1500)
            compare(serviceStates(), before, "a connection changed behind the question")
            verify(popupOf(window.activeFocusItem, question.parent) === null, "the focus back on the page: " + focusText())
        }

        function inFileWindow(dialog) {
            return popupOf(window.activeFocusItem, dialog.parent) === dialog
        }
        // How light the sidebar is beside the file dialog, on screen.
        function sidebarLight() {
            // A frame is asked for: a window where nothing moves draws none.
            window.update()
            waitForRendering(window.contentItem)
            const image = grabImage(window.contentItem)
            const x = 20
            const y = window.height / 2
            return image.red(x, y) + image.green(x, y) + image.blue(x, y)
        }
        // Every filter name of the dialog shows whole in its list.
        function filtersWhole(dialog, label) {
            const box = findWhere(dialog, it => it.implicitContentWidthPolicy !== undefined)
            verify(box !== null, label + ": the filter list")
            const field = box.contentItem
            const start = box.currentIndex
            for (let i = 0; i < box.count; ++i) {
                box.currentIndex = i
                const room = field.width - field.leftPadding - field.rightPadding
                verify(field.contentWidth <= room + 0.5,
                       label + ": the filter " + box.displayText + " is cut: " + field.contentWidth + " > " + room)
            }
            box.currentIndex = start
        }
        function shownText(item) {
            return item && item.text !== undefined ? String(item.text) : ""
        }
        // The file dialog that the picker opened, acted on as a user acts:
        // Tab, Shift+Tab, Space and Return many times (not on its own
        // buttons, nor Return in its name field or on a file, which choose),
        // clicks on the switch, a list row and a tab behind it; then closed
        // by Escape (by keys) or its "Отмена" (by the mouse). The focus stays
        // in it, the window behind is dimmed and nothing behind it changes
        // (the service's connections as `before`); once it is closed the
        // focus is back on the opener.
        function walkFileDialog(picker, opener, label, byKeys, lit, before) {
            const tab = window.currentTab
            let dialog = null
            tryVerify(() => (dialog = fileWindow()) !== null, 30000, label + ": the file dialog")
            tryVerify(() => inFileWindow(dialog), 30000, label + ": the focus in the file dialog: " + focusText())
            const dimmed = sidebarLight()
            verify(dimmed < lit - 60, label + ": the window behind is dimmed: " + lit + " then " + dimmed)
            filtersWhole(dialog, label)
            picture(label)
            const ownButtons = [picker.acceptText, t("Отмена", "Cancel")]
            const list = findChild(dialog, "fileDialogListView")
            const filters = findWhere(dialog, it => it.implicitContentWidthPolicy !== undefined)
            // In the dialog, or in its list of filters while that is open.
            const held = () => {
                const holder = popupOf(window.activeFocusItem, dialog.parent)
                return holder === dialog || (filters.popup.visible && holder === filters.popup.contentItem.parent)
            }
            let shotFilters = false
            for (let i = 0; i < (byKeys ? 40 : 10); ++i) {
                const key = [Qt.Key_Tab, Qt.Key_Space, Qt.Key_Tab, Qt.Key_Return, Qt.Key_Tab, Qt.Key_Backtab][i % 6]
                const focused = window.activeFocusItem
                const choosing = ownButtons.indexOf(shownText(focused)) >= 0
                    || (key === Qt.Key_Return && (isAncestor(list, focused) || focused.objectName === "fileNameTextField"))
                if (choosing && key !== Qt.Key_Backtab)
                    keyClick(Qt.Key_Tab)
                else if (key === Qt.Key_Backtab)
                    keyClick(key, Qt.ShiftModifier)
                else
                    keyClick(key)
                verify(picker.dialog.visible, label + ": key " + i + " closed the file dialog, the focus on " + focusText())
                verify(held(), label + ": key " + i + " left the file dialog for " + focusText())
                if (!shotFilters && filters.popup.opened) {
                    shotFilters = true
                    picture(label + "-filters")
                    const cut = []
                    findWhere(filters.popup.contentItem, it => {
                        if (it.truncated === true)
                            cut.push(it.text)
                        return false
                    })
                    compare(cut, [], label + ": filter names cut in the drop-down")
                }
            }
            // Clicks behind it: the switch of the connected one, the exit's
            // row, the watchdog's tab.
            let clicks = 0
            for (const target of [shown("headerSwitch"), row(labExit), shown("tab_watchdog")]) {
                if (!clickBehind(target, dialog))
                    continue
                ++clicks
                verify(picker.dialog.visible, label + ": a click behind closed the file dialog")
                verify(inFileWindow(dialog), label + ": a click behind took the focus: " + focusText())
            }
            verify(clicks >= 2, label + ": the clicks behind the dialog")
            compare(window.currentTab, tab, label + ": the page behind changed")
            if (byKeys) {
                keyClick(Qt.Key_Escape)
            } else {
                const cancel = findWhere(dialog, it => it.visible && shownText(it) === t("Отмена", "Cancel")
                                                       && it.clicked !== undefined)
                verify(cancel !== null, label + ": the dialog's cancel button")
                mouseClick(cancel)
            }
            tryVerify(() => !picker.dialog.visible && !picker.active && fileWindow() === null, 30000,
                      label + ": the file dialog closes")
            tryVerify(() => opener.activeFocus, 30000, label + ": the focus back on the opener: " + focusText())
            tryVerify(() => sidebarLight() === lit, 30000, label + ": the window lit again")
            compare(serviceStates(), before, label + ": a connection changed behind the file dialog")
        }
        // A click on the item where the file dialog does not cover it;
        // false when it covers all of it.
        function clickBehind(target, dialog) {
            const box = dialog.mapToItem(null, 0, 0, dialog.width, dialog.height)
            for (const fy of [0.5, 0.2, 0.8]) {
                for (const fx of [0.5, 0.1, 0.9]) {
                    const p = target.mapToItem(null, target.width * fx, target.height * fy)
                    if (p.x >= box.x && p.x <= box.x + box.width && p.y >= box.y && p.y <= box.y + box.height)
                        continue
                    mouseClick(target, target.width * fx, target.height * fy)
                    return true
                }
            }
            return false
        }
        function isAncestor(ancestor, item) {
            for (let node = item; node; node = node.parent) {
                if (node === ancestor)
                    return true
            }
            return false
        }

        // The file dialogs as the user reaches them: the openfortivpn
        // import through the add menu, the export through its warning and
        // the import from the sidebar, each by keys and by the mouse.
        function test_theFileDialogsHoldTheKeysAndTheMouse_data() {
            return languages()
        }
        function test_theFileDialogsHoldTheKeysAndTheMouse(data) {
            openWindow(data.lang, true)
            connectOne()
            const connections = pane("connections")
            const transfers = findChild(window.contentItem.parent, "transfers")
            const add = shown("addButton")
            const menu = item("addMenu", connections)
            const lit = sidebarLight()
            const before = serviceStates()

            tabTo("addButton")
            keyClick(Qt.Key_Return)
            tryVerify(() => menu.opened, 30000, "the add menu")
            chooseInMenu(menu, "importItem")
            const forti = connections.makeImportFlow().picker
            walkFileDialog(forti, add, "forti-keys", true, lit, before)
            click(add)
            tryVerify(() => menu.opened, 30000, "the add menu")
            clickItem("importItem", menu.contentItem)
            walkFileDialog(forti, add, "forti-mouse", false, lit, before)

            const exportButton = shown("exportButton")
            const exporter = transfers.makeExportFlow()
            tabTo("exportButton")
            keyClick(Qt.Key_Return)
            tryVerify(() => exporter.warning.opened, 30000, "the export's warning")
            keyClick(Qt.Key_Return)
            walkFileDialog(exporter.picker, exportButton, "export-keys", true, lit, before)
            click(exportButton)
            answer(exporter.warning, exporter.warning.acceptText)
            walkFileDialog(exporter.picker, exportButton, "export-mouse", false, lit, before)

            const importButton = shown("importButton")
            const importer = transfers.makeImportFlow()
            tabTo("importButton")
            keyClick(Qt.Key_Return)
            walkFileDialog(importer.picker, importButton, "import-keys", true, lit, before)
            click(importButton)
            walkFileDialog(importer.picker, importButton, "import-mouse", false, lit, before)
            // Whatever a key or click behind the dialogs switched would
            // reach the service within this wait.
            wait(1500)
            compare(serviceStates(), before, "a connection changed behind the file dialogs")
        }
    }
}
