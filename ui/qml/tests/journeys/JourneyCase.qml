import QtQuick
import QtQuick.Templates as T
import QtTest
import Pelorin
import PelorinTesting

// What every journey shares: the interface's own window over the real
// agent and the journeys' lab, started afresh per journey; acting on it as a
// user does (clicks on items, Tab, Space, Return, typed text); one picture
// per step; and reading what really happened in the lab.
TestCase {
    id: journey

    when: windowShown

    // The language of the journey ("ru" or "en"), and the host item of the
    // window (the test file's root).
    property string lang: "ru"
    // In English, every text with Cyrillic letters a step showed, with the
    // step's picture: {text: picture}.
    property var cyrillicSeen: ({})
    property Item host: null
    property var window: null
    property int step: 0
    property double started: Date.now()
    // The name the pictures of this journey start with.
    property string journeyName: "journey"
    readonly property Component windowComponent: Component { SettingsWindow {} }

    // Skips or fails by the tests' rule when the lab is not up.
    function requireLab() {
        const missing = JourneyHarness.shortfall()
        if (missing.reason === undefined)
            return
        if (missing.fail)
            fail(missing.reason)
        skip(missing.reason)
    }

    // The agent on a fresh home, the window opened and shown, the agent's
    // first state in it, the service emptied of what earlier journeys left.
    // The journey in both languages (data rows of a test function).
    function languages() {
        return [{ tag: "ru", lang: "ru" }, { tag: "en", lang: "en" }]
    }
    // The text in the journey's language.
    function t(russian, english) {
        return lang === "en" ? english : russian
    }

    // The ids of the lab's connections when a journey starts with them.
    readonly property string labExit: "11111111-2222-4333-8444-555555555555"
    readonly property string labInternal: "22222222-3333-4444-8555-666666666666"

    // With `syncSite` the lab's sync site runs beside the agent, which is
    // given it (JourneyHarness.start).
    function openWindow(language, labConnections, syncSite) {
        if (language)
            lang = language
        step = 0
        cyrillicSeen = {}
        started = Date.now()
        requireLab()
        verify(AgentHarness.setLanguage(lang))
        verify(JourneyHarness.start(lang, labConnections === true, syncSite === true))
        window = createTemporaryObject(windowComponent, host)
        window.visible = true
        window.requestActivate()
        tryVerify(() => window.active, 30000, "the window is active")
        tryVerify(() => Agent.linkReady && Agent.hasState, 60000, "the agent's first state")
        tryVerify(() => serviceConnections().length === (labConnections ? 2 : 0), 60000,
                  "the service holds this journey's connections only")
        return window
    }
    function closeWindow() {
        if (window) {
            window.visible = false
            window = null
        }
        JourneyHarness.stop()
    }

    // The pane of a sidebar section, once loaded ("connections", ...).
    function pane(name) {
        const loader = findChild(window.contentItem.parent, "pane_" + name)
        tryVerify(() => loader && loader.status === Loader.Ready, 30000, "pane " + name)
        return loader.item
    }
    // An item of the window by its object name, once it is there.
    function item(name, within) {
        let found = null
        tryVerify(() => (found = findChild(within || window.contentItem.parent, name)) !== null, 30000,
                  "item " + name)
        return found
    }
    // An item of the window shown on screen, once it is shown.
    function shown(name, within) {
        let found = null
        tryVerify(() => {
            found = findChild(within || window.contentItem.parent, name)
            return found !== null && found.visible && found.width > 0
        }, 60000, "shown " + name)
        return found
    }
    // A user's click in the middle of an item, once it can take it.
    function click(target) {
        tryVerify(() => target.visible && target.enabled !== false, 30000, "clickable " + target.objectName)
        waitForItemPolished(target)
        mouseClick(target)
    }
    function clickItem(name, within) {
        const target = shown(name, within)
        click(target)
        return target
    }

    // A question's button with that text (the dialog's accept text, say),
    // clicked once the dialog has placed its buttons.
    function answer(dialog, text) {
        tryVerify(() => dialog.opened, 30000, "the question " + dialog.objectName)
        let button = null
        tryVerify(() => {
            for (let i = 0; i < 4; ++i) {
                const each = dialog.buttonAt(i)
                if (each && each.text === text)
                    button = each
            }
            return button !== null && (dialog.buttonAt(0) === button || button.x > 0)
        }, 10000, "the button " + text)
        click(button)
    }
    // The typed-path prompt of a file picker in place of the desktop's file
    // dialog (which the journeys cannot drive); the path typed and accepted.
    function pickPath(picker, path) {
        tryVerify(() => picker.dialog.visible || picker.prompt.visible, 30000, "the file picker")
        wait(0)
        if (!picker.prompt.visible) {
            picker.dialog.close()
            picker.openPrompt()
        }
        tryVerify(() => picker.prompt.opened, 30000)
        const input = picker.prompt.field.inputItem
        mouseClick(input)
        keySequence("ctrl+a")
        keyClick(Qt.Key_Delete)
        AgentHarness.typeText(window, path)
        clickItem("pathAccept", picker.prompt.contentItem.parent)
    }

    // Qt Quick's own file dialog (the one a desktop without its own dialog
    // shows): the popup of the window's overlay that shows a file list, or
    // null.
    function fileWindow() {
        const overlay = window.contentItem.T.Overlay.overlay
        for (let i = 0; i < overlay.children.length; ++i) {
            const it = overlay.children[i]
            if (it.visible && findChild(it, "fileDialogListView"))
                return it
        }
        return null
    }
    // The first item under `item` (itself included) that passes the test.
    function findWhere(item, test) {
        if (!item)
            return null
        if (test(item))
            return item
        const kids = item.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = findWhere(kids[i], test)
            if (found)
                return found
        }
        return null
    }
    // The row of that file or folder name in Qt Quick's file dialog,
    // scrolled to as a user scrolls.
    function fileRow(dialog, name) {
        const list = findChild(dialog, "fileDialogListView")
        let index = -1
        tryVerify(() => {
            for (let i = 0; i < list.count; ++i) {
                if (list.model.get(i, "fileName") === name)
                    index = i
            }
            return index >= 0
        }, 30000, "the row of " + name)
        list.positionViewAtIndex(index, ListView.Center)
        let row = null
        tryVerify(() => (row = list.itemAtIndex(index)) !== null && row.visible, 30000, "the row of " + name)
        waitForItemPolished(row)
        return row
    }
    // A button of Qt Quick's file dialog by its text.
    function fileWindowButton(dialog, text) {
        const button = findWhere(dialog, it => it.visible && it.text === text && it.clicked !== undefined)
        verify(button !== null, "the file dialog's button " + text)
        return button
    }

    // The keyboard: Tab until the focus is in the named item.
    function focusIn(name) {
        for (let it = window.activeFocusItem; it; it = it.parent) {
            if (it.objectName === name)
                return true
        }
        return false
    }
    function tabTo(name) {
        for (let i = 0; i < 60; ++i) {
            if (focusIn(name))
                return
            keyClick(Qt.Key_Tab)
        }
        fail("Tab never reached " + name)
    }
    function tabBackTo(name) {
        for (let i = 0; i < 60; ++i) {
            if (focusIn(name))
                return
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        }
        fail("Shift+Tab never reached " + name)
    }
    function press(name) {
        tabTo(name)
        keyClick(Qt.Key_Return)
    }
    // Types into a field as a user does: the field clicked, then the text.
    function typeInto(name, text, within) {
        const field = shown(name, within)
        const input = field.inputItem || field
        mouseClick(input)
        tryVerify(() => input.activeFocus, 10000, "focus in " + name)
        keySequence("ctrl+a")
        keyClick(Qt.Key_Delete)
        AgentHarness.typeText(window, text)
        return field
    }

    // The step's picture of the whole window:
    // <build>/artefacts/journeys/<lang>/<journey>-<NN>-<name>.png.
    function picture(name) {
        ++step
        // The picture only: the list's selection fades in (no check reads it).
        wait(2 * Theme.animFast + 50)
        // A frame with everything the step changed: one is asked for, as a
        // window where nothing moves draws none (and the wait for it would
        // last its whole time limit).
        window.update()
        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem)
        if (lang === "en") {
            for (const text of cyrillic(shownTexts(window.contentItem.parent)))
                cyrillicSeen[text] = journeyName + "-" + ((step < 10 ? "0" : "") + step) + "-" + name
        }
        const number = (step < 10 ? "0" : "") + step
        console.log("journey step", journeyName, number, name, (Date.now() - started) / 1000, "s")
        image.save(JourneyHarness.picturePath(lang, journeyName + "-" + number + "-" + name))
    }

    // Waits for a condition of the window; when it never holds, the
    // window's picture at that moment is kept ("failed-...") and the journey
    // fails with the message (a function gives it at that moment).
    function waitFor(condition, timeout, message) {
        const started = Date.now()
        while (!condition()) {
            if (Date.now() - started > timeout) {
                const text = typeof message === "function" ? message() : String(message)
                picture("failed")
                fail(text)
            }
            wait(100)
        }
    }

    // Russian texts that English users still meet, each for a fault of
    // another part of the product (its check fails as expected, named).
    readonly property var knownRussian: []
    // In English: no step showed a text with Cyrillic letters.
    function verifyNoCyrillic() {
        if (lang !== "en")
            return
        const seen = Object.keys(cyrillicSeen)
        const unknown = seen.filter(text => !knownRussian.some(known => known.pattern.test(text)))
        verify(unknown.length === 0,
               "Russian texts in English: " + unknown.map(text => cyrillicSeen[text] + ": " + text).join(" | "))
        for (const known of knownRussian) {
            const hits = seen.filter(text => known.pattern.test(text))
            if (hits.length === 0)
                continue
            expectFailContinue("", known.why)
            verify(false, hits.map(text => cyrillicSeen[text] + ": " + text).join(" | "))
        }
    }

    // Every text the window shows now (visible texts of its items), for
    // checks of the language.
    function shownTexts(root) {
        const texts = []
        const walk = it => {
            if (!it || it.visible === false)
                return
            if (typeof it.text === "string" && it.text !== "" && it.opacity !== 0)
                texts.push(it.text)
            const kids = it.children || []
            for (let i = 0; i < kids.length; ++i)
                walk(kids[i])
        }
        walk(root || window.contentItem)
        return texts
    }
    // The texts that hold Cyrillic letters.
    function cyrillic(texts) {
        return texts.filter(t => /[\u0400-\u04FF]/.test(t))
    }

    // What the service holds: its snapshot's sessions.
    function serviceConnections() {
        const snapshot = JourneyHarness.snapshot()
        return snapshot.sessions || []
    }
    function serviceSession(id) {
        return serviceConnections().filter(s => String(s.id).toUpperCase() === String(id).toUpperCase())[0]
    }
    function inClient(command) {
        return JourneyHarness.inClient(command)
    }
    function routes() {
        return inClient("ip -4 route show table all; ip -4 rule show").output
    }

    // The shown item of that name (a list keeps hidden copies of its
    // delegates for reuse), or null.
    function shownChild(within, name) {
        const kids = within.children || []
        for (let i = 0; i < kids.length; ++i) {
            const kid = kids[i]
            if (kid.visible === false)
                continue
            if (kid.objectName === name)
                return kid
            const found = shownChild(kid, name)
            if (found)
                return found
        }
        return null
    }
    // The list view among the item's descendants.
    function listViewIn(within) {
        const kids = within.children || []
        for (let i = 0; i < kids.length; ++i) {
            if (typeof kids[i].itemAtIndex === "function")
                return kids[i]
            const found = listViewIn(kids[i])
            if (found)
                return found
        }
        return null
    }
    // The row of a connection in the list, as the window shows it: among the
    // list's live delegates (those it keeps for reuse stay in the tree,
    // culled, and may carry an older entry of the same id).
    function row(id) {
        const list = findChild(window.contentItem, "connectionList")
        const view = list ? listViewIn(list) : null
        if (!view)
            return null
        for (let i = 0; i < view.count; ++i) {
            const delegate = view.itemAtIndex(i)
            const found = delegate ? shownChild(delegate, "row_" + id) : null
            if (found)
                return found
        }
        return null
    }
}
