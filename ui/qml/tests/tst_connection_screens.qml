import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// The Connections tab's screens in each fixture state, light and dark,
// Russian and English: every one renders; with PELORIN_SCREENS_DIR set
// the pictures are saved there for review.
Item {
    id: root
    width: 1000
    height: 760

    readonly property string office: "00000000-0000-4000-8000-000000000001"

    // The window's plate, which the panes leave to the window.
    Rectangle { anchors.fill: parent; color: Theme.window }

    Component { id: listComponent; ConnectionList { width: 270; height: 700 } }
    Component { id: emptyComponent; ConnectionEmptyState { width: 700; height: 500 } }
    Component { id: cardComponent; ConnectionCard { width: 720; height: 740 } }
    Component { id: probeComponent; RouteProbeDialog {} }
    Component { id: leaveComponent; LeaveFormDialog {} }
    Component { id: gatewayComponent; GatewayPauseDialog {} }

    TestCase {
        name: "ConnectionScreens"
        when: windowShown

        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setLanguage("ru")
            ThemeWatcher.setMode("auto")
        }

        function shoot(item, name) {
            waitForRendering(item)
            let done = false
            let size = 0
            // Dialogs are drawn in the window's overlay, above the root.
            const target = item === root && root.Window.window ? root.Window.window.contentItem : root
            target.grabToImage(result => {
                size = result.image ? 1 : 0
                const dir = AgentHarness.screensDir()
                if (dir !== "")
                    result.saveToFile(dir + "/" + name + ".png")
                done = true
            })
            tryVerify(() => done, 5000, name)
        }

        function variants() {
            return [{ lang: "ru", mode: "light" }, { lang: "en", mode: "dark" }]
        }

        function test_lists_data() {
            return [{ tag: "empty", fixture: "connectionsEmpty" }, { tag: "drafts", fixture: "connectionsDrafts" },
                    { tag: "200", fixture: "connections200" }]
        }
        function test_lists(data) {
            for (const v of variants()) {
                AgentHarness.setLanguage(v.lang)
                ThemeWatcher.setMode(v.mode)
                AgentHarness.applyState(AgentHarness.fixture(data.fixture))
                const list = createTemporaryObject(listComponent, root, { selectedKind: "profile", selectedId: office })
                shoot(list, "list-" + data.tag + "-" + v.lang + "-" + v.mode)
                list.destroy()
                if (data.tag === "empty") {
                    const empty = createTemporaryObject(emptyComponent, root)
                    shoot(empty, "empty-" + v.lang + "-" + v.mode)
                    empty.destroy()
                }
                // The next variant draws on a clear window.
                waitForRendering(root)
            }
        }

        function test_cards_data() {
            const cases = []
            const ids = [["internal", "001", "connected"], ["internal", "002", "reconnecting"],
                         ["internal", "003", "untrusted"], ["internal", "004", "paused"], ["internal", "005", "stale"],
                         ["exit", "011", "connected"], ["exit", "012", "off"], ["internal", "901", "new"],
                         ["exit", "902", "new"]]
            for (const [kind, id, what] of ids) {
                for (const section of ["status", "profile", "checks", "log"])
                    cases.push({ tag: kind + "-" + what + "-" + section, kind: kind, id: "00000000-0000-4000-8000-000000000" + id,
                                 section: section })
            }
            return cases
        }
        // The fake agent over the fixture, so that the card's form, checks
        // and log load as they do against the agent; the fixture's open
        // forms are the ones it opens.
        function startAgent(fixture) {
            const state = AgentHarness.fixture(fixture)
            const saved = {}
            for (const edit of state.edits || []) {
                if (edit.target.id)
                    saved[String(edit.target.id).toUpperCase()] = edit[edit.target.kind]
            }
            AgentHarness.start({ state: state, editing: { saved: saved }, logs: { lines: 30, records: 30 } })
            tryVerify(() => Agent.connected && Agent.hasState, 5000)
        }
        // Whether the card's section shows what it loads.
        function sectionLoaded(card, section) {
            const item = card.contentLoader.item
            if (!item)
                return false
            if (section === "profile")
                return item.formLoaded === true
            if (section === "checks")
                return item.catalog.loaded
            if (section === "log")
                return item.logView.poller.loaded
            return true
        }
        function test_cards(data) {
            // Only the status section shows the physical network.
            const fixtures = data.section === "status" ? ["connectionsDrafts", "connectionsNoPhysical"] : ["connectionsDrafts"]
            for (const fixture of fixtures) {
                startAgent(fixture)
                const card = createTemporaryObject(cardComponent, root, { connectionId: data.id, kind: data.kind, section: data.section })
                tryVerify(() => sectionLoaded(card, card.effectiveSection), 5000, data.tag)
                shoot(card, "card-" + data.tag + "-" + fixture)
                card.destroy()
                AgentHarness.stop()
            }
        }

        function test_dialogs() {
            AgentHarness.applyState(AgentHarness.fixture("connectionsStatuses"))
            const probe = createTemporaryObject(probeComponent, root, { connectionId: office, title: "Офис" })
            probe.open()
            tryVerify(() => probe.probeResult !== null)
            shoot(root, "probe-error")
            probe.probeResult = { ok: true, report: AgentHarness.fixture("connectionsProbeReport") }
            shoot(root, "probe-report")
            probe.close()
            const leave = createTemporaryObject(leaveComponent, root)
            leave.ask("quit", "profile", "Офис", false)
            tryVerify(() => leave.opened)
            shoot(root, "leave-single")
            leave.askMany("close", [{ kind: "exit", name: "Новый выход", isNew: true }, { kind: "directList", name: "", isNew: false }])
            shoot(root, "leave-many")
            leave.close()
            const gateway = createTemporaryObject(gatewayComponent, root)
            Agent.offerGatewayPrompt({ id: "00000000-0000-4000-8000-000000000004", title: "Шлюз занят",
                                       message: "Шлюзом пользуется ноутбук. Поставить его на паузу?", holder: "ноутбук",
                                       choices: [{ choice: "tenMinutes", title: "10 минут" }, { choice: "manual", title: "Пока не сниму" }] })
            tryVerify(() => gateway.opened)
            shoot(root, "gateway")
            Agent.dismissGatewayPrompt()
        }
    }
}
