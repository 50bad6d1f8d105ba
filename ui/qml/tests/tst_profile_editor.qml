import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 800
    height: 600

    readonly property string office: "A1B2C3D4-0000-4000-8000-000000000001"
    readonly property string stock: "A1B2C3D4-0000-4000-8000-000000000002"
    readonly property string locked: "A1B2C3D4-0000-4000-8000-000000000003"

    function editing(extra) {
        const e = {
            templates: { profile: { profile: { name: "", host: "", port: 443 }, password: "", addressesText: "" } },
            saved: {},
        }
        e.saved[office] = { profile: { id: office, name: "Офис", host: "gw.example.org", port: 443 }, password: "x",
                            addressesText: "10.0.0.0/8", domainsText: "" }
        e.saved[stock] = { profile: { id: stock, name: "Склад", host: "gw2.example.org", port: 10443 }, password: "y" }
        e.saved[locked] = { profile: { id: locked, name: "Сейф", host: "gw3.example.org", port: 443 }, password: "",
                            secretsUnavailable: true }
        for (const k in (extra || {}))
            e[k] = extra[k]
        return e
    }

    Component {
        id: editorComponent
        ProfileEditor { width: 800; height: 600 }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "ProfileEditor"
        when: windowShown

        function startWith(extraEditing, commands, state) {
            AgentHarness.setTimings(1500, 6000)
            AgentHarness.start({ state: state || { link: { kind: "ready" }, edits: [] },
                                 editing: root.editing(extraEditing), commands: commands || {} })
            tryVerify(() => Agent.hasState, 5000)
        }
        function editCommands() {
            return AgentHarness.sentCommands().filter(c => c.startsWith("edit.") || c === "connection.delete")
        }
        function openEditor(id) {
            const editor = createTemporaryObject(editorComponent, root)
            editor.connectionId = id
            tryVerify(() => editor.formLoaded, 3000)
            return editor
        }
        function field(editor, name) {
            return findChild(editor, name)
        }

        function test_hostsFindTheEditorByName() {
            const editor = createTemporaryObject(editorComponent, root)
            compare(editor.objectName, "profileEditor")
            compare(findChild(root, "profileEditor"), editor)
        }
        function typeInto(editor, name, text) {
            const f = field(editor, name)
            f.inputItem.forceActiveFocus()
            f.inputItem.selectAll()
            keySequence("ctrl+a")
            for (const ch of text)
                keyClick(ch)
            return f
        }
        function shoot(item, name) {
            wait(30)
            let done = false
            item.grabToImage(result => {
                const dir = AgentHarness.screensDir()
                if (dir !== "")
                    result.saveToFile(dir + "/" + name + ".png")
                done = true
            })
            tryVerify(() => done, 5000, name)
        }

        function test_screens() {
            const extra = {}
            extra[root.office] = { importedFrom: "office.conf", importSummary: "Шлюз и логин перенесены из файла.",
                                   notes: ["Строка «trusted-cert» без отпечатка пропущена."] }
            for (const v of [{ lang: "ru", mode: "light" }, { lang: "en", mode: "dark" }]) {
                AgentHarness.setLanguage(v.lang)
                ThemeWatcher.setMode(v.mode)
                try {
                    startWith({ extra: extra, saveIssues: [{ field: "host", message: "Адрес шлюза не указан" }] })
                    const saved = openEditor(office)
                    shoot(saved, "profile-editor-notes-" + v.lang + "-" + v.mode)
                    saved.doSave()
                    tryVerify(() => saved.form.hasIssue("host"), 3000)
                    shoot(saved, "profile-editor-issues-" + v.lang + "-" + v.mode)
                    saved.connectionId = locked
                    tryVerify(() => saved.formLoaded, 3000)
                    shoot(saved, "profile-editor-secrets-" + v.lang + "-" + v.mode)
                    saved.destroy()
                    const fresh = createTemporaryObject(editorComponent, root)
                    let id = ""
                    Agent.call("edit.new", { kind: "profile" }, r => { id = r.target.id })
                    tryVerify(() => id !== "", 3000)
                    fresh.connectionId = id
                    tryVerify(() => fresh.formLoaded, 3000)
                    shoot(fresh, "profile-editor-new-" + v.lang + "-" + v.mode)
                } finally {
                    AgentHarness.setLanguage("ru")
                }
            }
            AgentHarness.setLanguage("ru")
            ThemeWatcher.setMode("auto")
        }
        function cleanup() {
            AgentHarness.setAutoRestart(true)
            AgentHarness.stop()
        }

        // The lost link's note heads the form, above the editor's own
        // sections, and the save bar waits for the link.
        function test_lostLinkNoteHeadsTheForm() {
            startWith()
            const editor = openEditor(office)
            const column = findChild(editor, "formColumn")
            const note = column.children[0]
            compare(note.objectName, "lostNote")
            verify(column.children.length > 2)
            verify(!note.visible)
            verify(editor.saveBar.enabled)
            AgentHarness.setAutoRestart(false)
            Agent.call("fake.crash", {})
            tryVerify(() => editor.form.lost, 5000)
            verify(note.visible)
            verify(!editor.saveBar.enabled)
        }

        function test_emptyIdShowsNoSelectionAndSendsNothing() {
            startWith()
            const editor = createTemporaryObject(editorComponent, root)
            wait(200)
            verify(findChild(editor, "emptyState").visible)
            verify(!findChild(editor, "openingState").visible)
            verify(!findChild(editor, "formScroll").visible)
            compare(editCommands(), [])
            editor.connectionId = ""
            wait(50)
            compare(editCommands(), [])
        }

        function test_switchingSoonAfterTypingSendsTheUpdateFirst() {
            startWith()
            const editor = openEditor(office)
            typeInto(editor, "fieldName", "X")
            editor.connectionId = stock
            tryVerify(() => editor.formLoaded && editor.form.textValue("profile.name") === "Склад", 3000)
            const sent = editCommands()
            compare(sent, ["edit.open", "edit.update", "edit.open"])
            const update = AgentHarness.argsOf("edit.update")[0]
            compare(update.target.id.toUpperCase(), office)
            compare(update.profile.profile.name, "X")
            compare(editor.formScroll.contentY, 0)
        }

        function test_leavingSoonAfterTypingSendsOneUpdate() {
            startWith()
            const editor = openEditor(office)
            typeInto(editor, "fieldHost", "h")
            editor.destroy()
            tryVerify(() => AgentHarness.countOf("edit.update") >= 1, 2000)
            wait(300)
            compare(AgentHarness.countOf("edit.update"), 1)
            compare(AgentHarness.argsOf("edit.update")[0].profile.profile.host, "h")
        }

        function test_untitledDeleteAsksWithTheGenericName() {
            startWith()
            const editor = openEditor(office)
            editor.askDelete()
            const dialog = editor.confirmDelete
            tryVerify(() => dialog.opened)
            compare(dialog.title, "Удалить «подключение»?")
            keyClick(Qt.Key_Return)
            tryVerify(() => !dialog.visible)
            wait(100)
            compare(AgentHarness.countOf("connection.delete"), 0, "Enter cancels")
        }

        function test_removedOnceWhicheverComesFirst_data() {
            return [
                { tag: "delete reply first", commands: {}, closeAfterReply: true },
                { tag: "close first", commands: { "connection.delete": { delayMs: 700 } }, closeAfterReply: false },
                { tag: "notFound", commands: { "connection.delete": { error: { code: "notFound", message: "нет" } } },
                  closeAfterReply: true },
            ]
        }
        function test_removedOnceWhicheverComesFirst(data) {
            startWith(undefined, data.commands)
            const editor = openEditor(office)
            const spy = createTemporaryObject(spyComponent, root, { target: editor, signalName: "removed" })
            editor.doDelete()
            if (data.closeAfterReply)
                tryVerify(() => spy.count === 1, 2000)
            Agent.call("fake.state", { state: { link: { kind: "ready" }, edits: [] } })
            tryVerify(() => spy.count === 1, 3000)
            wait(data.closeAfterReply ? 500 : 1000)
            compare(spy.count, 1)
            verify(!editor.deleteFailed.visible)
        }

        function test_deleteFailureShowsTheAgentsText() {
            startWith(undefined, { "connection.delete": { error: { code: "failed", message: "<b>x</b><img src=x>" } } })
            const editor = openEditor(office)
            const spy = createTemporaryObject(spyComponent, root, { target: editor, signalName: "removed" })
            editor.doDelete()
            tryVerify(() => editor.deleteFailed.opened, 3000)
            compare(editor.deleteFailed.text, "<b>x</b><img src=x>")
            compare(spy.count, 0)
            verify(editor.formLoaded)
        }

        function test_agentClosingWaitsBeforeDeciding() {
            // The form goes but the saved profile is still there (a settings
            // import): the editor opens it again and reports nothing.
            const withProfile = { link: { kind: "ready" }, edits: [],
                                  configuration: { profiles: [{ id: root.office, name: "Офис" }] } }
            startWith(undefined, {}, withProfile)
            const editor = openEditor(office)
            verify(Object.keys(Agent.profile(office)).length > 0, "the fixture has the saved profile")
            const spy = createTemporaryObject(spyComponent, root, { target: editor, signalName: "removed" })
            Agent.call("fake.state", { state: withProfile })
            tryVerify(() => !editor.formLoaded, 2000)
            wait(100)
            compare(AgentHarness.countOf("edit.open"), 1, "no decision before the state settles")
            tryVerify(() => AgentHarness.countOf("edit.open") === 2, 2000)
            tryVerify(() => editor.formLoaded, 2000)
            compare(spy.count, 0)
        }

        function test_invalidSaveScrollsToTheFirstIssue() {
            startWith({ saveIssues: [{ field: "tcpProbe", message: "Порт проверки вне диапазона" },
                                     { field: "address:2", message: "Не адрес" },
                                     { field: "address:3", message: "Не адрес" }] })
            const editor = createTemporaryObject(editorComponent, root, { height: 300 })
            editor.connectionId = office
            tryVerify(() => editor.formLoaded, 3000)
            compare(editor.formScroll.contentY, 0)
            editor.doSave()
            tryVerify(() => editor.form.hasIssue("address"), 3000)
            const addresses = field(editor, "fieldAddresses")
            tryVerify(() => editor.formScroll.contentY > 0, 2000)
            const top = addresses.mapToItem(editor.formScroll.contentItem, 0, 0).y
            verify(top >= editor.formScroll.contentY, "the addresses field is in view")
            verify(top + addresses.height <= editor.formScroll.contentY + editor.formScroll.height + 1)
            compare(addresses.errors, ["Не адрес"], "a message per entry shows once")
            compare(field(editor, "fieldTcpAddress").errors, ["Порт проверки вне диапазона"])
            compare(field(editor, "fieldTcpPort").errors, [])
        }

        function test_secretsRetryTwiceSendsOne() {
            startWith(undefined, { "edit.retrySecrets": { delayMs: 400 } })
            const editor = openEditor(locked)
            const banner = findChild(editor, "secretsCallout")
            verify(banner.visible)
            verify(!field(editor, "fieldPassword").enabled)
            compare(field(editor, "fieldPassword").placeholderText, "в хранилище секретов")
            const button = findChild(editor, "retrySecretsButton")
            button.clicked()
            button.clicked()
            tryVerify(() => !editor.retrying, 3000)
            compare(AgentHarness.countOf("edit.retrySecrets"), 1)
        }

        function test_listCounterAndPlaceholder_data() {
            return [
                { tag: "empty", text: "", counter: "пусто", first: "первый адрес профиля" },
                { tag: "blank", text: "  \n\t", counter: "пусто", first: "первый адрес профиля" },
                { tag: "one", text: "10.20.1.0/24", counter: "1 запись", first: "10.20.1.0" },
                { tag: "three", text: "10.0.0.1,10.0.0.2;\n10.0.0.3\n", counter: "3 записи", first: "10.0.0.1" },
                { tag: "five", text: "a b c d e", counter: "5 записей", first: "a" },
            ]
        }
        function test_listCounterAndPlaceholder(data) {
            startWith()
            const editor = openEditor(office)
            editor.form.setField("addressesText", data.text)
            compare(field(editor, "fieldAddresses").counter, data.counter)
            compare(field(editor, "fieldTcpAddress").placeholderText, data.first)
        }

        function test_englishTexts() {
            verify(AgentHarness.setLanguage("en"))
            try {
                startWith()
                const editor = openEditor(office)
                editor.form.setField("addressesText", "a;b;c")
                compare(field(editor, "fieldAddresses").counter, "3 entries")
                editor.askDelete()
                compare(editor.confirmDelete.title, "Delete “connection”?")
                editor.confirmDelete.close()
            } finally {
                AgentHarness.setLanguage("ru")
            }
        }

        // The first line says what the file gave in the agent's words and
        // claims nothing where the agent says nothing.
        function test_importNotesAndMarkupShowAsTyped_data() {
            const rest = "Адресов и доменов в нём нет: впишите ниже, что должно идти в туннель, и нажмите «Добавить»."
            return [
                { tag: "what the file gave", summary: "Шлюз <b>и</b> логин перенесены из файла.",
                  intro: "Шлюз <b>и</b> логин перенесены из файла. " + rest },
                { tag: "no word of the agent", summary: undefined, intro: rest },
            ]
        }
        function test_importNotesAndMarkupShowAsTyped(data) {
            const extra = {}
            extra[root.office] = { importedFrom: "/home/user/vpn/office.conf", notes: ["<b>x</b><img src=x>", "Второе замечание"] }
            if (data.summary !== undefined)
                extra[root.office].importSummary = data.summary
            startWith({ extra: extra })
            const editor = openEditor(office)
            const block = findChild(editor, "importNotes")
            verify(block.visible)
            compare(block.title, "Импорт из «office.conf»", "the file without its folders")
            const intro = findChild(block, "importIntro")
            compare(intro.text, data.intro)
            compare(intro.textFormat, Text.PlainText)
            for (const t of ["<b>x</b><img src=x>", "Второе замечание"]) {
                let found = null
                const walk = item => {
                    for (let i = 0; i < item.children.length; ++i) {
                        const c = item.children[i]
                        if (c.objectName === "importNote" && c.text === t)
                            found = c
                        walk(c)
                    }
                }
                walk(block)
                verify(found, t)
                compare(found.textFormat, Text.PlainText)
            }
        }
    
        function test_syncBlockFindsTheConflictInEitherCase_data() {
            return [{ tag: "lower-case key", key: root.office.toLowerCase() }, { tag: "upper-case key", key: root.office }]
        }
        function test_syncBlockFindsTheConflictInEitherCase(data) {
            const conflicts = {}
            conflicts[data.key] = "Профиль изменён на двух компьютерах: <b>x</b>"
            startWith(undefined, {}, { link: { kind: "ready" }, edits: [], sync: { enabled: true, conflicts: conflicts } })
            const editor = openEditor(data.key === root.office ? root.office.toLowerCase() : root.office)
            const block = findChild(editor, "syncBlock")
            verify(block.visible)
            const note = findChild(editor, "syncConflictNote")
            verify(note.visible)
            compare(note.text, "Профиль изменён на двух компьютерах: <b>x</b>")
            compare(findChild(editor, "syncSection").footer,
                    "Только этот компьютер. На других компьютерах профиль будет удалён.")
            const toggle = findChild(editor, "fieldSynced")
            toggle.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(editor.form.value("synced"), true)
            compare(findChild(editor, "syncSection").footer, "Тот же профиль на других ваших компьютерах с Пелорином.")
        }

        function test_syncOffAndNoConflictHidesTheBlock() {
            startWith(undefined, {}, { link: { kind: "ready" }, edits: [], sync: { enabled: false } })
            const editor = openEditor(office)
            verify(!findChild(editor, "syncBlock").visible)
        }

        function test_ctrlSSavesAndTabWalksTheForm() {
            startWith()
            const editor = openEditor(office)
            const name = field(editor, "fieldName")
            name.inputItem.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            verify(field(editor, "fieldHost").inputItem.activeFocus, "Tab goes to the gateway address")
            keyClick("z")
            keyClick(Qt.Key_Return)
            wait(300)
            compare(AgentHarness.countOf("edit.save"), 0, "Return in a field saves nothing")
            keySequence(StandardKey.Save)
            tryVerify(() => AgentHarness.countOf("edit.save") === 1, 3000)
            const sent = AgentHarness.sentCommands().filter(c => c === "edit.update" || c === "edit.save")
            compare(sent[sent.length - 1], "edit.save")
            verify(sent.indexOf("edit.update") >= 0, "the typing goes first")
        }

        // The checks catalogue's answer, or the failure when the agent
        // ends, reaches an editor that is gone: no script error.
        function test_catalogueAnswerAfterTheEditorIsGone_data() {
            return [{ tag: "answered", crash: false }, { tag: "agent gone", crash: true }]
        }
        function test_catalogueAnswerAfterTheEditorIsGone(data) {
            failOnWarning(/(TypeError|ReferenceError): /)
            startWith(undefined, { "catalog.get": { ok: { checks: [] }, delayMs: 800 } })
            tryVerify(() => Agent.linkReady, 5000)
            const editor = editorComponent.createObject(root, { connectionId: root.office })
            tryVerify(() => AgentHarness.countOf("catalog.get") === 1, 3000)
            editor.destroy()
            wait(0)
            if (data.crash) {
                Agent.call("fake.crash", {})
                tryVerify(() => !Agent.linkReady, 5000)
            }
            wait(1200)
        }
    }
}
