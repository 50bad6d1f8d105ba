import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 800
    height: 600

    readonly property string amsterdam: "E1B2C3D4-0000-4000-8000-000000000001"
    readonly property string riga: "E1B2C3D4-0000-4000-8000-000000000002"
    readonly property string hint: "Маскировка прячет WireGuard от фильтров провайдера."

    function editing(extra) {
        const e = { templates: { exit: { profile: { name: "", endpointPort: 51820 }, privateKey: "", presharedKey: "",
                                         dnsText: "1.1.1.1, 1.0.0.1" } },
                    saved: {} }
        e.saved[amsterdam] = { profile: { id: amsterdam, name: "Амстердам", countryCode: "nl", endpointHost: "203.0.113.20",
                                          endpointPort: 51820 },
                               privateKey: "cHJpdmF0ZS1rZXktYW1zdGVyZGFtLTAwMDAwMDAwMDA=", presharedKey: "",
                               publicKey: "cHVibGljLWtleS1hbXN0ZXJkYW0tMDAwMDAwMDAwMDA=", dnsText: "1.1.1.1",
                               maskHint: root.hint }
        e.saved[riga] = { profile: { id: riga, name: "Рига", endpointHost: "203.0.113.30", endpointPort: 51820 },
                          privateKey: "", presharedKey: "", dnsText: "" }
        for (const k in (extra || {}))
            e[k] = extra[k]
        return e
    }
    readonly property var keys: ({ privateKey: "bmV3LXByaXZhdGUta2V5LTAwMDAwMDAwMDAwMDAwMDA=",
                                   publicKey: "bmV3LXB1YmxpYy1rZXktMDAwMDAwMDAwMDAwMDAwMDA=",
                                   presharedKey: "bmV3LXByZXNoYXJlZC1rZXktMDAwMDAwMDAwMDAwMDA=" })

    Component {
        id: editorComponent
        ExitEditor { width: 800; height: 600 }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }
    Component {
        id: comboComponent
        CountryCombo {}
    }

    TestCase {
        name: "ExitEditor"
        when: windowShown

        function startWith(extraEditing, commands, state) {
            AgentHarness.setTimings(1500, 6000)
            const all = { "exit.generateKeys": { ok: root.keys } }
            for (const k in (commands || {}))
                all[k] = commands[k]
            AgentHarness.start({ state: state || { link: { kind: "ready" }, edits: [] },
                                 editing: root.editing(extraEditing), commands: all })
            tryVerify(() => Agent.hasState, 5000)
        }
        function openEditor(id, props) {
            const editor = createTemporaryObject(editorComponent, root, props || {})
            editor.connectionId = id
            tryVerify(() => editor.formLoaded, 3000)
            return editor
        }
        function field(editor, name) {
            return findChild(editor, name)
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
            for (const v of [{ lang: "ru", mode: "light" }, { lang: "en", mode: "dark" }]) {
                AgentHarness.setLanguage(v.lang)
                ThemeWatcher.setMode(v.mode)
                try {
                    startWith({ saveIssues: [{ field: "mask", message: "Маскировка не поддерживается" },
                                             { field: "endpointHost", message: "Адрес VPS не указан" }] })
                    const editor = openEditor(amsterdam)
                    editor.form.setField("scriptNote", "Сервер настроен для другого режима маскировки.")
                    shoot(editor, "exit-editor-saved-" + v.lang + "-" + v.mode)
                    editor.doSave()
                    tryVerify(() => editor.form.issues.length === 2, 3000)
                    shoot(editor, "exit-editor-issues-" + v.lang + "-" + v.mode)
                    editor.form.secretsUnavailable = true
                    shoot(editor, "exit-editor-secrets-" + v.lang + "-" + v.mode)
                    editor.connectionId = riga
                    tryVerify(() => editor.formLoaded, 3000)
                    shoot(editor, "exit-editor-nokey-" + v.lang + "-" + v.mode)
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
            const editor = openEditor(amsterdam)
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

        function test_emptyIdShowsNoExitAndSendsNothing() {
            startWith()
            const editor = createTemporaryObject(editorComponent, root)
            wait(150)
            const empty = findChild(editor, "emptyState")
            verify(empty.visible)
            compare(empty.title, "Выход не выбран")
            compare(AgentHarness.sentCommands().filter(c => c.startsWith("edit.")), [])
        }

        function test_issuesOutsideTheFieldsAndDns() {
            startWith({ saveIssues: [{ field: "mask", message: "Маскировка не поддерживается" },
                                     { field: "mask", message: "Маскировка не поддерживается" },
                                     { field: "exitDNS", message: "Первый DNS плохой" },
                                     { field: "exitDNS", message: "Второй DNS плохой" },
                                     { field: "exitDNS", message: "Третий DNS плохой" },
                                     { field: "mtu", message: "MTU вне диапазона" },
                                     { field: "endpointHost", message: "<b>x</b><img src=x>" }] })
            const editor = openEditor(amsterdam, { height: 320 })
            editor.doSave()
            tryVerify(() => editor.form.issues.length === 7, 3000)
            const other = findChild(editor, "otherIssues")
            verify(other.visible)
            compare(other.text, "Маскировка не поддерживается")
            compare(field(editor, "fieldDns").errors, ["Первый DNS плохой"])
            compare(field(editor, "fieldHost").errors, ["<b>x</b><img src=x>"])
            const host = field(editor, "fieldHost")
            tryVerify(() => {
                const y = host.mapToItem(editor.formScroll.contentItem, 0, 0).y
                return y >= editor.formScroll.contentY && y + host.height <= editor.formScroll.contentY + editor.formScroll.height + 1
            }, 2000, "the VPS address, first in the form, is in view")
        }

        function test_maskSwitchWithHintAndNoKey() {
            startWith()
            const editor = openEditor(amsterdam)
            const mask = field(editor, "fieldMask")
            verify(mask.visible)
            verify(mask.checked, "no mask key means on")
            compare(findChild(editor, "maskHint").text, root.hint)
            mask.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(editor.form.value("profile.mask"), false)
            tryVerify(() => AgentHarness.countOf("edit.update") >= 1, 2000)
            const sent = AgentHarness.argsOf("edit.update")
            compare(sent[sent.length - 1].exit.profile.mask, false)
        }

        function test_newKeyOnAKeyedFormAsksThenGuides() {
            startWith()
            const editor = openEditor(amsterdam)
            const spy = createTemporaryObject(spyComponent, root, { target: editor, signalName: "saved" })
            findChild(editor, "newKeyButton").clicked()
            tryVerify(() => editor.confirmNewKey.opened)
            compare(AgentHarness.countOf("exit.generateKeys"), 0, "it asks first")
            keyClick(Qt.Key_Return)
            tryVerify(() => editor.form.textValue("privateKey") === root.keys.privateKey, 3000)
            const note = findChild(editor, "newKeyNote")
            verify(note.visible)
            compare(note.detail, "Сохраните выход и снова запустите скрипт для VPS.")
            editor.doSave()
            tryVerify(() => note.detail === "Выход сохранён. Запустите скрипт для VPS ещё раз: он впишет новый ключ на сервер.", 3000)
            verify(note.visible)
            compare(spy.count, 0, "a saved exit's save emits nothing")
        }

        function test_newKeyOnAFormWithoutKeyMakesItAtOnce() {
            startWith()
            const editor = openEditor(riga)
            findChild(editor, "newKeyButton").clicked()
            tryVerify(() => editor.form.textValue("privateKey") === root.keys.privateKey, 3000)
            verify(!editor.confirmNewKey.visible)
        }

        function test_keyFailsWithoutTheAgent() {
            startWith()
            const editor = openEditor(riga)
            AgentHarness.setAutoRestart(false)
            Agent.call("fake.exit", { code: 0 })
            tryVerify(() => !Agent.connected, 5000)
            editor.generate("presharedKey")
            tryVerify(() => editor.keyFailed.opened, 3000)
            compare(editor.keyFailed.text, "Нет связи с агентом")
            verify(!editor.generating)
        }

        function test_lateKeyForAnotherExitIsDropped() {
            startWith(undefined, { "exit.generateKeys": { ok: root.keys, delayMs: 600 } })
            const editor = openEditor(riga)
            editor.newPresharedKey()
            verify(editor.generating)
            editor.connectionId = amsterdam
            tryVerify(() => editor.formLoaded, 3000)
            tryVerify(() => !editor.generating, 3000)
            wait(100)
            compare(editor.form.textValue("presharedKey"), "")
            compare(editor.form.textValue("privateKey"), "cHJpdmF0ZS1rZXktYW1zdGVyZGFtLTAwMDAwMDAwMDA=")
            verify(!editor.keyFailed.visible)
        }

        function test_untitledDeleteAsksAndEnterCancels() {
            startWith()
            const editor = openEditor(amsterdam)
            editor.askDelete()
            tryVerify(() => editor.confirmDelete.opened)
            compare(editor.confirmDelete.title, "Удалить «выход»?")
            keyClick(Qt.Key_Return)
            tryVerify(() => !editor.confirmDelete.visible)
            wait(100)
            compare(AgentHarness.countOf("connection.delete"), 0)
        }

        function test_notFoundOnDeleteRemovesOnce() {
            startWith(undefined, { "connection.delete": { error: { code: "notFound", message: "Нет такого выхода" },
                                                          delayMs: 300 } })
            const editor = openEditor(amsterdam)
            const spy = createTemporaryObject(spyComponent, root, { target: editor, signalName: "removed" })
            editor.doDelete()
            // The agent drops the form while the delete runs: that closing
            // neither reopens the exit nor reports it removed.
            Agent.call("fake.state", { state: { link: { kind: "ready" }, edits: [] } })
            tryVerify(() => spy.count === 1, 3000)
            wait(500)
            compare(spy.count, 1)
            compare(AgentHarness.countOf("edit.open"), 1)
            verify(!editor.deleteFailed.visible)
        }

        function test_copyOfARevealedKeyIsSecret() {
            startWith()
            const editor = openEditor(amsterdam)
            Clipboard.setText("плоский текст")
            const key = field(editor, "fieldPrivateKey")
            key.inputItem.forceActiveFocus()
            key.inputItem.selectAll()
            keySequence(StandardKey.Copy)
            compare(Clipboard.text, "плоский текст", "a hidden key is not copied")
            editor.revealKeys = true
            key.inputItem.forceActiveFocus()
            key.inputItem.selectAll()
            keySequence(StandardKey.Copy)
            compare(Clipboard.text, "cHJpdmF0ZS1rZXktYW1zdGVyZGFtLTAwMDAwMDAwMDA=")
            verify(Clipboard.holdsSecret(), "the key goes as a secret")
            Clipboard.setText("")
        }

        function test_scriptDoneOnlyWhileMaskingIsTheOneChange() {
            startWith()
            const editor = openEditor(amsterdam)
            editor.form.setField("scriptNote", "Сервер настроен для другого режима маскировки.")
            const done = findChild(editor, "scriptDoneButton")
            verify(done.enabled, "nothing unsaved")
            editor.form.setField("profile.mask", false)
            verify(done.enabled, "masking alone")
            editor.form.setField("profile.name", "Другое имя")
            verify(!done.enabled, "another edit would be saved too")
            editor.markScriptDone()
            wait(300)
            compare(AgentHarness.countOf("edit.save"), 0)
            editor.form.setField("profile.name", "Амстердам")
            verify(done.enabled)
            editor.markScriptDone()
            tryVerify(() => AgentHarness.countOf("edit.save") === 1, 3000)
            const updates = AgentHarness.argsOf("edit.update")
            compare(updates[updates.length - 1].exit.profile.vpsMask, false)
        }

        function test_agentClosingASavedExitReopensIt() {
            const withExit = { link: { kind: "ready" }, edits: [],
                               configuration: { exits: [{ id: root.amsterdam, name: "Амстердам" }] } }
            startWith(undefined, {}, withExit)
            const editor = openEditor(amsterdam)
            const spy = createTemporaryObject(spyComponent, root, { target: editor, signalName: "removed" })
            Agent.call("fake.state", { state: withExit })
            tryVerify(() => !editor.formLoaded, 2000)
            tryVerify(() => editor.formLoaded, 3000)
            compare(AgentHarness.countOf("edit.open"), 2)
            compare(spy.count, 0)
            // Gone from the configuration too: removed once.
            Agent.call("fake.state", { state: { link: { kind: "ready" }, edits: [] } })
            tryVerify(() => spy.count === 1, 3000)
            wait(400)
            compare(spy.count, 1)
        }

        function test_ctrlSSavesAndReturnDoesNot() {
            startWith()
            const editor = openEditor(amsterdam)
            const host = field(editor, "fieldHost")
            host.inputItem.forceActiveFocus()
            keyClick("9")
            keyClick(Qt.Key_Return)
            wait(300)
            compare(AgentHarness.countOf("edit.save"), 0)
            keyClick(Qt.Key_Tab)
            verify(field(editor, "fieldPort").inputItem.activeFocus, "Tab goes on to the port")
            keySequence(StandardKey.Save)
            tryVerify(() => AgentHarness.countOf("edit.save") === 1, 3000)
            compare(AgentHarness.argsOf("edit.update").pop().exit.profile.endpointHost, "203.0.113.209")
        }

        function test_englishTexts() {
            verify(AgentHarness.setLanguage("en"))
            try {
                startWith()
                const editor = openEditor(amsterdam)
                editor.askDelete()
                compare(editor.confirmDelete.title, "Delete “exit node”?")
                editor.confirmDelete.close()
                compare(findChild(editor, "publicKeyAbsent").text, "will appear with the private key")
            } finally {
                AgentHarness.setLanguage("ru")
            }
        }
    }

    TestCase {
        name: "CountryCombo"
        when: windowShown

        readonly property var catalogue: [{ code: "de", name: "Германия" }, { code: " NL ", name: "Нидерланды" }]

        function test_noCodeNoCatalogue() {
            const combo = createTemporaryObject(comboComponent, root)
            compare(combo.entries.length, 1)
            compare(combo.entries[0].name, "Не указана")
            compare(combo.currentEntry.code, "")
        }

        function test_unlistedCodeStandsSecondUntilTheCatalogueHasIt() {
            const combo = createTemporaryObject(comboComponent, root, { code: " nl" })
            compare(combo.entries.length, 2)
            compare(combo.entries[1].code, "NL")
            verify(combo.entries[1].custom)
            compare(combo.entries[1].flag, "\u{1F1F3}\u{1F1F1}")
            tryCompare(combo.inputItem, "currentIndex", 1)
            combo.countries = catalogue
            tryCompare(combo.inputItem, "currentIndex", 2)
            compare(combo.entries.map(e => e.code), ["", "DE", "NL"], "the code's own item gives way")
            compare(combo.currentEntry.name, "Нидерланды")
        }

        function test_choosingWritesTheCode() {
            const combo = createTemporaryObject(comboComponent, root, { countries: catalogue })
            const spy = createTemporaryObject(spyComponent, root, { target: combo, signalName: "codeActivated" })
            combo.inputItem.activated(1)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "DE")
            combo.inputItem.activated(0)
            compare(spy.signalArguments[1][0], "")
        }

        function test_markupInNamesIsPlain() {
            const combo = createTemporaryObject(comboComponent, root, {
                countries: [{ code: "xx", name: "<b>x</b><img src=x>" }], code: "XX" })
            tryCompare(combo.inputItem, "currentIndex", 1)
            const name = findChild(combo, "countryName")
            compare(name.text, "<b>x</b><img src=x>")
            compare(name.textFormat, Text.PlainText)
        }

        function test_openListLiesOnTheCard_data() {
            return [{ tag: "light", mode: "light" }, { tag: "dark", mode: "dark" }]
        }
        function test_openListLiesOnTheCard(data) {
            ThemeWatcher.setMode(data.mode)
            const many = []
            for (let i = 0; i < 20; ++i)
                many.push({ code: String.fromCharCode(65 + i) + "A", name: "Страна " + i })
            const combo = createTemporaryObject(comboComponent, root, { countries: many, width: 320 })
            const box = combo.inputItem
            const list = box.popup.contentItem
            compare(list.count, 0, "no items while closed")
            box.popup.open()
            tryVerify(() => box.popup.opened)
            const background = box.popup.background
            const card = Theme.card
            const border = Theme.fieldBorder
            const seen = [background.color.r, background.color.g, background.color.b, background.color.a,
                          background.border.color.r, background.border.color.g, background.border.color.b]
            const wanted = [card.r, card.g, card.b, card.a, border.r, border.g, border.b]
            const radius = background.radius
            const borderWidth = background.border.width
            const height = box.popup.height
            const width = box.popup.width
            const y = box.popup.y
            const count = list.count
            box.popup.close()
            ThemeWatcher.setMode("auto")
            for (let i = 0; i < wanted.length; ++i)
                fuzzyCompare(seen[i], wanted[i], 0.01, "colour part " + i)
            compare(radius, Theme.radiusField)
            compare(borderWidth, 1)
            compare(height, 300)
            compare(width, box.width)
            compare(y, box.height + 2)
            compare(count, 21)
        }
    }
}
