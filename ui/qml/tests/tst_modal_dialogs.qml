import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Pelorin

// Every modal dialog of the window holds the keyboard while open: whatever
// takes the focus to the page behind gives it straight back, Tab and Space
// act inside the dialog only, a question over it keeps the keys until it is
// answered, and on closing the focus goes back where it was.
Item {
    id: root
    width: 900
    height: 760

    property int behindPresses: 0

    Row {
        spacing: 8
        AppButton {
            id: opener
            objectName: "opener"
            text: "Открыть"
        }
        AppButton {
            id: behind
            objectName: "behind"
            text: "Позади"
            onClicked: root.behindPresses += 1
        }
    }

    Component { id: confirmComponent; ConfirmDialog { title: "Удалить?"; text: "Подключение пропадёт" } }
    Component { id: ownSetComponent; OwnSetDialog {} }
    Component { id: probeComponent; RouteProbeDialog { connectionId: "AAAA" } }
    Component { id: gatewayComponent; GatewayPauseDialog {} }
    Component { id: pathComponent; PathPromptDialog {} }
    Component { id: sheetComponent; ServerScriptSheet {} }
    Component { id: wizardComponent; AddConnectionWizard {} }
    Component { id: outerComponent; ModalDialog { contentItem: Column { AppButton { objectName: "outerButton"; text: "Внутри" } } } }

    TestCase {
        name: "ModalDialogs"
        when: windowShown

        function init() {
            root.behindPresses = 0
        }

        function popupOf(item, overlay) {
            for (let node = item; node; node = node.parent) {
                if (node.parent === overlay)
                    return node
            }
            return null
        }
        function heldBy(dialog) {
            return popupOf(root.Window.window.activeFocusItem, dialog.parent) === dialog.contentItem.parent
        }
        function focusText() {
            const item = root.Window.window.activeFocusItem
            return item ? String(item) + " " + item.objectName : "nothing"
        }
        function openFromTheOpener(dialog, how) {
            opener.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(() => opener.activeFocus)
            if (how)
                how(dialog)
            else
                dialog.open()
            tryVerify(() => dialog.opened, 5000)
            tryVerify(() => heldBy(dialog), 5000, focusText())
        }

        function test_eachDialogHoldsTheKeysAndGivesThemBack_data() {
            return [
                { tag: "question", component: confirmComponent },
                { tag: "own set", component: ownSetComponent, how: d => d.openFor(null) },
                { tag: "route check", component: probeComponent },
                { tag: "gateway question", component: gatewayComponent },
                { tag: "typed path", component: pathComponent },
                { tag: "server script", component: sheetComponent },
                { tag: "wizard chooser", component: wizardComponent, how: d => d.begin("") },
                { tag: "wizard exit", component: wizardComponent, how: d => d.begin("exit") }
            ]
        }
        function test_eachDialogHoldsTheKeysAndGivesThemBack(data) {
            const dialog = createTemporaryObject(data.component, root)
            openFromTheOpener(dialog, data.how)
            // Taken to the page behind (as a menu hands the focus back to its
            // button when it closes): straight back.
            behind.forceActiveFocus(Qt.TabFocusReason)
            verify(heldBy(dialog), "the focus stayed behind: " + focusText())
            verify(!behind.activeFocus)
            const seen = []
            for (let i = 0; i < 20; ++i) {
                keyClick(Qt.Key_Tab)
                verify(heldBy(dialog), "Tab " + i + " left the dialog for " + focusText())
                seen.push(root.Window.window.activeFocusItem)
            }
            verify(seen.indexOf(seen[0], 1) > 0, "Tab never came round")
            for (let i = 0; i < 20; ++i) {
                keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
                verify(heldBy(dialog), "Shift+Tab " + i + " left the dialog for " + focusText())
            }
            for (const key of [Qt.Key_Down, Qt.Key_Up, Qt.Key_Left, Qt.Key_Right]) {
                keyClick(key)
                verify(heldBy(dialog), "an arrow left the dialog for " + focusText())
            }
            compare(root.behindPresses, 0)
            dialog.close()
            tryVerify(() => !dialog.visible, 5000)
            tryVerify(() => opener.activeFocus, 5000, "the focus back on the opener: " + focusText())
        }

        // A question over a dialog keeps the keys until it is answered; the
        // dialog under it takes them back, then gives them to the opener.
        function test_aQuestionOverADialogHoldsTheKeysFirst() {
            const outer = createTemporaryObject(outerComponent, root)
            const question = createTemporaryObject(confirmComponent, root)
            openFromTheOpener(outer)
            keyClick(Qt.Key_Tab)
            const inside = root.Window.window.activeFocusItem
            compare(inside.objectName, "outerButton")
            question.open()
            tryVerify(() => question.opened)
            tryVerify(() => heldBy(question), 5000, focusText())
            inside.forceActiveFocus(Qt.TabFocusReason)
            verify(heldBy(question), "the dialog under the question took the focus: " + focusText())
            behind.forceActiveFocus(Qt.TabFocusReason)
            verify(heldBy(question), "the page took the focus: " + focusText())
            for (let i = 0; i < 6; ++i) {
                keyClick(Qt.Key_Tab)
                verify(heldBy(question), "Tab " + i + " left the question for " + focusText())
            }
            keyClick(Qt.Key_Escape)
            tryVerify(() => !question.visible)
            tryVerify(() => inside.activeFocus, 5000, "the focus back in the dialog: " + focusText())
            outer.close()
            tryVerify(() => !outer.visible)
            tryVerify(() => opener.activeFocus, 5000, "the focus back on the opener: " + focusText())
        }

        // The item the focus had before is gone by the time the dialog
        // closes (a menu's entry): the focus goes where the page last asked
        // for it.
        function test_theFocusGoesWhereThePageAskedWhenTheOldItemIsGone() {
            const dialog = createTemporaryObject(confirmComponent, root)
            opener.forceActiveFocus(Qt.TabFocusReason)
            opener.visible = false
            dialog.open()
            tryVerify(() => dialog.opened)
            behind.forceActiveFocus(Qt.TabFocusReason)
            verify(heldBy(dialog), focusText())
            dialog.close()
            tryVerify(() => !dialog.visible)
            opener.visible = true
            tryVerify(() => behind.activeFocus, 5000, focusText())
        }
    }
}
