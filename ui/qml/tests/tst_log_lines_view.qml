import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "qrc:/Pelorin/panes/logs/logFormat.js" as Fmt

Item {
    id: root
    width: 600
    height: 400

    Component {
        id: viewComponent
        LogLinesView { width: 500; height: 200 }
    }

    Component {
        id: editComponent
        TextEdit {
            id: edit
            width: 300
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            property alias helper: helper
            LogDocument { id: helper; document: edit.textDocument }
        }
    }

    // The document helper on its own: edits at both ends, clamped and empty
    // edits, and the height above a position.
    TestCase {
        name: "LogDocument"
        when: windowShown

        function make(html) {
            const edit = createTemporaryObject(editComponent, root)
            edit.text = html
            return edit
        }
        function textOf(edit) { return edit.getText(0, edit.length) }

        function test_edits_data() {
            const para = "<div style=\"white-space: pre-wrap;\">a  1<br>b  2</div><div style=\"white-space: pre-wrap;\">c</div>"
            return [
                { tag: "cut one line", html: para, edit: h => h.removeFirst(5), text: "b  2\u2029c" },
                { tag: "cut across a paragraph", html: para, edit: h => h.removeFirst(10), text: "c" },
                { tag: "cut past the end keeps an empty document", html: para, edit: h => h.removeFirst(100), text: "" },
                { tag: "cut of nothing", html: para, edit: h => h.removeFirst(0), text: "a  1\u2028b  2\u2029c" },
                { tag: "negative cut", html: para, edit: h => h.removeFirst(-3), text: "a  1\u2028b  2\u2029c" },
                { tag: "line breaks continue the last paragraph", html: para,
                  edit: h => h.append("<span style=\"white-space: pre-wrap;\"><br>d  4</span>", ""),
                  text: "a  1\u2028b  2\u2029c\u2028d  4" },
                { tag: "paragraphs start a new one", html: para,
                  edit: h => h.append("", "<div style=\"white-space: pre-wrap;\">e<br>f</div>"),
                  text: "a  1\u2028b  2\u2029c\u2029e\u2028f" },
                { tag: "both at once", html: para,
                  edit: h => h.append("<span style=\"white-space: pre-wrap;\"><br>d</span>",
                                      "<div style=\"white-space: pre-wrap;\">e</div>"),
                  text: "a  1\u2028b  2\u2029c\u2028d\u2029e" },
                { tag: "paragraphs into an empty document", html: "",
                  edit: h => h.append("", "<div style=\"white-space: pre-wrap;\">e</div>"), text: "e" },
                { tag: "nothing to append", html: para, edit: h => h.append("", ""),
                  text: "a  1\u2028b  2\u2029c" },
            ]
        }
        function test_edits(data) {
            const edit = make(data.html)
            data.edit(edit.helper)
            compare(textOf(edit), data.text)
            compare(edit.helper.keepsUndoHistory(), false)
            compare(edit.canUndo, false)
        }

        function test_heightAbove() {
            const words = " слово".repeat(40)
            const edit = make("<div>1" + words + "<br>2<br>3" + words + "</div><div>4</div><div>5</div>")
            const text = textOf(edit)
            const starts = [0]
            for (let i = 0; i < text.length; ++i)
                if (text[i] === "\u2028" || text[i] === "\u2029")
                    starts.push(i + 1)
            compare(starts.length, 5)
            const top = edit.positionToRectangle(0).y
            for (const pos of starts)
                compare(edit.helper.heightAbove(pos), edit.positionToRectangle(pos).y - top, "at " + pos)
            verify(edit.helper.heightAbove(starts[1]) > 2 * edit.positionToRectangle(starts[4]).height)
            // Inside a wrapped line: the top of its visual line.
            const inside = starts[2] + 60
            compare(edit.helper.heightAbove(inside), edit.positionToRectangle(inside).y - top)
            for (const outside of [-1, 0, edit.length + 1, 100000])
                compare(edit.helper.heightAbove(outside), 0, "at " + outside)
        }

        function test_withoutDocumentDoesNothing() {
            const helper = Qt.createQmlObject("import Pelorin; LogDocument {}", root)
            helper.removeFirst(3)
            helper.append("<br>x", "<div>y</div>")
            compare(helper.heightAbove(1), 0)
            compare(helper.keepsUndoHistory(), false)
            helper.destroy()
        }
    }

    TestCase {
        name: "LogLinesView"
        when: windowShown

        function cleanup() { ThemeWatcher.setMode("auto") }

        // Lines first..first+n-1, one a second, some with markup and control characters.
        function window(first, n) {
            const out = []
            for (let i = first; i < first + n; ++i) {
                const text = i % 5 === 0 ? "<b>жирный?</b> & \u0007звонок\r\n" + i
                           : i % 7 === 0 ? "" : "строка " + i + "  с  пробелами "
                out.push(Fmt.lineItem({ time: i % 11 === 0 ? undefined : 1767000000 + i, text: text }))
            }
            return out
        }
        function expectedText(items) {
            return items.map(it => Fmt.docText(it.ts, it.line)).join("\n")
        }

        function test_emptyListOnEmptyViewChangesNothing() {
            const view = createTemporaryObject(viewComponent, root)
            view.setLines([])
            compare(view.rebuilds, 0)
            view.clear()
            compare(view.rebuilds, 0)
        }

        function test_firstListRebuildsAndTheSameListEditsNothing() {
            const view = createTemporaryObject(viewComponent, root)
            const items = window(0, 30)
            view.setLines(items)
            compare(view.rebuilds, 1)
            compare(view.count, 30)
            compare(view.plainText(), expectedText(items))
            const length = view.textArea.length
            view.setLines(window(0, 30))
            compare(view.rebuilds, 1)
            compare(view.textArea.length, length)
        }

        function test_slideKeepsTheDocumentAndTheSelection() {
            const view = createTemporaryObject(viewComponent, root, { follow: false })
            view.setLines(window(0, 40))
            // Select the text of line 10.
            const lineTen = Fmt.docText(window(10, 1)[0].ts, window(10, 1)[0].line)
            const start = view.plainText().indexOf(lineTen)
            view.textArea.select(start, start + lineTen.length)
            compare(view.textArea.selectedText, lineTen)
            view.setLines(window(3, 40))
            compare(view.rebuilds, 1)
            compare(view.fallbacks, 0)
            compare(view.count, 40)
            compare(view.textArea.length, view._total + view.count - 1)
            compare(view.plainText(), expectedText(window(3, 40)))
            compare(view.textArea.selectedText, lineTen)
        }

        function test_appendAddsOneParagraph() {
            const view = createTemporaryObject(viewComponent, root)
            view.setLines(window(0, 5))
            view.setLines(window(0, 6))
            compare(view.count, 6)
            compare(view.rebuilds, 1)
            compare(view.plainText(), expectedText(window(0, 6)))
        }

        // Polls in a row that slide, grow, and do both at once keep the
        // document, the keys and the lengths in step with the window.
        function test_slidesInARowKeepKeysAndText() {
            const view = createTemporaryObject(viewComponent, root)
            const steps = [[0, 40], [3, 40], [3, 42], [4, 46], [20, 30], [20, 31], [25, 26]]
            for (const [first, n] of steps) {
                const items = window(first, n)
                view.setLines(items)
                compare(view.rebuilds, 1, "window " + first)
                compare(view.fallbacks, 0)
                compare(view.count, n)
                compare(view.lineKeys(), items.map(Fmt.lineKey))
                compare(view._lens, items.map(it => Fmt.docText(it.ts, it.line).length))
                compare(view.plainText(), expectedText(items))
            }
        }

        // Lines share paragraphs of up to linesPerParagraph lines; slides and
        // growth in a row fill the last paragraph, open new ones and cut the
        // first one part-way or whole, and the document keeps reading as the
        // window, line for line.
        function test_linesSharingParagraphs_data() {
            return [1, 2, 3, 7].map(n => ({ tag: n + " per paragraph", perParagraph: n }))
        }
        function test_linesSharingParagraphs(data) {
            const view = createTemporaryObject(viewComponent, root, { linesPerParagraph: data.perParagraph })
            const steps = [[0, 10], [1, 10], [1, 12], [4, 12], [4, 13], [9, 14], [15, 9], [15, 10], [16, 16]]
            for (const [first, n] of steps) {
                const items = window(first, n)
                view.setLines(items)
                const at = "window " + first + "+" + n
                compare(view.rebuilds, 1, at)
                compare(view.fallbacks, 0, at)
                compare(view.count, n, at)
                compare(view._lens, items.map(it => Fmt.docText(it.ts, it.line).length), at)
                compare(view.textArea.length, view._total + view.count - 1, at)
                compare(view.plainText(), expectedText(items), at)
                const paragraphs = view.textArea.getText(0, view.textArea.length).split("\u2029")
                for (const p of paragraphs)
                    verify(p.split("\u2028").length <= data.perParagraph, at + ": " + JSON.stringify(p))
            }
        }

        // Copying a selection gives one text line per log line, also where
        // the lines share a paragraph.
        function test_copyGivesOneLinePerLogLine() {
            const view = createTemporaryObject(viewComponent, root, { linesPerParagraph: 4 })
            const items = window(1, 12)
            view.setLines(items)
            const texts = items.map(it => Fmt.docText(it.ts, it.line))
            const lineStart = i => texts.slice(0, i).reduce((sum, t) => sum + t.length + 1, 0)
            for (const [from, to] of [[1, 3], [2, 7], [0, 11]]) {
                view.textArea.select(lineStart(from), lineStart(to) + texts[to].length)
                view.textArea.copy()
                compare(Clipboard.text, texts.slice(from, to + 1).join("\n"), from + ".." + to)
            }
        }

        // With follow off the place moves up by exactly the height of the
        // lines cut from the top, long lines that wrap included.
        function test_cutHeightMatchesTheLayout_data() {
            return [
                { tag: "within the first paragraph", perParagraph: 8, cut: 3 },
                { tag: "across paragraphs", perParagraph: 4, cut: 6 },
                { tag: "one line per paragraph", perParagraph: 1, cut: 5 },
            ]
        }
        function test_cutHeightMatchesTheLayout(data) {
            const view = createTemporaryObject(viewComponent, root,
                                               { follow: false, linesPerParagraph: data.perParagraph, height: 100 })
            const items = []
            for (let i = 0; i < 60; ++i) {
                const extra = i % 3 === 0 ? " слово".repeat(30) : ""
                items.push(Fmt.lineItem({ time: 1767000000 + i, text: "строка " + i + extra }))
            }
            view.setLines(items.slice(0, 40))
            const texts = items.slice(0, 40).map(it => Fmt.docText(it.ts, it.line))
            const cutChars = texts.slice(0, data.cut).reduce((sum, t) => sum + t.length + 1, 0)
            const height = view.textArea.positionToRectangle(cutChars).y - view.textArea.positionToRectangle(0).y
            verify(height > data.cut * 10)
            waitForRendering(view)
            view.flickable.contentY = 400
            view.setLines(items.slice(data.cut, 40 + data.cut))
            compare(view.rebuilds, 1)
            tryVerify(() => Math.abs(view.flickable.contentY - (400 - height)) < 0.5, 1000,
                      "contentY " + view.flickable.contentY + ", expected " + (400 - height))
        }

        // The view's own edits are never undone: the document keeps no history
        // of the lines it dropped.
        function test_noUndoHistory() {
            const view = createTemporaryObject(viewComponent, root)
            view.setLines(window(0, 20))
            view.setLines(window(5, 20))
            view.setLines(window(6, 22))
            compare(view.textArea.canUndo, false)
        }

        function test_rebuildCases_data() {
            return [
                { tag: "nothing in common", next: () => window(100, 5), count: 5 },
                { tag: "emptied", next: () => [], count: 0 },
            ]
        }
        function test_rebuildCases(data) {
            const view = createTemporaryObject(viewComponent, root)
            view.setLines(window(0, 5))
            view.setLines(data.next())
            compare(view.rebuilds, 2)
            compare(view.count, data.count)
            compare(view.plainText(), expectedText(data.next()))
        }

        function test_blankLineCountsAsOneCharacter() {
            const view = createTemporaryObject(viewComponent, root)
            view.setLines([{ ts: -1, line: "" }])
            compare(view.textArea.length, 1)
            compare(view.plainText(), " ")
            view.setLines([{ ts: -1, line: "" }, { ts: -1, line: "x" }])
            compare(view.plainText(), " \nx")
            compare(view.fallbacks, 0)
        }

        function test_schemeSwitchRebuildsOnce() {
            const view = createTemporaryObject(viewComponent, root)
            ThemeWatcher.setMode("light")
            view.setLines(window(0, 5))
            compare(view.rebuilds, 1)
            ThemeWatcher.setMode("dark")
            compare(view.rebuilds, 2)
            ThemeWatcher.setMode("light")
            compare(view.rebuilds, 3)
            compare(view.plainText(), expectedText(window(0, 5)))
        }

        function test_tenThousandLinesSlideWithoutRebuild() {
            const view = createTemporaryObject(viewComponent, root)
            view.setLines(window(0, 10000))
            compare(view.count, 10000)
            view.setLines(window(3, 10000))
            compare(view.rebuilds, 1)
            compare(view.fallbacks, 0)
            compare(view.textArea.length, view._total + view.count - 1)
            compare(view.plainText().split("\n").slice(-3), expectedText(window(10000, 3)).split("\n"))
        }

        // A window that slid by 3 lines while one kept line changed shows the
        // change, wherever in the window it is.
        function test_changedKeptLineShows_data() {
            return [2, 1111, 4000, 5000, 9000, 9996].map(i => ({ tag: "line " + i, index: i }))
        }
        function test_changedKeptLineShows(data) {
            const view = createTemporaryObject(viewComponent, root)
            view.setLines(window(0, 10000))
            const next = window(3, 10000)
            next[data.index] = { ts: next[data.index].ts, line: "переписанная строка" }
            view.setLines(next)
            compare(view.count, 10000)
            compare(view.fallbacks, 0)
            compare(view.plainText().split("\n")[data.index], Fmt.docText(next[data.index].ts, "переписанная строка"))
            compare(view.plainText(), expectedText(next))
            compare(view.lineKeys(), next.map(Fmt.lineKey))
        }

        function test_followScrollsToTheEndAndOffKeepsThePlace() {
            const view = createTemporaryObject(viewComponent, root)
            view.setLines(window(0, 200))
            tryVerify(() => view.flickable.contentY > 0 && Math.abs(view.flickable.contentY
                - (view.flickable.contentHeight - view.flickable.height)) < 1)
            view.follow = false
            view.flickable.contentY = 600
            view.setLines(window(10, 200))
            // Ten lines left the top: the reader's place moves up by their height.
            tryVerify(() => view.flickable.contentY < 600)
            verify(view.flickable.contentY >= 0)
            const place = view.flickable.contentY
            view.follow = true
            tryVerify(() => view.flickable.contentY > place)
        }
    }
    // The figures of a 3-line slide of a 10,000-line log beside appending the
    // same 3 paragraphs to a bare TextEdit holding that document. Each run of
    // a benchmark function moves its document on by 3 lines; the view must
    // never rebuild or fall back on the way.
    Component {
        id: bareComponent
        TextEdit {
            width: 476
            readOnly: true
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
        }
    }

    TestCase {
        id: bench
        name: "LogLinesViewBench"
        when: windowShown

        readonly property int size: 10000
        property var lines: []
        property int first: 0
        property var view: null
        property var bare: null
        property int bareNext: 0

        function line(i) {
            return Fmt.lineItem({ time: 1767000000 + i, text: i % 9 === 0 ? "WARNING: повтор " + i
                                 : "Пелорин: маршрут 10.0." + (i % 256) + ".0/24 добавлен (" + i + ")" })
        }
        function colors() {
            return { tertiary: "#888888", accent: "#2266dd", red: "#dd2222", orange: "#dd8800",
                     text: "#222222" }
        }

        function initTestCase() {
            for (let i = 0; i < size; ++i)
                lines.push(line(i))
            view = createTemporaryObject(viewComponent, root, { follow: false })
            view.setLines(lines)
            const c = colors()
            bare = createTemporaryObject(bareComponent, root)
            bare.text = lines.map(it => Fmt.lineHtml(it.ts, it.line, c)).join("")
            bareNext = size
        }

        function benchmark_slideByThreeLines() {
            for (let i = 0; i < 3; ++i)
                lines.push(line(first + size + i))
            first += 3
            view.setLines(lines.slice(first, first + size))
            compare(view.rebuilds, 1)
            compare(view.fallbacks, 0)
        }

        function benchmark_bareAppendOfThreeLines() {
            const c = colors()
            for (let i = 0; i < 3; ++i) {
                const it = line(bareNext++)
                bare.append(Fmt.lineHtml(it.ts, it.line, c))
            }
        }

        function cleanupTestCase() {
            compare(view.count, size)
            compare(view.textArea.length, view._total + view.count - 1)
            compare(view.plainText().split("\n")[0], Fmt.docText(lines[first].ts, lines[first].line))
        }
    }
}
