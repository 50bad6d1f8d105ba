import QtQuick
import QtTest
import "../panes/connections/exitFormat.js" as Fmt

TestCase {
    name: "ExitFormat"

    readonly property string nl: "\u{1F1F3}\u{1F1F1}"

    function test_countryCodes_data() {
        return [
            { tag: "trimmed and upper-cased", code: " \u00a0nl\t", norm: "NL", flag: nl },
            { tag: "already normal", code: "NL", norm: "NL", flag: nl },
            { tag: "missing", code: undefined, norm: "", flag: "" },
            { tag: "null", code: null, norm: "", flag: "" },
            { tag: "three letters", code: "nld", norm: "NLD", flag: "" },
            { tag: "letter and digit", code: "n1", norm: "N1", flag: "" },
            { tag: "empty", code: "", norm: "", flag: "" },
            { tag: "no such country still flags", code: "zz", norm: "ZZ", flag: "\u{1F1FF}\u{1F1FF}" },
            { tag: "non-Latin letters", code: "ää", norm: "ÄÄ", flag: "" },
        ]
    }
    function test_countryCodes(data) {
        compare(Fmt.normCode(data.code), data.norm)
        compare(Fmt.flagFor(data.code), data.flag)
    }

    function test_countryMemory() {
        Fmt.remember("v1", [])
        verify(!Fmt.isRemembered("v1"), "an empty catalogue is asked for again")
        Fmt.remember("v1", [{ code: " de ", name: "Германия" }, { code: "NL", name: "Нидерланды" },
                            { code: "de", name: "ФРГ" }])
        verify(Fmt.isRemembered("v1"))
        verify(!Fmt.isRemembered("v2"))
        verify(!Fmt.isRemembered("V1"))
        compare(Fmt.memory.countries.length, 3, "a repeated code stays in the list")
        compare(Fmt.memory.countries[0].code, "DE")
        compare(Fmt.countryName("de"), "ФРГ", "the later name wins")
        compare(Fmt.countryName(" nl"), "Нидерланды")
        compare(Fmt.countryName("fr"), "")
        compare(Fmt.countryName(""), "")
        compare(Fmt.countryName("x", { X: "Икс" }), "Икс", "a given table is used instead")
        compare(Fmt.countryName("nl", {}), "")
        compare(Fmt.countryName("toString"), "", "no inherited member counts as a name")
    }

    function test_splitEntries_data() {
        return [
            { tag: "four networks and a note", text: "10.0.0.0/8,10.1.0.0/16;10.2.0.0/16 10.3.0.0/16 # note",
              entries: ["10.0.0.0/8", "10.1.0.0/16", "10.2.0.0/16", "10.3.0.0/16"] },
            { tag: "comment only", text: "# nothing here", entries: [] },
            { tag: "empty", text: "", entries: [] },
            { tag: "missing", text: undefined, entries: [] },
            { tag: "lines and CRLF", text: "a.ru\r\nb.ru #x\n\n  c.ru  ", entries: ["a.ru", "b.ru", "c.ru"] },
            { tag: "repeats stay", text: "a a", entries: ["a", "a"] },
            { tag: "unicode spaces", text: "a\u00a0b\u2028c\ufeffd\u3000e", entries: ["a", "b", "c", "d", "e"] },
            { tag: "runs of separators", text: ",,;; a ;,\tb,", entries: ["a", "b"] },
            { tag: "markup kept as typed", text: "<b>x</b><img src=x>", entries: ["<b>x</b><img", "src=x>"] },
        ]
    }
    function test_splitEntries(data) {
        compare(Fmt.splitEntries(data.text), data.entries)
    }

    function test_splitCommented_data() {
        const e = (value, comment) => ({ value: value, comment: comment })
        return [
            { tag: "a comment goes to every value of its line", text: "10.0.0.1, a.ru;10.0.0.0/8 # офис \nb.ru",
              entries: [e("10.0.0.1", "офис"), e("a.ru", "офис"), e("10.0.0.0/8", "офис"), e("b.ru", "")] },
            { tag: "CRLF, and a comment runs from the first hash", text: "a.ru #x # y \r\nb.ru\r\n",
              entries: [e("a.ru", "x # y"), e("b.ru", "")] },
            { tag: "comment-only and blank lines give nothing", text: "# c\n\n \t\n", entries: [] },
            { tag: "missing", text: undefined, entries: [] },
            { tag: "a lone carriage return separates values", text: "a\rb # c", entries: [e("a", "c"), e("b", "c")] },
            { tag: "a hash right after a value", text: "a#b\n#\nc", entries: [e("a", "b"), e("c", "")] },
            { tag: "a comment stays on its line", text: "a\nb # c\nd", entries: [e("a", ""), e("b", "c"), e("d", "")] },
        ]
    }
    function test_splitCommented(data) {
        compare(Fmt.splitCommented(data.text), data.entries)
    }
    // Its values are splitEntries' entries for every text of that table.
    function test_splitCommentedAgreesWithSplitEntries() {
        for (const row of test_splitEntries_data())
            compare(Fmt.splitCommented(row.text).map(entry => entry.value), row.entries, row.tag)
    }

    function test_uniq() {
        compare(Fmt.uniq(["b", "a", "b", "b", "c", "a"]), ["b", "a", "c"])
        compare(Fmt.uniq(["x", "x", "x", "y"]), ["x", "y"])
        compare(Fmt.uniq([]), [])
        compare(Fmt.uniq(undefined), [])
    }

    function test_maskOn_data() {
        return [
            { tag: "missing profile", profile: undefined, on: true },
            { tag: "null profile", profile: null, on: true },
            { tag: "no mask key", profile: { endpointHost: "h" }, on: true },
            { tag: "mask false", profile: { mask: false }, on: false },
            { tag: "mask true", profile: { mask: true }, on: true },
            { tag: "mask text false", profile: { mask: "false" }, on: true },
            { tag: "mask zero", profile: { mask: 0 }, on: true },
        ]
    }
    function test_maskOn(data) {
        compare(Fmt.maskOn(data.profile), data.on)
    }

    function test_stageIn_data() {
        return [
            { tag: "empty", output: "", stage: "" },
            { tag: "missing", output: undefined, stage: "" },
            { tag: "blank", output: " \n\t\r\n", stage: "" },
            { tag: "text without markers", output: "Warning: host added", stage: "connect" },
            { tag: "packages then peer", output: "PELORIN_STAGE=packages\nx\nPELORIN_STAGE=peer\n", stage: "peer" },
            { tag: "unknown name later", output: "PELORIN_STAGE=peer\nPELORIN_STAGE=reboot\n", stage: "peer" },
            { tag: "two markers on a line", output: "PELORIN_STAGE=packages PELORIN_STAGE=network", stage: "network" },
            { tag: "marker mid-line, CRLF and spaces", output: "echo PELORIN_STAGE=service  \r\nmore", stage: "service" },
            { tag: "case counts", output: "PELORIN_STAGE=Peer", stage: "connect" },
        ]
    }
    function test_stageIn(data) {
        compare(Fmt.stageIn(data.output), data.stage)
    }

    function test_reachedStage_data() {
        return [
            { tag: "agent further", agent: "service", output: "PELORIN_STAGE=peer", stage: "service" },
            { tag: "text further", agent: "packages", output: "PELORIN_STAGE=network", stage: "network" },
            { tag: "nothing at all", agent: undefined, output: "", stage: "" },
            { tag: "agent missing", agent: null, output: "PELORIN_STAGE=peer", stage: "peer" },
            { tag: "agent unknown", agent: "reboot", output: "x", stage: "connect" },
            { tag: "tie", agent: "peer", output: "PELORIN_STAGE=peer", stage: "peer" },
            { tag: "marker lost from the tail", agent: "network", output: "apt output", stage: "network" },
        ]
    }
    function test_reachedStage(data) {
        compare(Fmt.reachedStage(data.agent, data.output), data.stage)
    }

    function marks(reached, running, failed, canceled) {
        return Fmt.stageOrder.map(s => Fmt.stageMark(s, reached, running, failed, canceled))
    }

    function test_stageMark_data() {
        return [
            { tag: "running at network", reached: "network", running: true, failed: false, canceled: false,
              marks: ["done", "done", "done", "active", "pending", "pending"] },
            { tag: "failed at network", reached: "network", running: false, failed: true, canceled: false,
              marks: ["done", "done", "done", "failed", "pending", "pending"] },
            { tag: "cancelled at network", reached: "network", running: false, failed: true, canceled: true,
              marks: ["done", "done", "done", "stopped", "pending", "pending"] },
            { tag: "reached done", reached: "done", running: false, failed: false, canceled: false,
              marks: ["done", "done", "done", "done", "done", "done"] },
            { tag: "nothing yet, running", reached: "", running: true, failed: false, canceled: false,
              marks: ["active", "pending", "pending", "pending", "pending", "pending"] },
            { tag: "nothing, no run", reached: "", running: false, failed: false, canceled: false,
              marks: ["pending", "pending", "pending", "pending", "pending", "pending"] },
            { tag: "ended ok at service", reached: "service", running: false, failed: false, canceled: false,
              marks: ["done", "done", "done", "done", "pending", "pending"] },
        ]
    }
    function test_stageMark(data) {
        compare(marks(data.reached, data.running, data.failed, data.canceled), data.marks)
        compare(Fmt.stageMark("reboot", data.reached, data.running, data.failed, data.canceled), "pending")
    }

    function test_scriptFor() {
        const list = [{ id: "aaaa-1", stage: "peer", output: "" }, { id: "BBBB-2", stage: "", output: "x" },
                      { id: "bbbb-2", stage: "late", output: "" }]
        compare(Fmt.scriptFor(list, "bbbb-2").output, "x", "case is ignored, the first match counts")
        compare(Fmt.scriptFor(list, "AAAA-1").stage, "peer")
        compare(Fmt.scriptFor(list, "cccc"), null)
        compare(Fmt.scriptFor(undefined, "aaaa-1"), null)
        compare(Fmt.scriptFor([], ""), null)
    }

    function test_elapsedText_data() {
        return [
            { tag: "zero", s: 0, text: "0:00" }, { tag: "negative", s: -5, text: "0:00" },
            { tag: "missing", s: undefined, text: "0:00" }, { tag: "fraction", s: 59.9, text: "0:59" },
            { tag: "minute", s: 65, text: "1:05" }, { tag: "75", s: 75, text: "1:15" },
            { tag: "under an hour", s: 3599, text: "59:59" }, { tag: "hour", s: 3600, text: "1:00:00" },
            { tag: "3725", s: 3725, text: "1:02:05" }, { tag: "ten hours", s: 36309, text: "10:05:09" },
            { tag: "not a number", s: "abc", text: "0:00" },
        ]
    }
    function test_elapsedText(data) {
        compare(Fmt.elapsedText(data.s), data.text)
    }

    function test_lastLine() {
        compare(Fmt.lastLine("first\n  Ошибка: нет места  \r\n\n \r\n"), "Ошибка: нет места")
        compare(Fmt.lastLine(" \n\n"), "")
        compare(Fmt.lastLine(undefined), "")
        compare(Fmt.lastLine("<b>x</b>"), "<b>x</b>")
    }

    function test_isNetworkValue_data() {
        return [
            { tag: "address", v: "10.0.0.1", net: true }, { tag: "network", v: "10.0.0.0/8", net: true },
            { tag: "two-digit prefix", v: "10.0.0.0/24", net: true }, { tag: "spaces", v: "  1.2.3.4/16 ", net: true },
            { tag: "shape only", v: "999.1.1.1/99", net: true }, { tag: "three-digit prefix", v: "1.2.3.4/100", net: false },
            { tag: "three groups", v: "1.2.3", net: false }, { tag: "letters", v: "a.b.c.d", net: false },
            { tag: "domain", v: "example.com", net: false }, { tag: "empty", v: "", net: false },
            { tag: "non-ASCII digits", v: "١.2.3.4", net: false }, { tag: "four-digit group", v: "1000.1.1.1", net: false },
        ]
    }
    function test_isNetworkValue(data) {
        compare(Fmt.isNetworkValue(data.v), data.net)
    }

    function test_splitDirectText() {
        compare(Fmt.splitDirectText("  10.0.0.0/8  # офис \n\n# только заметка\nexample.com\n1.2.3.4 5.6.7.8\n"),
                { networks: "10.0.0.0/8  # офис", domains: "example.com\n1.2.3.4 5.6.7.8" })
        compare(Fmt.splitDirectText(""), { networks: "", domains: "" })
        compare(Fmt.splitDirectText(undefined), { networks: "", domains: "" })
    }

    function test_groupEntries() {
        const a = { value: "10.0.0.0/8", comment: "" }
        const b = { value: "<b>x</b>", comment: "<img src=x>" }
        const c = { value: " 1.2.3.4 ", comment: "" }
        const g = Fmt.groupEntries([b, a, c])
        compare(g.networks.length, 2)
        verify(g.networks[0] === a && g.networks[1] === c, "the records themselves, in order")
        verify(g.domains[0] === b)
        compare(Fmt.groupEntries(undefined), { networks: [], domains: [] })
    }
}
