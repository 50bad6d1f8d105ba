import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Pelorin

Item {
    id: root
    width: 600
    height: 400

    ConfirmDialog { id: dialog; title: "Удалить?"; text: "Подключение пропадёт" }
    SignalSpy { id: accepted; target: dialog; signalName: "accepted" }
    SignalSpy { id: rejected; target: dialog; signalName: "rejected" }
    SignalSpy { id: clicked; target: dialog; signalName: "buttonClicked" }

    TestCase {
        name: "ConfirmDialog"
        when: windowShown

        function init() {
            dialog.destructive = false
            dialog.informational = false
            dialog.buttons = null
            dialog.title = "Удалить?"
            accepted.clear()
            rejected.clear()
            clicked.clear()
        }
        function cleanup() {
            dialog.close()
            tryVerify(() => !dialog.visible)
        }

        function openDialog() {
            dialog.open()
            tryVerify(() => dialog.opened)
            const last = dialog._buttons.length - 1
            if (last > 0)
                tryVerify(() => dialog.buttonAt(last).x > dialog.buttonAt(0).x + dialog.buttonAt(0).width)
        }
        function focusedIndex() {
            for (let i = 0; i < dialog._buttons.length; ++i) {
                if (dialog.buttonAt(i).activeFocus)
                    return i
            }
            return -1
        }

        function test_sets_data() {
            const three = [{ text: "Отмена", role: "cancel" }, { text: "Не сохранять", role: "reject" },
                           { text: "Сохранить", role: "accept" }]
            return [
                { tag: "ordinary", set: null, destructive: false, informational: false,
                  kinds: ["secondary", "primary"], focus: 1, key: Qt.Key_Return, accepted: 1, role: "accept", index: 1 },
                { tag: "destructive", set: null, destructive: true, informational: false,
                  kinds: ["secondary", "danger"], focus: 0, key: Qt.Key_Return, accepted: 0, role: "cancel", index: 0 },
                { tag: "informational", set: null, destructive: false, informational: true,
                  kinds: ["secondary"], focus: 0, key: Qt.Key_Enter, accepted: 0, role: "cancel", index: 0 },
                { tag: "custom set focuses its last", set: three, destructive: false, informational: false,
                  kinds: ["secondary", "secondary", "primary"], focus: 2, key: Qt.Key_Space, accepted: 1, role: "accept", index: 2 },
                { tag: "custom set, destructive", set: three, destructive: true, informational: false,
                  kinds: ["secondary", "secondary", "primary"], focus: 0, key: Qt.Key_Return, accepted: 0, role: "cancel", index: 0 },
            ]
        }
        function test_sets(data) {
            dialog.buttons = data.set
            dialog.destructive = data.destructive
            dialog.informational = data.informational
            openDialog()
            compare(dialog._buttons.map((b, i) => dialog.buttonAt(i).kind), data.kinds)
            tryVerify(() => focusedIndex() === data.focus)
            verify(dialog.buttonAt(data.focus).visualFocus)
            keyClick(data.key)
            tryVerify(() => !dialog.visible)
            compare(accepted.count, data.accepted)
            compare(rejected.count, 1 - data.accepted)
            compare(clicked.count, 1)
            compare(clicked.signalArguments[0][0], data.role)
            compare(clicked.signalArguments[0][1], data.index)
        }

        // Opened again, the dialog shows the focus ring on its button again,
        // though that button kept the focus from the time before.
        function test_focusRingOnEveryOpening() {
            dialog.buttons = [{ text: "Отмена", role: "cancel" }, { text: "Сохранить", role: "accept" }]
            for (let time = 0; time < 3; ++time) {
                openDialog()
                tryVerify(() => focusedIndex() === 1)
                verify(dialog.buttonAt(1).visualFocus, "opening " + (time + 1))
                keyClick(Qt.Key_Escape)
                tryVerify(() => !dialog.visible)
            }
        }

        function test_rejectRoleOfAThreeButtonSet() {
            dialog.buttons = [{ text: "Отмена", role: "cancel" }, { text: "Не сохранять", role: "reject" },
                              { text: "Сохранить", role: "accept" }]
            openDialog()
            mouseClick(dialog.buttonAt(1))
            tryVerify(() => !dialog.visible)
            compare(clicked.signalArguments[0][0], "reject")
            compare(clicked.signalArguments[0][1], 1)
            compare(rejected.count, 1)
        }

        function test_emptySetStillRejectsOnEscape() {
            // An empty array is a set of no buttons, not "no set of its own".
            dialog.buttons = []
            openDialog()
            compare(focusedIndex(), -1)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            compare(rejected.count, 1)
            compare(clicked.count, 0)
        }

        // Long button texts, as in the wizard's close question, widen the
        // box: every button lies inside it with the side margins.
        function test_longButtonsStayInside() {
            dialog.destructive = true
            dialog.rejectText = "Продолжить настройку"
            dialog.acceptText = "Закрыть и стереть введённое"
            openDialog()
            waitForItemPolished(dialog.footer)
            for (let i = 0; i < 2; ++i) {
                const button = dialog.buttonAt(i)
                const left = button.mapToItem(dialog.background, 0, 0).x
                verify(left >= 20 - 0.5, "button " + i + " at " + left)
                verify(left + button.width <= dialog.width - 20 + 0.5,
                       "button " + i + " ends at " + (left + button.width) + " of " + dialog.width)
            }
            verify(dialog.width <= root.width - 32)
            dialog.rejectText = "Отмена"
            dialog.acceptText = "OK"
        }

        function test_markupShownAsTyped() {
            dialog.title = "<b>x</b><img src=x>"
            openDialog()
            const title = findChild(dialog.header, "dialogTitle")
            compare(title.textFormat, Text.PlainText)
            compare(title.text, "<b>x</b><img src=x>")
            compare(dialog.contentItem.textFormat, Text.PlainText)
        }
    }
}
