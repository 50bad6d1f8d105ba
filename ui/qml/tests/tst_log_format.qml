import QtQuick
import QtTest
import PelorinTesting
import "qrc:/Pelorin/panes/logs/logFormat.js" as Fmt

Item {
    id: root

    ListModel { id: model }

    // A model wrapper that records every call syncModel makes.
    QtObject {
        id: recorder
        property var calls: []
        readonly property int count: model.count
        function clear() { calls.push("clear"); model.clear() }
        function append(x) { calls.push("append"); model.append(x) }
        function insert(i, x) { calls.push("insert"); model.insert(i, x) }
        function remove(i, n) { calls.push("remove " + i + " " + n); model.remove(i, n) }
    }

    TestCase {
        name: "LogFormat"

        readonly property var colors: ({ tertiary: "#999", accent: "#00f", red: "#f00", orange: "#fa0", text: "#111" })

        function cleanup() { AgentHarness.setLanguage("ru") }

        // Unix seconds of a local moment.
        function local(y, mo, d, h, mi, s) { return new Date(y, mo - 1, d, h, mi, s).getTime() / 1000 }

        function test_counts_data() {
            return [
                { tag: "ru 0", lang: "ru", fn: "entriesCount", n: 0, text: "" },
                { tag: "ru negative", lang: "ru", fn: "entriesCount", n: -3, text: "" },
                { tag: "ru 1", lang: "ru", fn: "entriesCount", n: 1, text: "1 запись" },
                { tag: "ru 21", lang: "ru", fn: "entriesCount", n: 21, text: "21 запись" },
                { tag: "ru 101", lang: "ru", fn: "entriesCount", n: 101, text: "101 запись" },
                { tag: "ru 4", lang: "ru", fn: "entriesCount", n: 4, text: "4 записи" },
                { tag: "ru 22", lang: "ru", fn: "entriesCount", n: 22, text: "22 записи" },
                { tag: "ru 11", lang: "ru", fn: "entriesCount", n: 11, text: "11 записей" },
                { tag: "ru 14", lang: "ru", fn: "entriesCount", n: 14, text: "14 записей" },
                { tag: "ru 111", lang: "ru", fn: "entriesCount", n: 111, text: "111 записей" },
                { tag: "ru 10000", lang: "ru", fn: "entriesCount", n: 10000, text: "10000 записей" },
                { tag: "en 1", lang: "en", fn: "entriesCount", n: 1, text: "1 entry" },
                { tag: "en 21", lang: "en", fn: "entriesCount", n: 21, text: "21 entries" },
                { tag: "lines ru 2", lang: "ru", fn: "linesCount", n: 2, text: "2 строки" },
                { tag: "lines ru 5", lang: "ru", fn: "linesCount", n: 5, text: "5 строк" },
                { tag: "lines en 1", lang: "en", fn: "linesCount", n: 1, text: "1 line" },
                { tag: "lines en 3", lang: "en", fn: "linesCount", n: 3, text: "3 lines" },
                { tag: "lines en 0", lang: "en", fn: "linesCount", n: 0, text: "" },
            ]
        }
        function test_counts(data) {
            verify(AgentHarness.setLanguage(data.lang))
            compare(Fmt[data.fn](data.n), data.text)
        }

        function test_timeTexts() {
            const t = local(2026, 3, 7, 9, 5, 4)
            compare(Fmt.dateTimeText(t), "2026-03-07 09:05:04")
            compare(Fmt.dateTimeText(t + 0.9), "2026-03-07 09:05:04")
            compare(Fmt.dateTimeText(String(t)), "2026-03-07 09:05:04")
            for (const bad of [undefined, null, "", "abc", Infinity])
                compare(Fmt.dateTimeText(bad), "", String(bad))
            const noon = local(2026, 3, 7, 12, 0, 0) * 1000
            compare(Fmt.recordTime(t, noon), "09:05:04")
            compare(Fmt.recordTime(t - 86400, noon).length, 19)
            compare(Fmt.recordTime(t + 86400, noon).length, 19)
            compare(Fmt.recordTime("x", noon), "")
            verify(!Fmt.hasEarlierDay([], noon))
            verify(!Fmt.hasEarlierDay([{ ts: t }, { ts: t + 60 }], noon))
            verify(Fmt.hasEarlierDay([{ ts: t }, { ts: t - 86400 }], noon))
            verify(Fmt.hasEarlierDay([{ ts: t + 86400 }], noon))
            verify(Fmt.hasEarlierDay([{ ts: "x" }], noon))
        }

        function test_lineTone_data() {
            return [
                { tag: "own prefix beats error", text: "Пелорин: error while connecting", tone: "accent" },
                { tag: "english own prefix", text: "Pelorin: started", tone: "accent" },
                { tag: "lower-case prefix", text: "пелорин: started", tone: "text" },
                { tag: "prefix not at the start", text: "  Пелорин: started", tone: "text" },
                { tag: "AUTH_FAILED", text: "peer said AUTH_FAILED", tone: "red" },
                { tag: "Ошибка", text: "Ошибка входа", tone: "red" },
                { tag: "warning and error", text: "warning: then error", tone: "red" },
                { tag: "warning", text: "WARNING: slow", tone: "orange" },
                { tag: "предупреждение", text: "Предупреждение: медленно", tone: "orange" },
                { tag: "plain", text: "tunnel up", tone: "text" },
                { tag: "absent", text: undefined, tone: "text" },
            ]
        }
        function test_lineTone(data) {
            compare(Fmt.lineTone(data.text), data.tone)
        }

        function test_bodyAndDocText_data() {
            return [
                { tag: "tab stays", ts: -1, text: "a\tb", body: "a\tb", doc: "a\tb" },
                { tag: "cr lf inside go", ts: -1, text: "a\r\nb\n", body: "ab", doc: "ab" },
                { tag: "escape and del go", ts: -1, text: "\u001b[31mred\u007f", body: "[31mred", doc: "[31mred" },
                { tag: "line separators become blanks", ts: -1, text: "a\u2028b\u2029c", body: "a b c", doc: "a b c" },
                { tag: "nothing at all", ts: -1, text: "", body: "", doc: " " },
                { tag: "absent text", ts: -1, text: undefined, body: "", doc: " " },
                { tag: "only control characters", ts: -1, text: "\r\n", body: "", doc: " " },
            ]
        }
        function test_bodyAndDocText(data) {
            compare(Fmt.bodyText(data.text), data.body)
            compare(Fmt.docText(data.ts, data.text), data.doc)
            compare(Fmt.lineText(data.ts, data.text), data.doc)
        }

        function test_docTextWithTime() {
            const t = local(2026, 1, 2, 3, 4, 5)
            compare(Fmt.docText(t, ""), "2026-01-02 03:04:05  ")
            compare(Fmt.docText(t, "x"), "2026-01-02 03:04:05  x")
        }

        function test_lineHtml() {
            const t = local(2026, 1, 2, 3, 4, 5)
            compare(Fmt.lineHtml(-1, "", colors), "<div style=\"white-space: pre-wrap;\"> </div>")
            compare(Fmt.lineHtml(t, "a<b>&\"c\" error", colors),
                    "<div style=\"white-space: pre-wrap;\"><font color=\"#999\">2026-01-02 03:04:05  </font>"
                    + "<font color=\"#f00\">a&lt;b&gt;&amp;\"c\" error</font></div>")
            // The tone is that of the cleaned text: a control character cannot hide the prefix.
            compare(Fmt.lineHtml(-1, "\u0007Пелорин: x", colors),
                    "<div style=\"white-space: pre-wrap;\"><font color=\"#00f\">Пелорин: x</font></div>")
        }

        function test_lineHtmlPlainTextIsDocText() {
            // The lines view counts on this when it cuts lines from the top.
            const t = local(2026, 1, 2, 3, 4, 5)
            const samples = [[t, "  two  blanks  "], [-1, "<b>not bold</b> &amp;"], [-1, ""], [t, ""], [t, "a\tb"]]
            for (const s of samples) {
                const edit = Qt.createQmlObject("import QtQuick; TextEdit { textFormat: TextEdit.RichText }", root)
                edit.text = Fmt.lineHtml(s[0], s[1], colors)
                compare(edit.getText(0, edit.length), Fmt.docText(s[0], s[1]), JSON.stringify(s))
                edit.destroy()
            }
        }

        // A paragraph of several lines and lines added at its end read as the
        // lines' texts, one per line, each as long as lineRuns says: the lines
        // view cuts and counts by these lengths.
        function test_paragraphOfLinesPlainTextIsDocTexts() {
            const t = local(2026, 1, 2, 3, 4, 5)
            const samples = [[t, "  two  blanks  "], [-1, "<b>not bold</b> &amp;"], [-1, ""], [t, ""],
                             [t, "a\tb"], [-1, " "], [t, "Пелорин: маршрут"]]
            const runs = samples.map(s => Fmt.lineRuns(s[0], s[1], colors))
            for (let i = 0; i < samples.length; ++i)
                compare(runs[i].length, Fmt.docText(samples[i][0], samples[i][1]).length, JSON.stringify(samples[i]))
            const docTexts = samples.map(s => Fmt.docText(s[0], s[1]))
            const edit = Qt.createQmlObject("import QtQuick; TextEdit { textFormat: TextEdit.RichText }", root)
            edit.text = Fmt.paragraphHtml(runs.slice(0, 4).map(r => r.html))
            compare(edit.getText(0, edit.length), docTexts.slice(0, 4).join("\u2028"))
            edit.insert(edit.length, Fmt.lineBreaksHtml(runs.slice(4).map(r => r.html)))
            compare(edit.getText(0, edit.length), docTexts.join("\u2028"))
            edit.destroy()
        }

        // The time text reads the wall clock of the time zone at that moment,
        // across the year (and so across any change of daylight saving time).
        function test_dateTimeTextIsLocalWallClock() {
            const p2 = n => (n < 10 ? "0" : "") + n
            for (let month = 1; month <= 12; ++month) {
                for (const [d, h] of [[1, 0], [15, 2], [28, 23]]) {
                    const sec = local(2026, month, d, h, 30, 59)
                    const w = new Date(sec * 1000)
                    const expected = w.getFullYear() + "-" + p2(w.getMonth() + 1) + "-" + p2(w.getDate()) + " "
                        + p2(w.getHours()) + ":" + p2(w.getMinutes()) + ":" + p2(w.getSeconds())
                    compare(Fmt.dateTimeText(sec), expected, month + "/" + d)
                }
            }
        }

        function test_items() {
            compare(Fmt.lineItem({}), { ts: -1, line: "" })
            compare(Fmt.lineItem({ time: "12", text: 5 }), { ts: 12, line: "5" })
            compare(Fmt.recordItem({}), { ts: 0, ok: false, name: "", check: "", result: "", action: "" })
            compare(Fmt.recordItem({ ok: "true" }).ok, false)
            compare(Fmt.recordItem({ ok: 1 }).ok, false)
            compare(Fmt.recordItem({ ok: true }).ok, true)
            const r = Fmt.recordItem({ time: 5, ok: true, profileName: "Офис", check: "ping", result: "ok", action: "ничего" })
            compare(Fmt.recordKey(r), "5|1|Офис|ping|ok|ничего")
            compare(Fmt.lineKey({ ts: -1, line: "a|b" }), "-1|a|b")
            verify(Fmt.recordKey(Fmt.recordItem({ ok: false })) !== Fmt.recordKey(Fmt.recordItem({ ok: true })))
        }

        function test_overlapShift_data() {
            const many = []
            for (let i = 0; i < 200; ++i)
                many.push("x")
            return [
                { tag: "slid by one", o: ["a", "b", "c"], n: ["b", "c", "d"], s: 1 },
                { tag: "only the last kept", o: ["a", "b", "c"], n: ["c"], s: 2 },
                { tag: "equal", o: ["a", "b", "c"], n: ["a", "b", "c"], s: 0 },
                { tag: "grown", o: ["a", "b"], n: ["a", "b", "c"], s: 0 },
                { tag: "nothing common", o: ["a", "b"], n: ["c", "d"], s: -1 },
                { tag: "old empty", o: [], n: ["a"], s: -1 },
                { tag: "new empty", o: ["a"], n: [], s: -1 },
                { tag: "repeated keys take the longest overlap", o: ["a", "a", "a"], n: ["a", "a", "a", "a"], s: 0 },
                { tag: "head matches, tail differs", o: ["a", "b", "c"], n: ["a", "b", "x"], s: -1 },
                { tag: "search gives up", o: many.concat(["y"]), n: many.concat(["z"]), s: -1 },
            ]
        }
        function test_overlapShift(data) {
            compare(Fmt.overlapShift(data.o, data.n), data.s)
        }

        function items(keys) { return keys.map(k => ({ ts: 0, line: k })) }
        function lines() {
            const out = []
            for (let i = 0; i < model.count; ++i)
                out.push(model.get(i).line)
            return out
        }

        function test_syncModel_data() {
            const hundred = []
            for (let i = 0; i < 101; ++i)
                hundred.push("n" + i)
            return [
                { tag: "both empty", from: [], to: [], reversed: false, result: "same", shown: [], calls: [] },
                { tag: "equal", from: ["a", "b"], to: ["a", "b"], reversed: false, result: "same", shown: ["a", "b"], calls: [] },
                { tag: "append", from: ["a"], to: ["a", "b", "c"], reversed: false, result: "append", shown: ["a", "b", "c"], calls: ["append"] },
                { tag: "append reversed", from: ["a"], to: ["a", "b", "c"], reversed: true, result: "append", shown: ["c", "b", "a"], calls: ["insert", "insert"] },
                { tag: "slide", from: ["a", "b", "c"], to: ["b", "c", "d"], reversed: false, result: "slide", shown: ["b", "c", "d"], calls: ["remove 0 1", "append"] },
                { tag: "slide reversed", from: ["a", "b", "c"], to: ["c", "d", "e"], reversed: true, result: "slide", shown: ["e", "d", "c"], calls: ["remove 1 2", "insert", "insert"] },
                { tag: "slide without new", from: ["a", "b", "c"], to: ["c"], reversed: false, result: "slide", shown: ["c"], calls: ["remove 0 2"] },
                { tag: "emptied", from: ["a"], to: [], reversed: false, result: "reset", shown: [], calls: ["clear"] },
                { tag: "nothing common", from: ["a"], to: ["x", "y"], reversed: true, result: "reset", shown: ["y", "x"], calls: ["clear", "append"] },
                { tag: "101 new on top", from: ["a"], to: ["a"].concat(hundred), reversed: true, result: "reset", shown: null, calls: ["clear", "append"] },
                { tag: "100 new on top", from: ["a"], to: ["a"].concat(hundred.slice(1)), reversed: true, result: "append", shown: null, calls: null },
            ]
        }
        function test_syncModel(data) {
            model.clear()
            model.append(items(data.reversed ? data.from.slice().reverse() : data.from))
            recorder.calls = []
            const newKeys = data.to.map(k => Fmt.lineKey({ ts: 0, line: k }))
            const oldKeys = data.from.map(k => Fmt.lineKey({ ts: 0, line: k }))
            compare(Fmt.syncModel(recorder, oldKeys, newKeys, items(data.to), data.reversed), data.result)
            const expected = data.shown !== null ? data.shown : (data.reversed ? data.to.slice().reverse() : data.to)
            compare(lines(), expected)
            if (data.calls !== null)
                compare(recorder.calls, data.calls)
        }

        function test_paths_data() {
            return [
                { tag: "absent record", app: undefined, dir: "" },
                { tag: "no directory", app: {}, dir: "" },
                { tag: "empty directory", app: { logDirectory: "" }, dir: "" },
                { tag: "agent's directory", app: { logDirectory: "/var/log/pelorin" }, dir: "/var/log/pelorin" },
                { tag: "trailing slashes", app: { logDirectory: "/srv/logs///" }, dir: "/srv/logs" },
                { tag: "root", app: { logDirectory: "/" }, dir: "/" },
                { tag: "windows", app: { logDirectory: "C:\\Logs\\Pelorin\\" }, dir: "C:/Logs/Pelorin" },
                { tag: "drive root", app: { logDirectory: "d:\\" }, dir: "d:/" },
            ]
        }
        function test_paths(data) {
            compare(Fmt.logDirectory(data.app), data.dir)
        }

        function test_logFiles() {
            const agent = { logDirectory: "/var/log/pelorin", watchdogLogFile: "watchdog.log",
                            connectionLogFile: "connection-{id}.log" }
            compare(Fmt.watchdogLogPath(agent), "/var/log/pelorin/watchdog.log")
            compare(Fmt.connectionLogPath(agent, "ab-c1"), "/var/log/pelorin/connection-AB-C1.log")
            const named = file => ({ logDirectory: "/var/log/pelorin", connectionLogFile: file })
            compare(Fmt.connectionLogPath(named("{id}-{id}.txt"), "a"), "/var/log/pelorin/A-{id}.txt")
            compare(Fmt.connectionLogPath(named("fixed.log"), "a"), "/var/log/pelorin/fixed.log")
            // A "$&" in an id must not be read as a replacement pattern.
            compare(Fmt.connectionLogPath(named("c-{id}.log"), "$&"), "/var/log/pelorin/c-$&.log")
            compare(Fmt.watchdogLogPath({ logDirectory: "/x/", watchdogLogFile: "w.log" }), "/x/w.log")
            // The folder and the names are the agent's alone: before it has
            // named them there is no path to show or open.
            for (const app of [undefined, {}, { watchdogLogFile: "watchdog.log", connectionLogFile: "c-{id}.log" },
                               { logDirectory: "/var/log/pelorin" }]) {
                compare(Fmt.watchdogLogPath(app), "", JSON.stringify(app))
                compare(Fmt.connectionLogPath(app, "a"), "", JSON.stringify(app))
            }
        }

        function test_fileUrl_data() {
            return [
                { tag: "plain", path: "/var/log/pelorin/a.log", url: "file:///var/log/pelorin/a.log" },
                { tag: "blank", path: "/a b", url: "file:///a%20b" },
                { tag: "hash and question", path: "/a#b?c", url: "file:///a%23b%3Fc" },
                { tag: "percent", path: "/100%", url: "file:///100%25" },
                { tag: "cyrillic", path: "/жж", url: "file:///%D0%B6%D0%B6" },
                { tag: "kept characters", path: "/a-_.!~*'();:&=+$@,", url: "file:///a-_.!~*'();:&=+$@," },
                { tag: "drive", path: "C:\\Logs\\x y.log", url: "file:///C:/Logs/x%20y.log" },
            ]
        }
        function test_fileUrl(data) {
            compare(Fmt.fileUrl(data.path), data.url)
        }

        readonly property var twoCols: [{ ideal: 100, min: 50, max: 200 }, { ideal: 300, min: 100 }]
        readonly property var watchdogCols: [
            { ideal: 90, min: 70, max: 150 }, { ideal: 120, min: 80, max: 220 },
            { ideal: 180, min: 120, max: 260 }, { ideal: 280, min: 160, max: null },
            { ideal: 170, min: 100, max: 260 }]

        function test_columnWidths_data() {
            return [
                { tag: "surplus to the open column", avail: 500, cols: twoCols, user: undefined, widths: [100, 400] },
                { tag: "open column shrinks first", avail: 250, cols: twoCols, user: undefined, widths: [100, 150] },
                { tag: "all at their minimum", avail: 120, cols: twoCols, user: undefined, widths: [50, 100] },
                { tag: "user width clamped", avail: 500, cols: twoCols, user: { 0: 20 }, widths: [50, 450] },
                { tag: "user width no number", avail: 500, cols: twoCols, user: { 0: "wide" }, widths: [100, 400] },
                { tag: "no columns", avail: 500, cols: [], user: undefined, widths: [] },
                { tag: "no open column", avail: 500, cols: [{ ideal: 100, min: 50, max: 120 }, { ideal: 100, min: 50, max: 120 }],
                  user: undefined, widths: [100, 400] },
                { tag: "watchdog, connection set", avail: 700, cols: watchdogCols, user: { 1: 200 },
                  widths: [76.667, 200, 140, 160, 123.333] },
            ]
        }
        function test_columnWidths(data) {
            const w = Fmt.columnWidths(data.avail, data.cols, data.user)
            compare(w.length, data.widths.length)
            for (let i = 0; i < w.length; ++i)
                fuzzyCompare(w[i], data.widths[i], 0.01, "column " + i)
        }

        function test_dragColumn_data() {
            const cols = [{ min: 50, max: 150 }, { min: 100, max: 300 }, { min: 100 }]
            return [
                { tag: "grow stops at max", cols: cols, i: 0, dx: 80, widths: [150, 100, 200] },
                { tag: "shrink stops at min", cols: cols, i: 0, dx: -80, widths: [50, 200, 200] },
                { tag: "last column", cols: cols, i: 2, dx: 30, widths: [100, 150, 200] },
                { tag: "negative index", cols: cols, i: -1, dx: 30, widths: [100, 150, 200] },
                { tag: "second border", cols: cols, i: 1, dx: 250, widths: [100, 250, 100] },
            ]
        }
        function test_dragColumn(data) {
            const start = [100, 150, 200]
            compare(Fmt.dragColumn(start, data.cols, data.i, data.dx), data.widths)
            compare(start, [100, 150, 200])
        }

        function test_parseWidths_data() {
            return [
                { tag: "three", text: "[10,20.5,30]", count: 3, map: { 0: 10, 1: 20.5, 2: 30 } },
                { tag: "limit accepted", text: "[10000,1,1]", count: 3, map: { 0: 10000, 1: 1, 2: 1 } },
                { tag: "two of three", text: "[10,20]", count: 3, map: {} },
                { tag: "zero", text: "[0,20,30]", count: 3, map: {} },
                { tag: "negative", text: "[-1,20,30]", count: 3, map: {} },
                { tag: "too wide", text: "[10001,20,30]", count: 3, map: {} },
                { tag: "text element", text: "[\"10\",20,30]", count: 3, map: {} },
                { tag: "null element", text: "[null,20,30]", count: 3, map: {} },
                { tag: "empty", text: "", count: 3, map: {} },
                { tag: "absent", text: undefined, count: 3, map: {} },
                { tag: "no json", text: "[10,20,", count: 3, map: {} },
                { tag: "markup", text: "<b>10</b>", count: 3, map: {} },
                { tag: "object", text: "{\"0\":10,\"1\":20,\"2\":30}", count: 3, map: {} },
            ]
        }
        function test_parseWidths(data) {
            compare(Fmt.parseWidths(data.text, data.count), data.map)
        }

        function test_subjectList() {
            const list = Fmt.subjectList([{ title: "без id" }, null, { id: "ab", title: "", kind: "internal" }],
                                         [{ id: "Ex1", title: "Выход", kind: "exit" }, { id: "ex2" }])
            compare(list, [{ id: "AB", title: "—", kind: "internal" }, { id: "EX1", title: "Выход", kind: "exit" },
                           { id: "EX2", title: "—", kind: "" }])
            compare(Fmt.subjectList(undefined, null), [])
        }
    }
}
