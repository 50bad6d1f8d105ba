import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "../panes/sync"
import "../panes/sync/syncFormat.js" as SyncFormat

Item {
    id: root
    width: 600
    height: 500

    readonly property string code56: "ABCD2345EFGH6789JKMN0123PQRS4567TVWX89YZ0123ABCD4567EFGH"

    AppButton { id: outside; text: "x" }
    SyncRecoveryDialog { id: recovery }
    SyncCodeEntryDialog { id: entry }
    SignalSpy { id: submitted; target: entry; signalName: "submitted" }

    TestCase {
        name: "SyncDialogs"
        when: windowShown

        function init() {
            submitted.clear()
        }
        function cleanupTestCase() { AgentHarness.stop() }

        function test_codeForms() {
            compare(SyncFormat.groupCode("ab1-2 cd\n34"), "AB12-CD34")
            compare(SyncFormat.groupCode(undefined), "")
            compare(SyncFormat.codeLines(root.code56, 7).split("\n").length, 2)
            compare(SyncFormat.codeLines(root.code56, 7).split("\n")[0].split("-").length, 7)
            compare(SyncFormat.codeLines("", 7), "")
        }

        function test_lookupsAndHold() {
            compare(SyncFormat.conflictFor({ "a1b2": "Изменено на двух компьютерах" }, "A1B2"), "Изменено на двух компьютерах")
            compare(SyncFormat.conflictFor(undefined, "A1B2"), "")
            compare(SyncFormat.conflictFor({ x: "y" }, ""), "")
            compare(SyncFormat.lookOf("needsKey").icon, "lock")
            compare(SyncFormat.lookOf("toString").icon, "info-circle")
            verify(SyncFormat.needsCode("wrongKey"))
            verify(!SyncFormat.needsCode("agreed"))
            SyncFormat.holdCode("CODE")
            compare(SyncFormat.takeCode(), "CODE")
            compare(SyncFormat.takeCode(), "")
            SyncFormat.setHoldMs(100)
            SyncFormat.holdCode("OLD")
            wait(300)
            compare(SyncFormat.takeCode(), "")
            SyncFormat.setHoldMs(300000)
        }

        function test_recoveryCopiesOneLineAndForgets() {
            recovery.code = root.code56
            recovery.open()
            tryVerify(() => recovery.opened)
            verify(recovery.doneButton.activeFocus)
            verify(recovery.doneButton.visualFocus)
            compare(findChild(recovery.contentItem, "recoveryCode").Accessible.name, "Код восстановления")
            mouseClick(recovery.copyButton)
            compare(Clipboard.text, SyncFormat.groupCode(root.code56))
            verify(Clipboard.text.indexOf("\n") < 0)
            verify(recovery.copied)
            compare(recovery.copyButton.text, "Скопировано")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !recovery.visible)
            compare(recovery.code, "")
            verify(!recovery.copied)
        }

        function test_codeEntry() {
            AgentHarness.start({ state: { link: { kind: "ready" } } })
            tryVerify(() => Agent.connected, 5000)
            entry.open()
            tryVerify(() => entry.opened)
            verify(entry.field.inputItem.activeFocus)
            // Blanks only: nothing to submit.
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
            verify(!entry.submitButton.enabled)
            keyClick(Qt.Key_Return)
            compare(submitted.count, 0)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            keyClick(Qt.Key_Return)
            compare(submitted.count, 1)
            compare(submitted.signalArguments[0][0], "ab")
            verify(entry.busy)
            // While checking, Escape does not close it.
            keyClick(Qt.Key_Escape)
            verify(entry.visible)
            entry.finish("<b>Код не принят</b>")
            verify(!entry.busy)
            verify(entry.error.shown)
            compare(findChild(entry.error, "errorText").text, "<b>Код не принят</b>")
            verify(entry.field.inputItem.activeFocus)
            keyClick(Qt.Key_C)
            verify(!entry.error.shown)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !entry.visible)
            entry.open()
            tryVerify(() => entry.opened)
            compare(entry.field.text, "")
            verify(!entry.error.shown)
            entry.close()
            tryVerify(() => !entry.visible)
        }

        // The keyboard alone: Tab goes round the two buttons (the code itself
        // takes no focus), Space copies, Return on "Готово" closes.
        function test_keyboardInTheRecovery() {
            recovery.code = root.code56
            recovery.open()
            tryVerify(() => recovery.opened)
            verify(recovery.doneButton.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(recovery.copyButton.activeFocus)
            keyClick(Qt.Key_Space)
            verify(recovery.copied)
            keyClick(Qt.Key_Tab)
            verify(recovery.doneButton.activeFocus)
            keyClick(Qt.Key_Backtab)
            verify(recovery.copyButton.activeFocus)
            keyClick(Qt.Key_Backtab)
            verify(recovery.doneButton.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => !recovery.visible)
            compare(recovery.code, "")
        }

        function test_tabOrderOfTheCodeEntry() {
            AgentHarness.start({ state: { link: { kind: "ready" } } })
            tryVerify(() => Agent.connected, 5000)
            entry.open()
            tryVerify(() => entry.opened)
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_Tab)
            verify(entry.cancelButton.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(entry.submitButton.activeFocus)
            entry.close()
            tryVerify(() => !entry.visible)
        }
    }
}
