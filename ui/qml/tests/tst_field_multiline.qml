import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtTest
import Pelorin

Item {
    id: root
    width: 500
    height: 700

    Component {
        id: fieldComponent
        // In a column, as on a form, so the frame takes its preferred height.
        ColumnLayout {
            property alias field: field
            width: 360
            FieldMultiline { id: field }
        }
    }

    TestCase {
        name: "FieldMultiline"
        when: windowShown

        function make(props) {
            const holder = createTemporaryObject(fieldComponent, root)
            for (const k in props)
                holder.field[k] = props[k]
            return holder.field
        }
        function frameOf(field) {
            return findChild(field, "scroll").parent
        }
        // A text of n short lines.
        function lines(n) {
            const all = []
            for (let i = 0; i < n; ++i)
                all.push("10.20.0." + i)
            return all.join("\n")
        }

        function test_frameHeight_data() {
            return [
                { tag: "short text, no limit", minHeight: 84, maxHeight: 0, lines: 1, rule: "min" },
                { tag: "long text, no limit", minHeight: 84, maxHeight: 0, lines: 20, rule: "text" },
                { tag: "long text, limit", minHeight: 84, maxHeight: 150, lines: 20, rule: "max" },
                { tag: "short text, limit above", minHeight: 84, maxHeight: 150, lines: 1, rule: "min" },
                { tag: "limit below the least", minHeight: 84, maxHeight: 60, lines: 1, rule: "max" },
                { tag: "limit below the least, long text", minHeight: 84, maxHeight: 60, lines: 20, rule: "max" },
            ]
        }
        function test_frameHeight(data) {
            const field = make({ minHeight: data.minHeight, maxHeight: data.maxHeight, text: lines(data.lines) })
            const frame = frameOf(field)
            const h = field.inputItem.implicitHeight
            const wanted = data.rule === "min" ? data.minHeight : data.rule === "max" ? data.maxHeight : h + 2
            if (data.rule === "text")
                verify(h + 2 > data.minHeight, "the text is taller than the least height")
            tryCompare(frame, "height", wanted)
        }

        function test_fill_data() {
            return [
                { tag: "light", mode: "light", alpha: 0.9 },
                { tag: "dark", mode: "dark", alpha: 0.6 },
            ]
        }
        function test_fill(data) {
            ThemeWatcher.setMode(data.mode)
            const field = make({})
            const color = frameOf(field).color
            const fill = [color.r, color.g, color.b, color.a]
            const base = Theme.field
            const expected = [base.r, base.g, base.b, data.alpha]
            ThemeWatcher.setMode("auto")
            for (let i = 0; i < 4; ++i)
                fuzzyCompare(fill[i], expected[i], 0.01)
        }

        function test_fillFollowsTheScheme() {
            ThemeWatcher.setMode("light")
            const field = make({})
            const frame = frameOf(field)
            fuzzyCompare(frame.color.a, 0.9, 0.01)
            ThemeWatcher.setMode("dark")
            fuzzyCompare(frame.color.a, 0.6, 0.01)
            ThemeWatcher.setMode("auto")
        }
    }
}
