import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 900
    height: 700

    readonly property string office: "00000000-0000-4000-8000-000000000001"
    readonly property string stock: "00000000-0000-4000-8000-000000000002"
    readonly property string newProfile: "00000000-0000-4000-8000-000000000901"
    readonly property string newExit: "00000000-0000-4000-8000-000000000902"

    // The shared tool tip's rules, as the window has them.
    SharedToolTip {}

    Component {
        id: cardComponent
        ConnectionCard {
            width: 800
            height: 650
            onSectionRequested: s => section = s
        }
    }
    Component {
        id: headerComponent
        ConnectionHeader { width: 800 }
    }
    Component {
        id: headerWindow
        Window {
            property alias header: windowHeader
            width: 600
            height: 200
            ConnectionHeader { id: windowHeader; width: 600 }
        }
    }
    Component {
        id: tabsComponent
        SectionTabs {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "ConnectionCard"
        when: windowShown

        property var drafts: null
        function init() {
            if (!drafts)
                drafts = AgentHarness.fixture("connectionsDrafts")
            AgentHarness.applyState(drafts)
        }
        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setAutoRestart(true)
        }
        function state() { return JSON.parse(JSON.stringify(drafts)) }
        function typeOf(item) { return item ? String(item).split("_QML")[0].split("(")[0] : "" }

        function test_newConnectionShowsItsEditorInEverySection_data() {
            return [{ tag: "status", section: "status" }, { tag: "checks", section: "checks" },
                    { tag: "log", section: "log" }, { tag: "profile", section: "profile" }]
        }
        function test_newConnectionShowsItsEditorInEverySection(data) {
            const card = createTemporaryObject(cardComponent, root, { connectionId: newProfile, section: data.section })
            compare(typeOf(card.contentLoader.item), "ProfileEditor")
            verify(!card.tabsItem.visible)
            verify(!card.isSaved)
            verify(findChild(card.headerItem, "headerHint").visible)
            verify(!findChild(card.headerItem, "probeButton").visible)
            verify(!findChild(card.headerItem, "headerSwitch").visible)
        }

        function test_sectionsOfASavedCard_data() {
            return [
                { tag: "internal status", kind: "internal", id: "00000000-0000-4000-8000-000000000001", section: "status", type: "InternalStatusView" },
                { tag: "exit status", kind: "exit", id: "00000000-0000-4000-8000-000000000011", section: "status", type: "ExitStatusView" },
                { tag: "internal profile", kind: "internal", id: "00000000-0000-4000-8000-000000000001", section: "profile", type: "ProfileEditor" },
                { tag: "exit profile", kind: "exit", id: "00000000-0000-4000-8000-000000000011", section: "profile", type: "ExitEditor" },
                { tag: "checks", kind: "exit", id: "00000000-0000-4000-8000-000000000011", section: "checks", type: "ChecksEditor" },
                { tag: "log", kind: "internal", id: "00000000-0000-4000-8000-000000000001", section: "log", type: "ConnectionLog" },
                { tag: "unknown", kind: "internal", id: "00000000-0000-4000-8000-000000000001", section: "other", type: "ProfileEditor" },
            ]
        }
        function test_sectionsOfASavedCard(data) {
            const card = createTemporaryObject(cardComponent, root, { connectionId: data.id, kind: data.kind, section: data.section })
            compare(typeOf(card.contentLoader.item), data.type)
            verify(card.tabsItem.visible)
            compare(card.tabsItem.current, data.section)
            if ("connectionId" in card.contentLoader.item)
                compare(card.contentLoader.item.connectionId, data.id)
            if ("kind" in card.contentLoader.item)
                compare(card.contentLoader.item.kind, data.kind)
        }

        function test_firstSaveKeepsTheEditor() {
            const card = createTemporaryObject(cardComponent, root, { connectionId: newProfile, section: "profile" })
            const editor = card.contentLoader.item
            const changed = state()
            changed.rows.push({ id: newProfile, kind: "internal", title: "Склад 2", isOn: false,
                                status: "disconnected", statusText: "Отключено", tone: "idle" })
            changed.edits[0].profile.isNew = false
            AgentHarness.applyState(changed)
            tryVerify(() => card.tabsItem.visible)
            verify(card.contentLoader.item === editor)
            compare(card.tabsItem.current, "profile")
            compare(findChild(card.headerItem, "headerTitle").text, "Склад 2")
        }

        function test_saveWhileTheHostHoldsTheLog() {
            const card = createTemporaryObject(cardComponent, root, { connectionId: newProfile, section: "log" })
            compare(typeOf(card.contentLoader.item), "ProfileEditor")
            const changed = state()
            changed.edits[0].profile.isNew = false
            AgentHarness.applyState(changed)
            tryCompare(card, "effectiveSection", "log")
            compare(typeOf(card.contentLoader.item), "ConnectionLog")
        }

        function test_killedAgentNeverFlashesTheEditor() {
            AgentHarness.setAutoRestart(false)
            AgentHarness.start({ fixture: "connectionsStatuses" })
            tryVerify(() => Agent.hasState, 10000)
            const card = createTemporaryObject(cardComponent, root, { connectionId: office, section: "status" })
            const statusView = card.contentLoader.item
            compare(typeOf(statusView), "InternalStatusView")
            const loads = createTemporaryObject(spyComponent, root, { target: card.contentLoader, signalName: "loaded" })
            Agent.call("fake.crash")
            tryVerify(() => !Agent.hasState, 10000)
            wait(50)
            compare(loads.count, 0)
            verify(card.contentLoader.item === statusView)
            verify(!card.tabsItem.visible)
        }

        function test_lostLinkKeepsANewConnectionsEditor() {
            const card = createTemporaryObject(cardComponent, root, { connectionId: newExit, kind: "exit", section: "status" })
            const editor = card.contentLoader.item
            AgentHarness.stop()
            wait(50)
            verify(card.contentLoader.item === editor)
        }

        function test_sameSectionKeepsTheContent() {
            const card = createTemporaryObject(cardComponent, root, { connectionId: office, section: "status" })
            const loads = createTemporaryObject(spyComponent, root, { target: card.contentLoader, signalName: "loaded" })
            card.section = "status"
            AgentHarness.applyState(state())
            wait(20)
            compare(loads.count, 0)
        }

        function test_contentSignalsReachTheHost() {
            const exitCard = createTemporaryObject(cardComponent, root,
                                                   { connectionId: "00000000-0000-4000-8000-000000000011", kind: "exit" })
            const direct = createTemporaryObject(spyComponent, root, { target: exitCard, signalName: "directListRequested" })
            waitForRendering(exitCard)
            const openList = findChild(exitCard.contentLoader.item, "openDirectList")
            exitCard.contentLoader.item.contentY = exitCard.contentLoader.item.contentHeight - exitCard.contentLoader.item.height
            waitForRendering(exitCard)
            mouseClick(openList)
            compare(direct.count, 1)
            const changed = state()
            changed.rows[0].status = "authFailed"
            changed.rows[0].note = "Неверный пароль"
            AgentHarness.applyState(changed)
            const card = createTemporaryObject(cardComponent, root, { connectionId: office })
            const button = findChild(card.contentLoader.item, "fixLoginButton")
            verify(button.visible)
            waitForRendering(card)
            mouseClick(button)
            tryCompare(card, "effectiveSection", "profile")
            compare(typeOf(card.contentLoader.item), "ProfileEditor")
        }

        function test_logFollowsRenames() {
            const card = createTemporaryObject(cardComponent, root, { connectionId: office, section: "log" })
            const log = card.contentLoader.item
            compare(log.subjectName, "Офис")
            const changed = state()
            changed.rows[0].title = "Главный офис"
            AgentHarness.applyState(changed)
            compare(log.subjectName, "Главный офис")
            compare(log.logView.subjectName, "Главный офис")
        }

        // The log tab of a card 720 px wide, in both languages, also after
        // starting narrow: once the line count shows, no two items of the
        // log's toolbar overlap, and none leaves it.
        function test_logToolbarItemsKeepApart_data() {
            const cases = []
            for (const lang of ["ru", "en"]) {
                cases.push({ tag: lang, lang: lang, widths: [720] })
                cases.push({ tag: lang + " from narrow", lang: lang, widths: [400, 720] })
            }
            return cases
        }
        function test_logToolbarItemsKeepApart(data) {
            AgentHarness.setLanguage(data.lang)
            AgentHarness.start({ state: drafts, logs: { lines: 30 } })
            tryVerify(() => Agent.connected && Agent.hasState, 5000)
            const card = createTemporaryObject(cardComponent, root, { connectionId: office, section: "log", width: data.widths[0] })
            const view = card.contentLoader.item.logView
            tryCompare(view.view, "count", 30, 5000)
            const toolbar = findChild(view, "logToolbar")
            for (const width of data.widths.slice(1)) {
                card.width = width
                waitForRendering(card)
            }
            verify(findChild(view, "logCount").visible)
            waitForRendering(card)
            const names = ["followBox", "logCount", "openFileButton", "openFolderButton", "clearButton"]
            const rects = names.map(name => {
                const item = findChild(toolbar, name)
                const at = item.mapToItem(toolbar, 0, 0)
                return { name: name, x: at.x, y: at.y, right: at.x + item.width, bottom: at.y + item.height }
            })
            for (let i = 0; i < rects.length; ++i) {
                const a = rects[i]
                verify(a.x >= -0.5 && a.right <= toolbar.width + 0.5, a.name + " leaves the toolbar: " + JSON.stringify(a))
                for (let j = i + 1; j < rects.length; ++j) {
                    const b = rects[j]
                    const apart = a.right <= b.x + 0.5 || b.right <= a.x + 0.5
                        || a.bottom <= b.y + 0.5 || b.bottom <= a.y + 0.5
                    verify(apart, a.name + " " + JSON.stringify(a) + " overlaps " + b.name + " " + JSON.stringify(b))
                }
            }
            AgentHarness.setLanguage("ru")
        }

        function test_headerOfANewExit() {
            const header = createTemporaryObject(headerComponent, root, { connectionId: newExit, kind: "exit" })
            compare(header.title, "Новый выход")
            compare(header.flag, "\u{1F1F3}\u{1F1F1}")
            header.countryNames = { NL: "Нидерланды" }
            compare(header.title, "Нидерланды")
            compare(findChild(header, "headerHint").text, "Заполните поля и нажмите «Добавить»: ключ клиента уже создан")
            const internal = createTemporaryObject(headerComponent, root, { connectionId: newProfile })
            compare(findChild(internal, "headerHint").text, "Заполните поля и нажмите «Добавить»")
            compare(internal.title, "Новое подключение")
        }

        function test_compactRouteButton() {
            const header = createTemporaryObject(headerComponent, root, { connectionId: office, width: 499 })
            const button = findChild(header, "probeButton")
            verify(header.compact)
            compare(button.text, "")
            compare(button.width, Theme.controlHeight + 8)
            verify(header.probeTip.startsWith("Проверить маршрут:"))
            header.width = 500
            verify(!header.compact)
            compare(button.text, "Проверить маршрут…")
            compare(header.probeTip, "Показать маршруты для сервера, адреса профиля и DNS")
            const spy = createTemporaryObject(spyComponent, root, { target: header, signalName: "probeRequested" })
            mouseClick(button)
            compare(spy.count, 1)
        }

        function test_metricsMoveToASecondLine() {
            const changed = state()
            changed.rows[0].metrics = "↓ 12.5 МБ/с ↑ 300 КБ/с, пинг 12 мс, 3 домена"
            AgentHarness.applyState(changed)
            const header = createTemporaryObject(headerComponent, root, { connectionId: office, width: 900 })
            const statusRow = findChild(header, "headerStatusRow")
            const status = findChild(header, "headerStatus")
            const inline = findChild(header, "headerMetrics")
            const needed = Math.ceil(status.implicitWidth + 5 + inline.implicitWidth + 1)
            tryVerify(() => statusRow.width > needed)
            header.width -= statusRow.width - needed
            tryCompare(statusRow, "width", needed)
            verify(statusRow.oneLine)
            verify(inline.visible)
            compare(inline.objectName, "headerMetrics")
            header.width -= 1
            tryVerify(() => !statusRow.oneLine)
            const below = findChild(header, "headerMetrics")
            verify(below !== inline)
            verify(below.visible && !inline.visible)
            compare(below.text, changed.rows[0].metrics)
            const tip = findChild(header, "headerMetricsTip") || below.resources.find(r => r.objectName === "headerMetricsTip")
            compare(tip.contentItem.textFormat, Text.PlainText)
            compare(status.width, status.implicitWidth)
            // A jump from wide to narrow in one step leaves the status whole.
            header.width = 520
            tryVerify(() => !statusRow.oneLine)
            compare(status.width, Math.min(status.implicitWidth, statusRow.width))
        }

        function test_hiddenWindowStopsTheBadgeRing() {
            const window = createTemporaryObject(headerWindow, root)
            window.header.connectionId = stock  // reconnecting: tone "progress"
            window.show()
            const badge = findChild(window.header, "headerBadge")
            tryCompare(badge, "tone", "progress")
            window.hide()
            tryCompare(badge, "tone", "")
            window.show()
            tryCompare(badge, "tone", "progress")
        }

        function test_switchTooltipFollowsTheService() {
            const header = createTemporaryObject(headerComponent, root, { connectionId: office })
            const toggle = findChild(header, "headerSwitch")
            compare(header.switchTip, "Выключить подключение")
            compare(toggle.Accessible.name, "Подключение «Офис»")
            const changed = state()
            changed.link = { kind: "connecting" }
            AgentHarness.applyState(changed)
            compare(header.switchTip, "Служба не отвечает")
            verify(!toggle.enabled)
            verify(!findChild(header, "probeButton").enabled)
        }

        // A click before the hint's delay ran out: the hint that then shows
        // names the next click, in the header's own words.
        function test_switchHintFollowsAClickBeforeItShows() {
            const off = state()
            off.rows[0].isOn = false
            AgentHarness.setTimings(1500, 6000)
            AgentHarness.start({ state: state(),
                                 commands: { "connection.setEnabled": { delayMs: 300, ok: {}, state: off } } })
            tryVerify(() => Agent.linkReady, 5000)
            const header = createTemporaryObject(headerComponent, root, { connectionId: office })
            const toggle = findChild(header, "headerSwitch")
            tryCompare(header, "switchTip", "Выключить подключение")
            waitForRendering(header)
            const tip = toggle.ToolTip.toolTip
            mouseMove(toggle, toggle.width / 2, toggle.height / 2)
            mouseClick(toggle)
            verify(toggle.pendingNow)
            tryVerify(() => tip.visible && tip.parent === toggle, 5000)
            compare(tip.text, "Включить подключение")
            tryVerify(() => !toggle.pendingNow, 5000)
            compare(tip.text, "Включить подключение")
            mouseMove(root, root.width - 1, root.height - 1)
            tryVerify(() => !tip.visible, 5000)
        }

        function test_markupInTitleAndStatus() {
            const changed = state()
            changed.rows[0].title = "<b>x</b><img src=x>"
            changed.rows[0].statusText = "<b>x</b><img src=x>"
            AgentHarness.applyState(changed)
            const header = createTemporaryObject(headerComponent, root, { connectionId: office })
            for (const name of ["headerTitle", "headerStatus"]) {
                compare(findChild(header, name).text, "<b>x</b><img src=x>")
                compare(findChild(header, name).textFormat, Text.PlainText)
            }
        }

        function test_tabsArrows_data() {
            return [
                { tag: "Left on the first", current: "status", key: Qt.Key_Left, asked: [] },
                { tag: "Right on the last", current: "log", key: Qt.Key_Right, asked: [] },
                { tag: "Right from the first", current: "status", key: Qt.Key_Right, asked: ["profile"] },
                { tag: "Left from the last", current: "log", key: Qt.Key_Left, asked: ["checks"] },
                { tag: "Right with no current", current: "none", key: Qt.Key_Right, asked: ["profile"] },
                { tag: "Return on the current", current: "checks", key: Qt.Key_Return, asked: ["checks"] },
            ]
        }
        function test_tabsArrows(data) {
            const card = createTemporaryObject(cardComponent, root, { connectionId: office })
            const tabs = card.tabsItem
            const spy = createTemporaryObject(spyComponent, root, { target: tabs, signalName: "activated" })
            // The host ignores the request here: current stays.
            card.sectionRequested.disconnect(card.sectionRequested)
            const index = Math.max(0, tabs.indexOfSection(data.current))
            const segment = findChild(tabs, "section_" + card.sections[index].id)
            tabs.current = data.current
            segment.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(spy.signalArguments.map(args => args[0]), data.asked)
            if (data.asked.length > 0 && data.key !== Qt.Key_Return)
                verify(findChild(tabs, "section_" + data.asked[0]).activeFocus)
            else
                verify(segment.activeFocus)
        }

        // Keyboard focus on a segment shows in the accent: on the current
        // one, whose accent fill would swallow a border, as the ring outside
        // it; on another as its own border. A click shows no ring.
        function test_tabsFocusRingShowsOnTheCurrentSegment_data() {
            return [{ tag: "current", id: "status", ring: true, border: 0 },
                    { tag: "another", id: "profile", ring: false, border: 2 }]
        }
        function test_tabsFocusRingShowsOnTheCurrentSegment(data) {
            const tabs = createTemporaryObject(tabsComponent, root, {
                sections: [{ id: "status", title: "Состояние" }, { id: "profile", title: "Профиль" }],
                current: "status" })
            waitForRendering(tabs)
            const segment = findChild(tabs, "section_" + data.id)
            const ring = findChild(segment, "segmentFocusRing")
            verify(ring && !ring.visible)
            segment.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(() => segment.visualFocus)
            compare(ring.visible, data.ring)
            compare(segment.background.border.width, data.border)
            if (data.ring) {
                compare(ring.border.color, Theme.accent)
                // Outside the accent fill, on the switch's grey.
                verify(ring.width > segment.width && ring.height > segment.height)
            } else {
                compare(segment.background.border.color, Theme.accent)
            }
            mouseClick(findChild(tabs, "section_" + (data.id === "status" ? "profile" : "status")))
            mouseClick(segment)
            verify(!ring.visible)
            compare(segment.background.border.width, 0)
        }

        function test_emptyTabs() {
            const tabs = createTemporaryObject(tabsComponent, root)
            compare(tabs.implicitWidth, 4)
            compare(tabs.implicitHeight, 28)
            compare(tabs.indexOfSection("status"), -1)
        }

        // "Исправить логин или пароль" opens the profile with the keyboard in
        // the login field, which the page brings into view.
        function test_fixLoginFocusesTheLoginField() {
            const s = state()
            const row = s.rows.find(r => r.id === office)
            row.status = "authFailed"
            row.statusText = "Ошибка входа"
            row.note = "Шлюз отверг логин или пароль"
            s.edits = []
            const saved = {}
            saved[office] = { profile: { id: office, name: "Офис", host: "gw.example.org", port: 443,
                                         username: "ivan" }, password: "old" }
            AgentHarness.start({ state: s, editing: {
                templates: { profile: { profile: { name: "", host: "", port: 443 }, password: "" } }, saved: saved } })
            tryVerify(() => Agent.hasState, 5000)
            const card = createTemporaryObject(cardComponent, root, { connectionId: office, section: "status", height: 300 })
            tryVerify(() => findChild(card, "fixLoginButton") !== null && findChild(card, "fixLoginButton").visible, 5000)
            const button = findChild(card, "fixLoginButton")
            waitForRendering(card)
            mouseClick(button)
            compare(card.section, "profile")
            const editor = card.contentLoader.item
            tryCompare(editor, "view", "form", 5000)
            const login = findChild(editor, "fieldUsername")
            tryVerify(() => login.inputItem.activeFocus, 5000)
            const top = login.mapToItem(card.contentLoader, 0, 0).y
            verify(top >= 0 && top + login.height <= card.contentLoader.height, "login field at " + top)
        }

        function test_englishCard() {
            AgentHarness.setLanguage("en")
            const card = createTemporaryObject(cardComponent, root, { connectionId: office })
            compare(findChild(card.tabsItem, "section_status").text, "Status")
            compare(findChild(card.headerItem, "probeButton").text, "Check route…")
            AgentHarness.setLanguage("ru")
        }
    }
}
