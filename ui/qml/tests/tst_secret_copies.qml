import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "qrc:/Pelorin/panes/sync"

// Secrets shown in clear leave the window only as secrets: copied and cut by
// key through the clipboard's secret path (marked, cleared after a time),
// and never into the X11 primary selection when selected with the mouse.
// The selection cases need a platform that has one (CTest runs this file a
// second time on an X server of its own).
Item {
    id: root
    width: 900
    height: 700

    Component {
        id: passwordComponent
        FieldPassword { x: 20; y: 20; width: 400; label: "Пароль" }
    }
    Component {
        id: keyComponent
        FieldText { x: 20; y: 20; width: 400; label: "Ключ"; mono: true; secretCopy: true }
    }
    Component {
        id: plainComponent
        FieldText { x: 20; y: 20; width: 400; label: "Имя" }
    }
    Component {
        id: recoveryComponent
        SyncRecoveryDialog {}
    }

    TestCase {
        name: "SecretCopies"
        when: windowShown

        function init() {
            Clipboard.setText("раньше")
        }
        function cleanupTestCase() {
            Clipboard.setText("")
        }

        function field(component, text) {
            const f = createTemporaryObject(component, root)
            f.text = text
            waitForRendering(f)
            f.inputItem.forceActiveFocus()
            return f
        }

        function test_revealedPasswordCopiesAndCutsAsASecret() {
            const f = field(passwordComponent, "pa55-word")
            // Hidden behind bullets, nothing is copied.
            keySequence(StandardKey.SelectAll)
            keySequence(StandardKey.Copy)
            compare(Clipboard.text, "раньше")
            verify(!Clipboard.holdsSecret())

            f.revealed = true
            f.inputItem.forceActiveFocus()
            keySequence(StandardKey.SelectAll)
            keySequence(StandardKey.Copy)
            compare(Clipboard.text, "pa55-word")
            verify(Clipboard.holdsSecret())
            compare(f.text, "pa55-word")

            Clipboard.setText("раньше")
            keySequence(StandardKey.SelectAll)
            keySequence(StandardKey.Cut)
            compare(Clipboard.text, "pa55-word")
            verify(Clipboard.holdsSecret())
            compare(f.text, "")
        }

        function test_recoveryCodeCopiesAsASecret() {
            const dialog = createTemporaryObject(recoveryComponent, root, { code: "ABCDEFGHJKMNPQRSTVWXYZ0123" })
            dialog.open()
            tryVerify(() => dialog.opened)
            const code = findChild(dialog.contentItem, "recoveryCode")
            code.forceActiveFocus()
            code.selectAll()
            keySequence(StandardKey.Copy)
            verify(Clipboard.holdsSecret())
            compare(Clipboard.text, code.selectedText)
            dialog.close()
        }

        // Drags the mouse across a text field's input, as a user selects.
        function dragAcross(input) {
            mousePress(input, 4, input.height / 2)
            mouseMove(input, input.width / 2, input.height / 2)
            mouseMove(input, input.width - 4, input.height / 2)
            mouseRelease(input, input.width - 4, input.height / 2)
        }

        function test_mouseSelectionsOfSecretsStayOutOfThePrimarySelection_data() {
            return [
                { tag: "plain field", component: plainComponent, secret: false },
                { tag: "revealed password", component: passwordComponent, secret: true },
                { tag: "key", component: keyComponent, secret: true },
            ]
        }
        function test_mouseSelectionsOfSecretsStayOutOfThePrimarySelection(data) {
            if (!AppHarness.selectionSupported())
                skip("no primary selection on the platform " + AppHarness.platform())
            const f = field(data.component, "wg-secret-key-value")
            if (data.component === passwordComponent)
                f.revealed = true
            dragAcross(f.inputItem)
            tryVerify(() => f.inputItem.selectedText !== "")
            const selected = f.inputItem.selectedText
            if (!data.secret) {
                // The platform puts a mouse selection there: the check below means something.
                tryVerify(() => AppHarness.primarySelection() === selected, 5000, AppHarness.primarySelection())
                return
            }
            wait(50)
            verify(AppHarness.primarySelection() !== selected, AppHarness.primarySelection())
            verify(AppHarness.primarySelection().indexOf("secret") < 0)
        }

        function test_recoveryCodeSelectionStaysOutOfThePrimarySelection() {
            if (!AppHarness.selectionSupported())
                skip("no primary selection on the platform " + AppHarness.platform())
            const dialog = createTemporaryObject(recoveryComponent, root, { code: "ABCDEFGHJKMNPQRSTVWXYZ0123" })
            dialog.open()
            tryVerify(() => dialog.opened)
            const code = findChild(dialog.contentItem, "recoveryCode")
            waitForRendering(code)
            mousePress(code, 2, 4)
            mouseMove(code, code.width / 2, code.height / 2)
            mouseMove(code, code.width - 2, code.height - 4)
            mouseRelease(code, code.width - 2, code.height - 4)
            tryVerify(() => code.selectedText !== "")
            wait(50)
            verify(AppHarness.primarySelection() !== code.selectedText)
            dialog.close()
        }
    }
}
