import QtQuick
import QtQuick.Window
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 900
    height: 700

    readonly property var sets: ({
        catalogAvailable: true, country: "RU", countryName: "Россия", status: "ok", message: "",
        catalog: [{ id: "banks", title: "Банки", summary: "", networks: 1, domains: 1, enabled: false,
                    entries: [{ value: "198.51.100.0/24", comment: "<b>x</b><img src=x>" },
                              { value: "bank.example", comment: "" }] },
                  { id: "gov", title: "Госуслуги", summary: "Сайты государства", networks: 0, domains: 0, enabled: true,
                    entries: [] }],
        missing: [],
        own: [{ id: "own-1", name: "Мои записи", enabled: true, count: 2,
                text: "example.org  # сайт\n203.0.113.5  # <img src=x>" }],
        effectiveNetworks: 2, effectiveDomains: 3 })
    readonly property var siteOff: ({ catalogAvailable: false, country: "", countryName: "", status: "idle", message: "",
                                      catalog: [], missing: [], own: [], effectiveNetworks: 0, effectiveDomains: 0 })

    function stateWith(exitOn, domains) {
        return { link: { kind: "ready" }, edits: [],
                 snapshot: { sessions: [{ id: "E1", kind: "exit", enabled: exitOn }],
                             directDomains: domains } }
    }

    // The window's plate, which the panes leave to the window.
    Rectangle { anchors.fill: parent; color: Theme.window }

    Component {
        id: screenComponent
        DirectListEditor { width: 900; height: 700 }
    }
    Component {
        id: dialogComponent
        OwnSetDialog {}
    }

    TestCase {
        name: "DirectScreens"
        when: windowShown

        function startWith(commands, capabilities, state) {
            AgentHarness.setTimings(1500, 6000)
            const all = { "directSets.get": { ok: root.sets } }
            for (const k in (commands || {}))
                all[k] = commands[k]
            AgentHarness.start({ hello: { capabilities: capabilities === undefined ? ["directSets"] : capabilities },
                                 state: state || root.stateWith(false, []), commands: all })
            tryVerify(() => Agent.hasState, 5000)
        }
        function openScreen() {
            const screen = createTemporaryObject(screenComponent, root)
            if (screen.setsSection.supported)
                tryVerify(() => screen.setsSection._generation > 0, 3000, "the first reply is in")
            return screen
        }
        function shoot(item, name) {
            wait(30)
            let done = false
            // Dialogs lie in the window's overlay: the picture takes the window.
            const target = item === root && root.Window.window ? root.Window.window.contentItem : item
            target.grabToImage(result => {
                const dir = AgentHarness.screensDir()
                if (dir !== "")
                    result.saveToFile(dir + "/" + name + ".png")
                done = true
            })
            tryVerify(() => done, 5000, name)
        }

        function test_screens() {
            const domains = [{ name: "bank.example", addresses: ["198.51.100.7", "198.51.100.8"] },
                             { name: "gov.example", addresses: [], problem: "DNS сети не ответил" }]
            for (const v of [{ lang: "ru", mode: "light" }, { lang: "en", mode: "dark" }]) {
                AgentHarness.setLanguage(v.lang)
                ThemeWatcher.setMode(v.mode)
                try {
                    startWith({}, ["directSets"], root.stateWith(true, domains))
                    const screen = openScreen()
                    findChild(screen, "catalogInfo_banks").clicked()
                    // With the window's plate under the screen, as in the window.
                    shoot(root, "direct-screen-" + v.lang + "-" + v.mode)
                    const dialog = screen.setsSection.ownDialog
                    dialog.openFor(root.sets.own[0])
                    tryVerify(() => dialog.opened)
                    shoot(root, "own-set-dialog-" + v.lang + "-" + v.mode)
                    dialog.close()
                    tryVerify(() => !dialog.visible)
                    // The next variant draws on a clear window.
                    screen.destroy()
                    AgentHarness.stop()
                } finally {
                    AgentHarness.setLanguage("ru")
                }
            }
            AgentHarness.setLanguage("ru")
            ThemeWatcher.setMode("auto")
        }
        function cleanup() {
            AgentHarness.stop()
        }

        function test_domainsShowOnlyWhileAnExitIsOn() {
            const domains = [{ name: "bank.example", addresses: ["198.51.100.7"] }]
            startWith({}, ["directSets"], root.stateWith(false, domains))
            const screen = openScreen()
            const resolve = findChild(screen, "resolveSection")
            verify(!resolve.visible)
            Agent.call("fake.state", { state: root.stateWith(true, domains) })
            tryVerify(() => resolve.visible, 3000)
            Agent.call("fake.state", { state: root.stateWith(true, []) })
            tryVerify(() => !resolve.visible, 3000)
        }

        function test_withoutTheCapabilityTheSectionIsSilent() {
            startWith({}, [])
            const screen = openScreen()
            wait(300)
            verify(!screen.setsSection.visible)
            verify(!findChild(screen, "directAddButton").enabled)
            compare(AgentHarness.sentCommands().filter(c => c.startsWith("directSets.")), [])
        }

        function test_siteOff() {
            startWith({ "directSets.get": { ok: root.siteOff } })
            const screen = openScreen()
            const catalog = findChild(screen, "catalogSection")
            tryVerify(() => catalog.footer === "Сайт недоступен в этой сборке.", 3000)
            compare(findChild(screen, "catalogEmpty").label, "Наборов нет")
            verify(!findChild(screen, "catalogRefreshRow").visible)
            verify(!findChild(screen, "directSetsTotal").visible)
        }

        function test_refreshTwiceSendsOne() {
            startWith({ "directSets.refresh": { ok: root.sets, delayMs: 400 } })
            const screen = openScreen()
            const button = findChild(screen, "catalogRefresh")
            button.clicked()
            button.clicked()
            tryVerify(() => !screen.setsSection.refreshing, 3000)
            compare(AgentHarness.countOf("directSets.refresh"), 1)
        }

        function test_refusedSwitchSnapsBackAndSaysWhy() {
            // The refusal comes a moment later, so the switch's own answer to
            // the key shows first.
            startWith({ "directSets.setCatalog": { error: { code: "refused", message: "<b>Набор</b> не включён" },
                                                   delayMs: 300 },
                        "directSets.refresh": { error: { code: "failed", message: "Сайт не ответил" } } })
            const screen = openScreen()
            const toggle = findChild(screen, "catalogSwitch_banks")
            verify(!toggle.checked)
            toggle.forceActiveFocus()
            keyClick(Qt.Key_Space)
            verify(toggle.checked)
            tryVerify(() => !toggle.checked, 2000, "back to the agent's state at once")
            const error = screen.setsSection.errorLine
            verify(error.visible)
            compare(error.message, "<b>Набор</b> не включён")
            findChild(screen, "catalogRefresh").clicked()
            tryVerify(() => error.message === "Сайт не ответил", 3000)
        }

        function test_catalogContentsShowAsTyped() {
            startWith()
            const screen = openScreen()
            findChild(screen, "catalogInfo_banks").clicked()
            verify(findChild(screen, "catalogEntries_banks").visible)
            const list = findChild(screen, "catalogList_networks_banks")
            compare(list.text, "198.51.100.0/24  # <b>x</b><img src=x>")
            compare(list.textFormat, Text.PlainText)
            compare(findChild(screen, "catalogGroup_domains_banks").text, "Домены: 1")
            compare(findChild(screen, "catalogSet_gov").description, "Сайты государства Сетей: 0, доменов: 0")
            findChild(screen, "catalogInfo_gov").clicked()
            verify(!findChild(screen, "catalogEntries_banks").visible, "one set open at a time")
        }

        function test_ownSetDialogAddsGroupsAndSaves() {
            startWith({ "directSets.saveOwn": { ok: root.sets, delayMs: 500 } })
            const screen = openScreen()
            const dialog = screen.setsSection.ownDialog
            dialog.openFor(null)
            tryVerify(() => dialog.opened)
            compare(findChild(dialog.contentItem, "ownSetEmpty_networks").visible, true)
            compare(findChild(dialog.contentItem, "ownSetGroup_domains").text, "Домены: 0")
            dialog.nameField.text = "Работа"
            dialog.addEntries("10.0.0.1, 10.1.0.0/16, corp.example # офис\nCORP.example\n<b>x</b>")
            compare(dialog.entries.count, 4, "a repeat in another case is left out")
            compare(dialog.entries.get(1).comment, "офис")
            compare(dialog.count(true), 2)
            dialog.addField.text = "late.example"
            dialog.submit()
            verify(dialog.busy)
            keyClick(Qt.Key_Escape)
            verify(dialog.visible, "Escape waits while a save runs")
            tryVerify(() => !dialog.visible, 3000)
            const sent = AgentHarness.argsOf("directSets.saveOwn")[0]
            compare(sent.name, "Работа")
            compare(sent.text, "10.0.0.1  # офис\n10.1.0.0/16  # офис\ncorp.example  # офис\n<b>x</b>\nlate.example")
            verify(!("id" in sent))
        }

        function test_ownSetRefusalKeepsTheDialog() {
            const refused = JSON.parse(JSON.stringify(root.sets))
            refused.saved = false
            refused.problem = "Запись «<b>x</b>» не адрес и не домен"
            startWith({ "directSets.saveOwn": { ok: refused } })
            const screen = openScreen()
            const dialog = screen.setsSection.ownDialog
            dialog.openFor(root.sets.own[0])
            tryVerify(() => dialog.opened)
            compare(dialog.entries.get(0).value, "203.0.113.5", "networks first")
            dialog.submit()
            tryVerify(() => !dialog.busy, 3000)
            verify(dialog.visible)
            compare(dialog.error.message, "Запись «<b>x</b>» не адрес и не домен")
            compare(AgentHarness.argsOf("directSets.saveOwn")[0].id, "own-1")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible, 2000, "Escape closes again after the answer")
        }

        function test_deletingAnOwnSetAsksAndRunsOnce() {
            startWith({ "directSets.deleteOwn": { ok: root.sets, delayMs: 400 } })
            const screen = openScreen()
            const dialog = screen.setsSection.ownDialog
            dialog.openFor(root.sets.own[0])
            tryVerify(() => dialog.opened)
            const remove = findChild(dialog.footer, "ownSetDelete")
            remove.clicked()
            tryVerify(() => dialog.confirmDelete.opened)
            compare(dialog.confirmDelete.title, "Удалить набор «Мои записи»?")
            compare(AgentHarness.countOf("directSets.deleteOwn"), 0, "nothing before the answer")
            dialog.confirmDelete.accept()
            verify(dialog.deleting)
            verify(!remove.enabled)
            dialog.doDelete()
            remove.clicked()
            tryVerify(() => !dialog.visible, 3000)
            compare(AgentHarness.countOf("directSets.deleteOwn"), 1)
        }

        function test_englishTexts() {
            verify(AgentHarness.setLanguage("en"))
            try {
                startWith({ "directSets.get": { ok: root.siteOff } })
                const screen = openScreen()
                tryVerify(() => findChild(screen, "catalogSection").footer === "The site is not available in this build.", 3000)
                const dialog = screen.setsSection.ownDialog
                dialog.openFor(root.sets.own[0])
                dialog.askDelete()
                compare(dialog.confirmDelete.title, "Delete the set “Мои записи”?")
                dialog.confirmDelete.close()
                dialog.close()
            } finally {
                AgentHarness.setLanguage("ru")
            }
        }
    }

    // What the own-set dialog keeps of typed and pasted text, read back
    // through its model, its composed text and its duplicate check.
    TestCase {
        name: "OwnSetEntries"
        when: windowShown

        function openDialog(set) {
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.openFor(set)
            tryVerify(() => dialog.opened)
            return dialog
        }
        // The text of a named item the user can see, or empty.
        function shown(dialog, name) {
            const item = findChild(dialog.contentItem, name)
            return item !== null && item.visible ? item.text : ""
        }
        function values(dialog) {
            const out = []
            for (let i = 0; i < dialog.entries.count; ++i)
                out.push(dialog.entries.get(i).value)
            return out
        }

        function test_addEntries_data() {
            return [
                { tag: "repeats in any case keep the first, in the order first seen",
                  set: null, text: "b.example, A.example\nB.EXAMPLE a.example # x\nc.example",
                  values: ["b.example", "A.example", "c.example"],
                  composed: "b.example\nA.example\nc.example" },
                { tag: "names of an object's members are plain values",
                  set: null, text: "constructor __proto__ toString hasOwnProperty valueOf CONSTRUCTOR",
                  values: ["constructor", "__proto__", "toString", "hasOwnProperty", "valueOf"],
                  composed: "constructor\n__proto__\ntoString\nhasOwnProperty\nvalueOf" },
                { tag: "values already listed in another case are left out",
                  set: { id: "s", name: "n", text: "Example.org  # a\n10.0.0.1" },
                  text: "example.ORG, 10.0.0.1, 10.0.0.2 # b",
                  values: ["10.0.0.1", "10.0.0.2", "Example.org"],
                  composed: "10.0.0.1\n10.0.0.2  # b\nExample.org  # a" },
                { tag: "a value listed twice still counts as listed",
                  set: { id: "s", name: "n", text: "a.example\na.example" },
                  text: "A.example b.example a.EXAMPLE",
                  values: ["a.example", "a.example", "b.example"],
                  composed: "a.example\na.example\nb.example" },
                { tag: "networks first, each group in the order added",
                  set: null, text: "x.example 10.0.0.1\n10.0.0.2/8 y.example\n300.1.1.1/99",
                  values: ["10.0.0.1", "10.0.0.2/8", "300.1.1.1/99", "x.example", "y.example"],
                  composed: "10.0.0.1\n10.0.0.2/8\n300.1.1.1/99\nx.example\ny.example" },
                { tag: "each line keeps its own comment",
                  set: null, text: "a.example # one\r\nb.example\r\n# only a comment\r\nc.example;d.example #two # three",
                  values: ["a.example", "b.example", "c.example", "d.example"],
                  composed: "a.example  # one\nb.example\nc.example  # two # three\nd.example  # two # three" },
                { tag: "separators and comments alone add nothing",
                  set: null, text: ",, ;\n \t \n# x\n", values: [], composed: "" },
                { tag: "markup stays as typed",
                  set: null, text: "<b>x</b><img src=x> # <i>y</i>",
                  values: ["<b>x</b><img", "src=x>"],
                  composed: "<b>x</b><img  # <i>y</i>\nsrc=x>  # <i>y</i>" },
            ]
        }
        function test_addEntries(data) {
            const dialog = openDialog(data.set)
            dialog.addEntries(data.text)
            compare(values(dialog), data.values)
            compare(dialog.composeText(), data.composed)
            for (const value of data.values)
                verify(dialog.hasValue(value.toUpperCase()), value)
            verify(!dialog.hasValue("missing.example"))
        }

        // A paste of repeats on top of a list that holds thousands already:
        // only the new values go in, in the order of the text.
        function test_aLargePasteOverALargeList() {
            const dialog = openDialog(null)
            const first = []
            for (let i = 0; i < 3000; ++i)
                first.push("h" + i + ".example")
            dialog.addEntries(first.join("\n"))
            const second = []
            for (let i = 2999; i >= 0; i -= 2)
                second.push("H" + i + ".EXAMPLE", "n" + i + ".example")
            dialog.addEntries(second.join(", "))
            compare(dialog.entries.count, 4500)
            compare(dialog.entries.get(3000).value, "n2999.example")
            compare(dialog.entries.get(4499).value, "n1.example")
            compare(dialog.count(false), 4500)
        }

        // Typing into an entry and removing one reach the composed text and
        // the duplicate check; a group emptied again shows its placeholder.
        function test_editsAndRemovalsReachTheText() {
            const dialog = openDialog(null)
            dialog.addEntries("old.example # c\n10.0.0.1")
            // The view lays the sections out on its next frame.
            tryVerify(() => shown(dialog, "ownSetGroup_networks") === "Адреса и сети: 1")
            tryVerify(() => shown(dialog, "ownSetGroup_domains") === "Домены: 1")
            compare(shown(dialog, "ownSetEmpty_networks"), "")
            compare(shown(dialog, "ownSetEmpty_domains"), "")
            let field = null
            tryVerify(() => (field = findChild(dialog.contentItem, "ownEntryValue_1")) !== null)
            compare(field.text, "old.example")
            field.inputItem.forceActiveFocus()
            field.inputItem.selectAll()
            for (const key of " new.example ")
                keyClick(key)
            const comment = findChild(dialog.contentItem, "ownEntryComment_0")
            comment.inputItem.forceActiveFocus()
            for (const key of " lan ")
                keyClick(key)
            compare(dialog.composeText(), "10.0.0.1  # lan\nnew.example  # c", "what was typed goes trimmed")
            verify(!dialog.hasValue("OLD.example"))
            verify(dialog.hasValue("NEW.example"))
            dialog.addEntries("old.example new.example")
            compare(values(dialog), ["10.0.0.1", " new.example ", "old.example"], "a typed value counts trimmed")
            findChild(dialog.contentItem, "ownEntryRemove_0").clicked()
            compare(dialog.composeText(), "new.example  # c\nold.example")
            compare(dialog.entries.get(0).value, " new.example ", "the field keeps what was typed")
            compare(dialog.count(true), 0)
            tryVerify(() => shown(dialog, "ownSetEmpty_networks") === "Записей нет")
            tryVerify(() => shown(dialog, "ownSetGroup_networks") === "Адреса и сети: 0")
            dialog.addEntries("10.0.0.1")
            compare(dialog.composeText(), "10.0.0.1\nnew.example  # c\nold.example")
        }
    }

    // A paste of 10,000 entries into the own-set dialog, against a bare split
    // and sort of the same text. The optimised build's benchmark stage runs
    // the same pair, in turns, and prints their ratio
    // (ui/shell/own_set_paste_bench.cpp).
    TestCase {
        name: "OwnSetPaste"
        when: windowShown

        function pasted() {
            const lines = []
            for (let i = 0; i < 10000; ++i)
                lines.push(i % 2 ? "10." + (i >> 8 & 255) + "." + (i & 255) + ".0/24  # офис " + i : "host" + i + ".example")
            return lines.join("\n")
        }

        // How long it takes is the benchmarks' business below; this shows
        // that every entry arrives and reads back in order.
        function test_tenThousandEntriesArriveWhole() {
            const text = pasted()
            let started = Date.now()
            const bare = text.split(/[\s,;]+/).sort()
            const bareMs = Math.max(1, Date.now() - started)
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.openFor(null)
            tryVerify(() => dialog.opened)
            started = Date.now()
            dialog.addEntries(text)
            const composed = dialog.composeText()
            const dialogMs = Date.now() - started
            console.log("own-set paste of 10000 entries:", dialogMs, "ms; bare split and sort:", bareMs, "ms")
            compare(dialog.entries.count, 10000)
            compare(dialog.count(true), 5000)
            verify(composed.startsWith("10.0.1.0/24  # офис 1\n"))
            verify(composed.endsWith("\nhost9998.example"))
            dialog.close()
        }

        function benchmark_pasteIntoTheDialog() {
            const text = pasted()
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.openFor(null)
            dialog.addEntries(text)
            dialog.composeText()
        }
        function benchmark_bareSplitAndSort() {
            pasted().split(/[\s,;]+/).sort()
        }
    }
}
