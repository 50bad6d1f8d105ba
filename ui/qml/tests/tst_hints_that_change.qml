import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Pelorin

// Controls whose hint says what a click just did or does next: clicked
// before the hint's delay ran out, the hint that then shows is the new one.
Item {
    id: root
    width: 600
    height: 300

    SharedToolTip {}
    CopyButton { id: copy; x: 20; y: 20; copyText: "ssh-ed25519 AAAA" }
    FieldPassword { id: password; x: 20; y: 80; width: 300; text: "секрет" }

    TestCase {
        name: "HintsThatChange"
        when: windowShown

        function test_theHintShownAfterAClickIsTheNewOne_data() {
            return [
                { tag: "password eye", control: () => findChild(password, "eye"),
                  before: "Показать пароль", after: "Скрыть пароль" },
                { tag: "a copy", control: () => copy, before: "Скопировать", after: "Скопировано" },
            ]
        }
        function test_theHintShownAfterAClickIsTheNewOne(data) {
            const control = data.control()
            const tip = control.ToolTip.toolTip
            compare(control.ToolTip.text, data.before)
            mouseMove(control, control.width / 2, control.height / 2)
            mouseClick(control)
            compare(control.ToolTip.text, data.after)
            tryVerify(() => tip.visible && tip.parent === control, 5000)
            compare(tip.text, data.after)
            mouseMove(root, root.width - 1, root.height - 1)
            tryVerify(() => !tip.visible, 5000)
        }
    }
}
