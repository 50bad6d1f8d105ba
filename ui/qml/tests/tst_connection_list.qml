import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 700
    height: 600

    readonly property string office: "00000000-0000-4000-8000-000000000001"
    readonly property string newProfile: "00000000-0000-4000-8000-000000000901"

    Component {
        id: listComponent
        ConnectionList {
            width: 270
            height: 560
            // The host's part: it writes the requested selection back.
            onSelectRequested: (kind, id) => { selectedKind = kind; selectedId = id }
        }
    }
    Component {
        id: windowComponent
        Window {
            property alias list: windowList
            width: 300
            height: 500
            ConnectionList { id: windowList; anchors.fill: parent }
        }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }
    Component {
        id: rowComponent
        Item {
            property alias row: lone
            width: 240
            height: 46
            ConnectionListRow { id: lone; title: "Офис"; subtitle: "Подключено"; tone: "good" }
        }
    }
    // Watches the internal rows model (a SignalSpy on the Agent object's
    // models outlives its test).
    Component {
        id: rowsWatch
        Connections {
            target: Agent.internalRows
            property int resets: 0
            property var changedRows: []
            function onModelReset() { ++resets }
            function onDataChanged(topLeft, bottomRight) {
                for (let r = topLeft.row; r <= bottomRight.row; ++r)
                    changedRows = changedRows.concat([r])
            }
        }
    }
    Component {
        id: emptyComponent
        ConnectionEmptyState { width: 400; height: 400 }
    }
    Component {
        id: menuHost
        Item {
            property alias menu: menu
            property alias under: under
            width: 600
            height: 500
            Button { id: under; objectName: "under"; x: 0; y: 250; width: 300; height: 200; text: "под меню" }
            AddMenu { id: menu; x: 20; y: 460 }
        }
    }

    TestCase {
        name: "ConnectionList"
        when: windowShown

        property var statuses: null
        function init() {
            if (!statuses)
                statuses = AgentHarness.fixture("connectionsDrafts")
            AgentHarness.applyState(statuses)
        }
        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setAutoRestart(true)
        }
        function state() { return JSON.parse(JSON.stringify(statuses)) }
        // A list whose view has made the delegates of what shows.
        function makeList(props) {
            const list = createTemporaryObject(listComponent, root, props || {})
            waitForRendering(list)
            return list
        }
        function rowOf(list, id) { return findChild(list, "row_" + id) }

        function test_rowsInScreenOrder() {
            const list = makeList()
            const order = list.entries().map(e => e.kind + ":" + e.id.substr(-3))
            compare(order, ["profile:001", "profile:002", "profile:003", "profile:004", "profile:005", "profile:901",
                            "exit:011", "exit:012", "exit:902", "directList:"])
            compare(list.draftCount, 2)
            compare(list.directCount, 5)
            const draft = rowOf(list, newProfile)
            compare(findChild(draft, "title").text, "Новое подключение")
            verify(findChild(draft, "title").font.italic)
            compare(findChild(draft, "subtitle").text, "Не сохранено")
            verify(findChild(draft, "unsavedDot").visible)
            const exitDraft = rowOf(list, "00000000-0000-4000-8000-000000000902")
            compare(findChild(exitDraft, "title").text, "Новый выход")
            compare(exitDraft.flag, "\u{1F1F3}\u{1F1F1}")
            list.countryNames = { NL: "Нидерланды" }
            compare(findChild(exitDraft, "title").text, "Нидерланды")
            compare(findChild(rowOf(list, office), "subtitle").text, "Подключено \u00B7 12 мс")
            verify(findChild(rowOf(list, "direct"), "unsavedDot").visible)
            compare(findChild(list, "addFirstProfile"), null)
        }

        function test_onlyExitsOffersTheFirstInternalNetwork() {
            AgentHarness.setAutoRestart(false)
            AgentHarness.start({ state: {
                link: { kind: "ready" },
                rows: [{ id: "00000000-0000-4000-8000-000000000011", kind: "exit", title: "Выход", isOn: false,
                         status: "disconnected", statusText: "Отключено", tone: "idle" }],
                edits: [] } })
            tryVerify(() => Agent.hasState, 10000)
            const list = makeList()
            const button = findChild(list, "addFirstProfile")
            verify(button.visible)
            const content = list.flickable.contentItem
            const yOf = item => item.mapToItem(content, 0, 0).y
            verify(yOf(button) > yOf(findChild(list, "internalHeading")))
            verify(yOf(button) < yOf(findChild(list, "exitHeading")))
            verify(button.enabled)
            const spy = createTemporaryObject(spyComponent, root, { target: list, signalName: "addProfileRequested" })
            mouseClick(button)
            compare(spy.count, 1)
            // The agent goes away: the button stays, disabled.
            Agent.call("fake.exit", { code: 0 })
            tryVerify(() => !Agent.connected, 10000)
            verify(button.visible)
            verify(!button.enabled)
        }

        function test_typingRetitlesTheDraftInPlace() {
            const list = makeList()
            const before = rowOf(list, newProfile)
            const changed = state()
            changed.edits[0].profile.profile.name = "Склад 2"
            AgentHarness.applyState(changed)
            const after = rowOf(list, newProfile)
            verify(after === before)
            compare(findChild(after, "title").text, "Склад 2")
            // A second new draft of the kind makes the rows anew.
            changed.edits.push({ target: { kind: "profile", id: "00000000-0000-4000-8000-000000000903" },
                                 isDirty: true, profile: { isNew: true, profile: { name: "Ещё" } } })
            AgentHarness.applyState(changed)
            compare(list.profileDrafts.count, 2)
            tryVerify(() => rowOf(list, "00000000-0000-4000-8000-000000000903") !== null)
        }

        function test_changedFormShowsTheDotAndRevertRemovesIt() {
            const list = makeList()
            const stock = "00000000-0000-4000-8000-000000000002"
            const changed = state()
            changed.edits.push({ target: { kind: "profile", id: stock.toLowerCase() }, isDirty: true,
                                 profile: { isNew: false, profile: { name: "Склад" } } })
            AgentHarness.applyState(changed)
            const dot = findChild(rowOf(list, stock), "unsavedDot")
            verify(dot.visible)
            verify(rowOf(list, stock).Accessible.name.endsWith(", есть несохранённые изменения"))
            changed.edits[changed.edits.length - 1].isDirty = false
            AgentHarness.applyState(changed)
            verify(!dot.visible)
            compare(list.dirtyIds[stock], undefined)
        }

        function test_keys_data() {
            const first = { kind: "profile", id: "00000000-0000-4000-8000-000000000001" }
            const second = { kind: "profile", id: "00000000-0000-4000-8000-000000000002" }
            const last = { kind: "directList", id: "" }
            return [
                { tag: "Down on the last", from: last, key: Qt.Key_Down, to: null },
                { tag: "Up on the first", from: first, key: Qt.Key_Up, to: null },
                { tag: "Down from the first", from: first, key: Qt.Key_Down, to: second },
                { tag: "Page Down", from: first, key: Qt.Key_PageDown, to: { kind: "profile", id: newProfile } },
                { tag: "Page Up past the top", from: second, key: Qt.Key_PageUp, to: first },
                { tag: "End", from: first, key: Qt.Key_End, to: last },
                { tag: "Home", from: last, key: Qt.Key_Home, to: first },
                { tag: "Down with nothing selected", from: { kind: "", id: "" }, key: Qt.Key_Down, to: first },
                { tag: "Up with nothing selected", from: { kind: "", id: "" }, key: Qt.Key_Up, to: last },
            ]
        }
        function test_keys(data) {
            const list = makeList({ selectedKind: data.from.kind, selectedId: data.from.id })
            const spy = createTemporaryObject(spyComponent, root, { target: list, signalName: "selectRequested" })
            list.forceActiveFocus()
            keyClick(data.key)
            if (data.to === null) {
                compare(spy.count, 0)
            } else {
                compare(spy.count, 1)
                compare(spy.signalArguments[0][0], data.to.kind)
                compare(spy.signalArguments[0][1], data.to.id)
            }
        }

        function test_keysOnTheAddButtonMoveNothing() {
            const list = makeList({ selectedKind: "profile", selectedId: office })
            const spy = createTemporaryObject(spyComponent, root, { target: list, signalName: "selectRequested" })
            list.addMenu.button.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Down)
            compare(spy.count, 0)
            verify(!rowOf(list, office).focusRing)
            list.forceActiveFocus(Qt.TabFocusReason)
            verify(rowOf(list, office).focusRing)
        }

        function test_clickAsksAndTheHostDecides() {
            // This host refuses every change.
            const refusing = createTemporaryObject(listComponent, root, { selectedKind: "profile", selectedId: office })
            refusing.selectRequested.connect(() => { refusing.selectedKind = "profile"; refusing.selectedId = office })
            const spy = createTemporaryObject(spyComponent, root, { target: refusing, signalName: "selectRequested" })
            waitForRendering(refusing)
            const stock = rowOf(refusing, "00000000-0000-4000-8000-000000000002")
            mouseClick(stock)
            compare(spy.count, 1)
            verify(!stock.selected)
            verify(refusing.pointerUsed && refusing.activeFocus)
            verify(!rowOf(refusing, office).focusRing)
        }

        // One row alone: the texts sit as a pair in the middle of the row and
        // give way to the unsaved dot at the right edge; the fill follows the
        // pointer, the selection and the focus ring, and leaves the scene when
        // there is nothing to paint; a tap reports a click.
        function test_rowLayout_data() {
            return [{ tag: "saved", unsaved: false, textWidth: 240 - 32 - 24 - 10 },
                    { tag: "unsaved", unsaved: true, textWidth: 240 - 32 - 24 - 10 - 17 }]
        }
        function test_rowLayout(data) {
            const row = createTemporaryObject(rowComponent, root).row
            row.unsaved = data.unsaved
            const title = findChild(row, "title")
            const subtitle = findChild(row, "subtitle")
            const dot = findChild(row, "unsavedDot")
            compare(row.width, 240)
            compare(row.height, 46)
            const at = item => item.mapToItem(row, 0, 0)
            compare(at(row.badge).x, 16)
            compare(at(title).x, 16 + 24 + 10)
            compare(at(subtitle).x, at(title).x)
            compare(title.width, data.textWidth)
            compare(subtitle.width, data.textWidth)
            compare(at(subtitle).y, at(title).y + title.height + 1)
            const middle = (at(title).y + at(subtitle).y + subtitle.height) / 2
            verify(Math.abs(middle - 23) <= 0.5, "texts centred at " + middle)
            compare(dot.visible, data.unsaved)
            if (data.unsaved) {
                tryVerify(() => at(dot).x === 240 - 16 - 7, 1000, "dot at " + at(dot).x)
                verify(at(dot).x >= at(title).x + title.width + 10)
            }
        }

        function test_rowFillAndTap() {
            const row = createTemporaryObject(rowComponent, root, { x: 10, y: 10 }).row
            const fill = row.children[0]
            verify(!fill.visible)
            const clicks = createTemporaryObject(spyComponent, root, { target: row, signalName: "clicked" })
            mouseMove(row, 100, 20)
            tryVerify(() => row.hovered)
            compare(row.fill, Theme.hoverRow)
            tryCompare(fill, "color", Theme.hoverRow)
            verify(fill.visible)
            mouseMove(root, 690, 590)
            tryVerify(() => !row.hovered)
            tryVerify(() => !fill.visible)
            row.focusRing = true
            verify(fill.visible)
            compare(fill.border.width, 2)
            row.focusRing = false
            row.selected = true
            tryCompare(fill, "color", Theme.selectedListRow)
            mouseClick(row, 100, 20)
            compare(clicks.count, 1)
            mouseClick(row, 300, 20)
            compare(clicks.count, 1)
        }

        function test_markupShowsAsTyped() {
            const changed = state()
            changed.rows[0].title = "<b>x</b><img src=x>"
            changed.rows[0].statusText = "<i>y</i>"
            AgentHarness.applyState(changed)
            const list = makeList()
            const title = findChild(rowOf(list, office), "title")
            compare(title.text, "<b>x</b><img src=x>")
            compare(title.textFormat, Text.PlainText)
            compare(findChild(rowOf(list, office), "subtitle").textFormat, Text.PlainText)
        }

        function test_twoHundredRowsAndTheSelectedOneInView() {
            AgentHarness.applyState(AgentHarness.fixture("connections200"))
            const list = makeList()
            compare(list.entries().length, 201)
            const far = "00000000-0000-4000-8000-000000000150"
            verify(rowOf(list, far) === null)  // the view makes only what shows
            list.selectedKind = "exit"
            list.selectedId = far
            tryVerify(() => {
                const row = rowOf(list, far)
                if (!row)
                    return false
                const y = row.mapToItem(list.flickable.contentItem, 0, 0).y
                return y >= list.flickable.contentY && y + row.height <= list.flickable.contentY + list.flickable.height
            })
            list.selectedKind = "profile"
            list.selectedId = office
            tryVerify(() => list.flickable.atYBeginning)
        }

        function test_pushChangingOneRowKeepsEveryDelegate() {
            const big = AgentHarness.fixture("connections200")
            AgentHarness.applyState(big)
            const list = makeList()
            const shown = list.entries().slice(0, 200).filter(e => rowOf(list, e.id) !== null)
            verify(shown.length > 5 && shown.length < 100)
            const rows = shown.map(e => rowOf(list, e.id))
            const watch = createTemporaryObject(rowsWatch, root)
            const changed = JSON.parse(JSON.stringify(big))
            changed.rows[4].metrics = "↓ 9 МБ"
            AgentHarness.applyState(changed)
            compare(watch.resets, 0)
            compare(JSON.stringify(watch.changedRows), "[4]")
            const after = shown.map(e => rowOf(list, e.id))
            for (let i = 0; i < shown.length; ++i)
                verify(after[i] === rows[i], "row " + i + " was made anew")
            compare(findChild(after[4], "subtitle").text, changed.rows[4].statusText + " \u00B7 ↓ 9 МБ")
        }

        function test_minimisedWindowShowsNoDots() {
            const window = createTemporaryObject(windowComponent, root)
            window.show()
            tryVerify(() => findChild(window.list, "row_" + office) !== null)
            const row = findChild(window.list, "row_" + office)
            tryCompare(row.badge, "tone", "good")
            window.showMinimized()
            tryCompare(row.badge, "tone", "")
            window.showNormal()
            tryCompare(row.badge, "tone", "good")
            // The direct row lies below the view, in the part the view makes
            // ahead of time, in steps.
            tryVerify(() => findChild(window.list, "row_direct") !== null)
            compare(findChild(window.list, "row_direct").badge.tone, "")
        }

        function test_addMenuPressElsewhereOnlyCloses() {
            const host = createTemporaryObject(menuHost, root)
            const clicked = createTemporaryObject(spyComponent, root, { target: host.under, signalName: "clicked" })
            const requests = ["newProfileRequested", "importRequested", "newExitRequested"].map(
                name => createTemporaryObject(spyComponent, root, { target: host.menu, signalName: name }))
            mouseClick(host.menu.button)
            tryVerify(() => host.menu.menu.opened)
            compare(host.menu.menu.width, 276)
            const button = host.menu.button
            const menuBottom = host.menu.menu.y + host.menu.menu.height
            compare(menuBottom, -6)
            mouseClick(host.under, 20, 20)
            tryVerify(() => !host.menu.menu.visible)
            compare(clicked.count, 0)
            for (const spy of requests)
                compare(spy.count, 0)
            verify(button.activeFocus)
            // A press on the button while open closes the menu for good.
            mouseClick(button)
            tryVerify(() => host.menu.menu.opened)
            mouseClick(button)
            tryVerify(() => !host.menu.menu.visible)
            wait(50)
            verify(!host.menu.menu.visible)
        }

        // Opened from the keyboard, the menu starts on its first entry that
        // can be chosen, and Return chooses it; every time, also after the
        // pointer went over another entry, or the menu closed without a
        // choice. Opened by the pointer, no entry is current until the
        // pointer or Down makes one so.
        function test_addMenuByKeysStartsOnItsFirstEntry_data() {
            return [
                { tag: "Return", key: Qt.Key_Return, create: true, first: 0, request: "newProfileRequested" },
                { tag: "Enter", key: Qt.Key_Enter, create: true, first: 0, request: "newProfileRequested" },
                { tag: "Space", key: Qt.Key_Space, create: true, first: 0, request: "newProfileRequested" },
                { tag: "only the import enabled", key: Qt.Key_Return, create: false, first: 1,
                  request: "importRequested" },
            ]
        }
        function test_addMenuByKeysStartsOnItsFirstEntry(data) {
            const host = createTemporaryObject(menuHost, root)
            host.menu.createEnabled = data.create
            const menu = host.menu.menu
            const button = host.menu.button
            const spy = createTemporaryObject(spyComponent, root, { target: host.menu, signalName: data.request })
            const highlighted = () => [0, 1, 2].filter(i => menu.itemAt(i).highlighted)
            for (let round = 1; round <= 3; ++round) {
                button.forceActiveFocus(Qt.TabFocusReason)
                keyClick(data.key)
                tryVerify(() => menu.opened)
                compare(menu.currentIndex, data.first, "round " + round)
                compare(highlighted(), [data.first], "round " + round)
                keyClick(Qt.Key_Return)
                tryVerify(() => !menu.visible)
                compare(spy.count, round)
                verify(button.activeFocus)

                mouseClick(button)
                tryVerify(() => menu.opened)
                compare(menu.currentIndex, -1, "round " + round)
                compare(highlighted(), [], "round " + round)
                keyClick(Qt.Key_Down)
                compare(menu.currentIndex, data.first, "round " + round)
                // The pointer over the last entry makes it current (when it
                // can be chosen); the menu closes without a choice.
                const last = menu.itemAt(2)
                mouseMove(last, last.width / 2, last.height / 2)
                if (data.create)
                    tryCompare(menu, "currentIndex", 2)
                keyClick(Qt.Key_Escape)
                tryVerify(() => !menu.visible)
                mouseMove(root, 1, 1)
                compare(spy.count, round)
            }
        }

        // Without the agent nothing can be chosen: opened from the keyboard
        // the menu has no current entry, Return chooses nothing, and Escape
        // still closes it.
        function test_addMenuByKeysWithNothingToChoose() {
            AgentHarness.stop()
            const host = createTemporaryObject(menuHost, root)
            const requests = ["newProfileRequested", "importRequested", "newExitRequested"].map(
                name => createTemporaryObject(spyComponent, root, { target: host.menu, signalName: name }))
            const menu = host.menu.menu
            host.menu.button.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryVerify(() => menu.opened)
            compare(menu.currentIndex, -1)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Down)
            compare(menu.currentIndex, -1)
            verify(menu.visible)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !menu.visible)
            verify(host.menu.button.activeFocus)
            for (const spy of requests)
                compare(spy.count, 0)
        }

        function test_addMenuEntriesFollowTheAgent() {
            AgentHarness.stop()
            const host = createTemporaryObject(menuHost, root)
            const spy = createTemporaryObject(spyComponent, root, { target: host.menu, signalName: "newExitRequested" })
            mouseClick(host.menu.button)
            tryVerify(() => host.menu.menu.opened)
            const exitItem = host.menu.menu.itemAt(2)
            compare(exitItem.objectName, "addExitItem")
            verify(!exitItem.enabled)
            mouseClick(exitItem)
            compare(spy.count, 0)
            AgentHarness.applyState(statuses)
            verify(host.menu.menu.visible)
            verify(exitItem.enabled)
            mouseClick(exitItem)
            compare(spy.count, 1)
        }

        function test_emptyStateFollowsTheAgent() {
            AgentHarness.stop()
            const empty = createTemporaryObject(emptyComponent, root)
            for (const name of ["newProfileButton", "importButton", "newExitButton"])
                verify(!findChild(empty, name).enabled, name)
            AgentHarness.applyState(AgentHarness.fixture("connectionsEmpty"))
            const spy = createTemporaryObject(spyComponent, root, { target: empty, signalName: "importRequested" })
            verify(findChild(empty, "newProfileButton").enabled)
            findChild(empty, "importButton").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
            compare(findChild(empty, "emptyTitle").width, 352)
        }

        function test_englishTexts() {
            AgentHarness.setLanguage("en")
            const list = makeList()
            compare(findChild(list, "internalHeading").text, "Internal networks")
            compare(findChild(rowOf(list, "direct"), "title").text, "Direct to the Internet")
            compare(findChild(rowOf(list, "direct"), "subtitle").text, "5 entries bypass the exit node")
            AgentHarness.setLanguage("ru")
        }
    }
}
