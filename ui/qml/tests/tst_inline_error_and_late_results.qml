import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "../settings"
import "../settings/lateResults.js" as Late

Item {
    id: root
    width: 400
    height: 200

    InlineError { id: line; width: 300; graceMs: 2500 }
    InlineError { id: plain; y: 50; width: 300; dedupe: false }

    function stateWith(notices) {
        return { link: { kind: "ready" }, notices: notices }
    }

    TestCase {
        name: "InlineErrorAndLateResults"
        when: windowShown

        function init() {
            line.clear()
            plain.clear()
            Late.reset()
            Late.setHoldMs(300000)
        }
        function cleanupTestCase() { AgentHarness.stop() }

        function test_twinNoticeWithdrawsOnlyWithinTheGrace_data() {
            return [{ tag: "1 s", after: 1000, shown: false }, { tag: "3 s", after: 3000, shown: true }]
        }
        function test_twinNoticeWithdrawsOnlyWithinTheGrace(data) {
            AgentHarness.setTimings(1500, 60000)
            AgentHarness.start({ state: root.stateWith([]) })
            tryVerify(() => Agent.hasState, 5000)
            line.show("Служба отказала")
            verify(line.shown)
            wait(data.after)
            Agent.call("fake.state", { state: root.stateWith([{ id: "N1", kind: "error", text: "Служба отказала" }]) })
            tryCompare(Agent.notices, "count", 1, 3000)
            compare(line.shown, data.shown)
            // With the twin already listed, show stands back at once.
            line.show("Служба отказала")
            verify(!line.shown)
            plain.show("Служба отказала")
            verify(plain.shown)
        }

        function test_plainAndHidden() {
            plain.show("<b>x</b><img src=x>")
            const text = findChild(plain, "errorText")
            compare(text.textFormat, TextEdit.PlainText)
            compare(text.text, "<b>x</b><img src=x>")
            verify(plain.implicitHeight > 0)
            plain.show(undefined)
            verify(!plain.shown)
            compare(plain.implicitHeight, 0)
        }

        function test_heldFailureExpires() {
            Late.setHoldMs(1000)
            compare(Late.report("sync", "Сайт недоступен"), false)
            verify(Late.pending("sync"))
            wait(500)
            compare(Late.take("sync").text, "Сайт недоступен")
            compare(Late.take("sync").text, "")
            Late.report("sync", "Снова", "Заголовок")
            wait(1500)
            verify(!Late.pending("sync"))
            compare(Late.take("sync").text, "")
            compare(Late.report("sync", ""), false)
            verify(!Late.pending("sync"))
        }

        function test_onlyTheNewestListenerGetsIt() {
            const got = []
            const first = Late.listen("forti", (text, title) => got.push("first:" + text + ":" + title))
            const second = Late.listen("forti", (text, title) => got.push("second:" + text + ":" + title))
            Late.listen("sync", text => got.push("sync:" + text))
            verify(Late.report("forti", "плохой файл", "Файлы не приняты"))
            compare(got, ["second:плохой файл:Файлы не приняты"])
            Late.unlisten(second)
            Late.report("forti", "ещё")
            compare(got[1], "first:ещё:")
            Late.unlisten(0)
            verify(first < second)
        }

        function test_failureOf_data() {
            return [
                { tag: "error with message", result: null, err: { message: "нет" }, out: "нет" },
                { tag: "error without message", result: null, err: { message: "" }, out: "запасной" },
                { tag: "ok", result: { ok: true }, err: null, out: "" },
                { tag: "refused", result: { ok: false, message: "отказ" }, err: null, out: "отказ" },
                { tag: "no ok", result: { message: "" }, err: null, out: "запасной" },
                { tag: "nothing", result: undefined, err: undefined, out: "запасной" },
            ]
        }
        function test_failureOf(data) {
            compare(Late.failureOf(data.result, data.err, "запасной"), data.out)
        }
    }
}
