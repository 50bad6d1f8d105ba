import QtQuick
import QtTest
import Pelorin

TestCase {
    name: "Theme"

    function cleanup() {
        ThemeWatcher.setMode("auto")
    }

    function test_schemesSwitchWhileRunning() {
        ThemeWatcher.setMode("light")
        compare(Theme.window, Qt.color("#FCFCFC"))
        compare(Theme.accent, Qt.color("#007AFF"))
        compare(Theme.toneColor("progress"), Qt.color("#FF9500"))
        ThemeWatcher.setMode("dark")
        compare(Theme.window, Qt.color("#272727"))
        compare(Theme.accent, Qt.color("#0A84FF"))
        compare(Theme.toneColor("progress"), Qt.color("#FF9F0A"))
        compare(Theme.radiusField, 8)
        compare(Theme.fontBody, 13)
        compare(Theme.internalFrom, Qt.color("#4080F5"))
    }

    function test_tones_data() {
        return [
            { tag: "idle light", mode: "light", tone: "idle", color: "#6B6B72" },
            { tag: "empty dark", mode: "dark", tone: "", color: "#A3A3AB" },
            { tag: "unknown", mode: "light", tone: "strange", color: "#6B6B72" },
            { tag: "undefined", mode: "light", tone: undefined, color: "#6B6B72" },
            { tag: "good", mode: "light", tone: "good", color: "#34C759" },
            { tag: "failure dark", mode: "dark", tone: "failure", color: "#FF453A" },
        ]
    }

    function test_tones(data) {
        ThemeWatcher.setMode(data.mode)
        compare(Theme.toneColor(data.tone), Qt.color(data.color))
    }

    function test_noticeColorAndAlpha() {
        ThemeWatcher.setMode("light")
        compare(Theme.noticeColor("info"), Theme.green)
        compare(Theme.noticeColor(""), Theme.green)
        compare(Theme.noticeColor("error"), Theme.red)
        for (const mode of ["light", "dark"]) {
            ThemeWatcher.setMode(mode)
            const shadow = Theme.withAlpha(Theme.shadow, 0.35)
            compare(shadow.a.toFixed(2), "0.35")
            compare(shadow.r, 0)
            compare(Theme.blue, Theme.accent)
        }
        const red = Theme.withAlpha("#FF3B30", 0.12)
        compare(Math.round(red.r * 255), 255)
        compare(Math.round(red.g * 255), 59)
        compare(Math.round(red.b * 255), 48)
        compare(red.a.toFixed(2), "0.12")
    }
}
