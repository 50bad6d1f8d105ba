import QtQuick
import QtTest
import Pelorin

Item {
    id: root
    width: 400
    height: 400

    LogTextView { id: log; width: 300; height: 120 }
    LogTextView { id: other; y: 200; width: 300; height: 120; lines: ["a"] }

    TestCase {
        name: "LogTextView"
        when: windowShown

        function init() {
            root.forceActiveFocus()
            ThemeWatcher.setMode("light")
            log.follow = true
            log.lines = []
        }
        function cleanupTestCase() { ThemeWatcher.setMode("auto") }

        function flick() { return findChild(log, "logFlick") }

        function test_colours_data() {
            return [
                { tag: "own prefix wins", text: "Pelorin: auth_failed", color: "accent" },
                { tag: "russian prefix in capitals", text: "ПЕЛОРИН: ошибка", color: "accent" },
                { tag: "prefix after a space", text: " pelorin: auth_failed", color: "red" },
                { tag: "error before warning", text: "WARNING: some Error", color: "red" },
                { tag: "russian error", text: "Ошибка связи", color: "red" },
                { tag: "other russian form", text: "ошибки нет", color: "text" },
                { tag: "warning", text: "Предупреждение", color: "orange" },
                { tag: "plain", text: "подключено", color: "text" },
            ]
        }
        function test_colours(data) {
            compare(log.colorFor(data.text), Theme[data.color])
        }

        function test_markup() {
            const t = new Date(2026, 0, 2, 3, 4, 5).getTime() / 1000
            log.lines = ["a<b>&", { text: "x\ny", time: t }, { text: "z", time: "" }, {}]
            const tertiary = Qt.color(Theme.textTertiary).toString()
            const text = Qt.color(Theme.text).toString()
            compare(log.html,
                    "<font color=\"" + text + "\">a&lt;b&gt;&amp;</font><br>"
                    + "<font color=\"" + tertiary + "\">2026-01-02 03:04:05</font> <font color=\"" + text + "\">x<br>y</font><br>"
                    + "<font color=\"" + text + "\">z</font><br>"
                    + "<font color=\"" + text + "\"></font>")
            compare(log.count, 4)
            compare(log.formatTime(null), "")
        }

        function test_emptyText() {
            verify(findChild(log, "logEmpty").visible)
            compare(findChild(log, "logEmpty").text, "Записей нет")
            log.lines = null
            compare(log.count, 0)
            compare(log.html, "")
            log.lines = ["x"]
            verify(!findChild(log, "logEmpty").visible)
        }

        function test_followsTheTailOnlyAtTheBottom() {
            const many = []
            for (let i = 0; i < 40; ++i)
                many.push("строка " + i)
            log.lines = many
            tryVerify(() => flick().contentY > 0 && flick().contentY === flick().contentHeight - flick().height)
            verify(flick().activeFocusOnTab)
            verify(!findChild(other, "logFlick").activeFocusOnTab)
            flick().contentY = 0
            log.lines = many.concat(["ещё"])
            wait(50)
            compare(flick().contentY, 0)
            log.follow = false
            flick().contentY = flick().contentHeight - flick().height
            const bottom = flick().contentY
            log.lines = many.concat(["ещё", "и ещё", "и ещё раз"])
            wait(50)
            compare(flick().contentY, bottom)
        }

        function test_keysAndFocusBorder() {
            const many = []
            for (let i = 0; i < 40; ++i)
                many.push("строка " + i)
            log.lines = many
            wait(50)
            flick().forceActiveFocus(Qt.TabFocusReason)
            compare(log.border.width, 2)
            compare(log.border.color, Theme.accent)
            keyClick(Qt.Key_Home)
            compare(flick().contentY, 0)
            keyClick(Qt.Key_PageDown)
            compare(flick().contentY, flick().height - 40)
            keyClick(Qt.Key_End)
            compare(flick().contentY, flick().contentHeight - flick().height)
        }
    }
}
