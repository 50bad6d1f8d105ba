import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "../panes/transfer"
import "../settings/transferFormat.js" as Transfer

Item {
    id: root
    width: 800
    height: 600

    readonly property var readyState: ({ link: { kind: "ready" }, rows: [] })
    readonly property var replyPreview: ({ fileName: "<b>x</b>", summary: "2 подключения, 1 выход", profiles: 2, exits: 1 })
    readonly property var statePreview: ({ fileName: "из состояния.pelorin.json", summary: "1 подключение", profiles: 1, exits: 0 })

    function withPending(preview) {
        const state = JSON.parse(JSON.stringify(readyState))
        state.pendingImport = preview
        return state
    }

    TransferHost { id: host }
    Component { id: importFlowMaker; ImportFlow {} }
    Component { id: hostMaker; TransferHost {} }
    SignalSpy { id: finishedSpy; target: host.exportFlow; signalName: "finished" }
    SignalSpy { id: importedSpy; target: host; signalName: "imported" }
    SignalSpy { id: confirmOpened; target: host.importFlow.confirm; signalName: "opened" }

    TestCase {
        name: "TransferFlows"
        when: windowShown

        property bool barrierDone: false

        function init() {
            finishedSpy.clear()
            importedSpy.clear()
            confirmOpened.clear()
        }
        function cleanup() {
            for (const d of [host.exportFlow.warning, host.exportFlow.alertDialog, host.importFlow.confirm,
                             host.importFlow.alertDialog, host.exportFlow.picker.dialog, host.exportFlow.picker.prompt,
                             host.importFlow.picker.dialog, host.importFlow.picker.prompt])
                d.close()
            tryVerify(() => !host.exportFlow.picker.active && !host.importFlow.picker.active)
        }
        function cleanupTestCase() { AgentHarness.stop() }

        // Takes the typed-path prompt in place of the file dialog, once the
        // picker's own opening check has run.
        function usePrompt(picker) {
            tryVerify(() => picker.dialog.visible || picker.prompt.visible)
            wait(0)
            if (!picker.prompt.visible) {
                picker.dialog.close()
                picker.openPrompt()
            }
            tryVerify(() => picker.prompt.opened)
        }
        function startAgent(script) {
            if (!script.state)
                script.state = root.readyState
            AgentHarness.start(script)
            tryVerify(() => Agent.connected && Agent.hasState, 5000)
        }
        // Every command sent before this one has reached the fake agent once
        // its answer is back.
        function barrier() {
            barrierDone = false
            Agent.call("fake.barrier", {}, () => { barrierDone = true })
            tryVerify(() => barrierDone, 5000)
            return AgentHarness.sentCommands().filter(c => c !== "fake.barrier")
        }
        function test_exportWarningCancelledSendsNothing() {
            startAgent({})
            host.exportSettings()
            tryVerify(() => host.exportFlow.warning.opened)
            compare(findChild(host.exportFlow.warning, "dialogTitle").text, "Файл будет содержать пароли и ключи")
            // A second request while the warning is open opens nothing more.
            host.exportSettings()
            verify(!host.exportFlow.picker.active)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !host.exportFlow.warning.visible)
            verify(!host.exportFlow.picker.active)
            compare(barrier(), [])
            compare(finishedSpy.count, 0)
            verify(!host.busy)
        }

        function test_exportByKeyboardSuggestsTodaysName() {
            startAgent({ commands: { "transfer.export": { ok: { path: "/x" }, delayMs: 300 } } })
            host.exportSettings()
            tryVerify(() => host.exportFlow.warning.opened)
            keyClick(Qt.Key_Return)  // "Продолжить…" has the focus
            tryVerify(() => host.exportFlow.picker.active)
            const picker = host.exportFlow.picker
            compare(picker.suggestedName, Transfer.exportFileName(host.exportFlow.now))
            compare(picker.suggestedName, Transfer.exportFileName(new Date()))
            usePrompt(picker)
            compare(picker.prompt.field.inputItem.text, (App.homePath ? App.homePath : "") + "/" + picker.suggestedName)
            const path = AgentHarness.makeFile("dummy") + "-export"
            keyClick(Qt.Key_A, Qt.ControlModifier)
            AgentHarness.typeText(root.Window.window, path)
            keyClick(Qt.Key_Return)
            tryVerify(() => host.exportFlow.busy)
            verify(host.busy)
            // While it runs neither a new export nor an import starts.
            host.exportSettings()
            host.importSettings()
            verify(!host.exportFlow.warning.visible && !host.importFlow.picker.active)
            tryCompare(finishedSpy, "count", 1)
            compare(finishedSpy.signalArguments[0][0], true)
            verify(!host.busy)
            verify(!host.exportFlow.alertDialog.visible)
            compare(AgentHarness.argsOf("transfer.export"), [{ path: path + ".pelorin.json" }])
            compare(barrier(), ["transfer.export"])
        }

        function test_exportFailureAlerts_data() {
            return [
                { tag: "write", message: "Файл не записан: нет места на диске", title: "Файл не записан", text: "нет места на диске" },
                { tag: "other", message: "Служба не отвечает", title: "Экспорт не выполнен", text: "Служба не отвечает" },
                { tag: "markup", message: "<b>x</b>", title: "Экспорт не выполнен", text: "<b>x</b>" },
            ]
        }
        function test_exportFailureAlerts(data) {
            startAgent({ commands: { "transfer.export": { error: { code: "io", message: data.message } } } })
            host.exportFlow.exportTo("/tmp/a.pelorin.json")
            tryCompare(finishedSpy, "count", 1)
            compare(finishedSpy.signalArguments[0][0], false)
            const alert = host.exportFlow.alertDialog
            tryVerify(() => alert.opened)
            compare(findChild(alert, "dialogTitle").text, data.title)
            compare(findChild(alert, "dialogText").text, data.text)
            compare(findChild(alert, "dialogText").textFormat, Text.PlainText)
            compare(alert.buttonAt(0).text, "Понятно")
            keyClick(Qt.Key_Return)
            tryVerify(() => !alert.visible)
            verify(!host.busy)
        }

        // The agent's state may show the opened file before its answer comes,
        // or after it: one confirmation either way, with the answer's preview.
        function test_oneConfirmationWhicheverComesFirst_data() {
            return [
                { tag: "state first", rule: { ok: root.replyPreview, stateBefore: root.withPending(root.statePreview) } },
                { tag: "reply first", rule: { ok: root.replyPreview, state: root.withPending(root.statePreview) } },
            ]
        }
        function test_oneConfirmationWhicheverComesFirst(data) {
            startAgent({ commands: { "transfer.importOpen": data.rule } })
            host.importFlow.openFile("/tmp/x.pelorin.json")
            verify(host.busy)
            const confirm = host.importFlow.confirm
            tryVerify(() => confirm.opened)
            tryVerify(() => Agent.hasPendingImport)
            barrier()
            compare(confirmOpened.count, 1)
            compare(host.importFlow.preview.summary, root.replyPreview.summary)
            const title = findChild(confirm, "dialogTitle")
            compare(title.text, "Заменить настройки из «<b>x</b>»?")
            compare(title.textFormat, Text.PlainText)
            compare(findChild(confirm, "dialogText").text,
                    "В файле: 2 подключения, 1 выход.\n\nТекущие настройки будут заменены, активные подключения выключены. Пароли и ключи в хранилище секретов перезапишутся из файла.")
            verify(confirm.buttonAt(0).activeFocus)  // "Отмена"
            compare(confirm.buttonAt(1).text, "Заменить настройки")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !confirm.visible)
            compare(barrier(), ["transfer.importOpen", "transfer.importCancel"])
            compare(importedSpy.count, 0)
            verify(!host.busy)
        }

        function test_pendingImportAtCreationAskedAndConfirmedByKeyboard() {
            startAgent({ state: root.withPending(root.statePreview),
                         commands: { "transfer.importConfirm": { ok: {}, delayMs: 200 } } })
            // The window's flow, made before the state came, asks on its change.
            tryVerify(() => host.importFlow.confirm.opened)
            compare(host.importFlow.preview.fileName, root.statePreview.fileName)
            host.importFlow.confirm.close()
            tryVerify(() => !host.importFlow.confirm.visible)
            const flow = createTemporaryObject(importFlowMaker, root)
            const spy = createTemporaryObject(signalSpyMaker, root, { target: flow, signalName: "imported" })
            verify(!flow.confirm.visible)  // asked one turn later
            tryVerify(() => flow.confirm.opened)
            compare(flow.preview.fileName, root.statePreview.fileName)
            compare(findChild(flow.confirm, "dialogTitle").text, "Заменить настройки из «из состояния.pelorin.json»?")
            keyClick(Qt.Key_Tab)
            verify(flow.confirm.buttonAt(1).activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => !flow.confirm.visible)
            verify(flow.busy)
            // Repeating the confirmation sends nothing more.
            flow.confirmImport()
            tryCompare(spy, "count", 1)
            verify(!flow.busy)
            compare(barrier(), ["transfer.importConfirm"])
        }

        function test_previewWithoutNameOrSummary() {
            startAgent({ commands: { "transfer.importOpen": { ok: {} } } })
            host.importFlow.openFile("/tmp/x.pelorin.json")
            tryVerify(() => host.importFlow.confirm.opened)
            compare(findChild(host.importFlow.confirm, "dialogTitle").text, "Заменить настройки из «»?")
            verify(findChild(host.importFlow.confirm, "dialogText").text.startsWith("В файле: .\n\n"))
        }

        function test_importOpenFailureAlerts_data() {
            return [
                { tag: "kept", message: "Это не файл настроек. Текущие настройки не изменились.\n", title: "Файл не принят",
                  text: "Это не файл настроек. Текущие настройки не изменились.\n" },
                { tag: "read", message: "Файл не прочитан: нет доступа", title: "Файл не прочитан", text: "нет доступа" },
                { tag: "link", message: "Нет связи с агентом", title: "Файл не прочитан", text: "Нет связи с агентом" },
            ]
        }
        function test_importOpenFailureAlerts(data) {
            startAgent({ commands: { "transfer.importOpen": { error: { code: "invalid", message: data.message } } } })
            host.importFlow.openFile("/tmp/x.pelorin.json")
            const alert = host.importFlow.alertDialog
            tryVerify(() => alert.opened)
            verify(!host.busy)
            compare(findChild(alert, "dialogTitle").text, data.title)
            compare(findChild(alert, "dialogText").text, data.text)
            verify(!host.importFlow.confirm.visible)
            keyClick(Qt.Key_Return)
            tryVerify(() => !alert.visible)
        }

        function test_failedConfirmationShowsAlertOnly() {
            startAgent({ commands: { "transfer.importOpen": { ok: root.replyPreview },
                                     "transfer.importConfirm": { error: { code: "daemon", message: "Служба отказала" } } } })
            host.importFlow.openFile("/tmp/x.pelorin.json")
            tryVerify(() => host.importFlow.confirm.opened)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Space)
            const alert = host.importFlow.alertDialog
            tryVerify(() => alert.opened)
            compare(findChild(alert, "dialogTitle").text, "Импорт не выполнен")
            compare(findChild(alert, "dialogText").text, "Служба отказала")
            compare(confirmOpened.count, 1)
            compare(importedSpy.count, 0)
            keyClick(Qt.Key_Return)
            tryVerify(() => !alert.visible)
            compare(barrier(), ["transfer.importOpen", "transfer.importConfirm"])
        }

        // In English the agent's messages carry the English prefixes, and
        // every text of the flows follows the catalogue.
        function test_englishTexts() {
            verify(AgentHarness.setLanguage("en"))
            try {
                startAgent({ commands: {
                    "transfer.export": { error: { code: "io", message: "The file was not written: disk full" } },
                    "transfer.importOpen": { ok: root.replyPreview } } })
                // Texts are taken when the screens are made.
                const host = createTemporaryObject(hostMaker, root)
                host.exportSettings()
                tryVerify(() => host.exportFlow.warning.opened)
                compare(findChild(host.exportFlow.warning, "dialogTitle").text, "The file will contain passwords and keys")
                compare(host.exportFlow.warning.buttonAt(1).text, "Continue…")
                keyClick(Qt.Key_Escape)
                tryVerify(() => !host.exportFlow.warning.visible)
                host.exportFlow.exportTo("/tmp/a.pelorin.json")
                const alert = host.exportFlow.alertDialog
                tryVerify(() => alert.opened)
                compare(findChild(alert, "dialogTitle").text, "File not written")
                compare(findChild(alert, "dialogText").text, "disk full")
                compare(alert.buttonAt(0).text, "Got it")
                keyClick(Qt.Key_Return)
                tryVerify(() => !alert.visible)
                host.importFlow.openFile("/tmp/x.pelorin.json")
                tryVerify(() => host.importFlow.confirm.opened)
                compare(findChild(host.importFlow.confirm, "dialogTitle").text, "Replace the settings with those from “<b>x</b>”?")
                compare(host.importFlow.confirm.buttonAt(1).text, "Replace settings")
                compare(host.exportFlow.picker.nameFilters[0], "Pelorin settings (*.pelorin.json)")
            } finally {
                AgentHarness.setLanguage("ru")
            }
        }

        function test_importThroughPickerReemitsImported() {
            startAgent({ commands: { "transfer.importOpen": { ok: root.replyPreview, delayMs: 200 } } })
            host.importSettings()
            const path = AgentHarness.makeFile("backup.pelorin.json")
            usePrompt(host.importFlow.picker)
            compare(host.importFlow.picker.prompt.field.inputItem.text, "")
            AgentHarness.typeText(root.Window.window, path)
            keyClick(Qt.Key_Return)
            verify(host.importFlow.busy && host.busy && !host.exportFlow.busy)
            tryVerify(() => host.importFlow.confirm.opened)
            compare(AgentHarness.argsOf("transfer.importOpen"), [{ path: path }])
            host.importFlow.confirm.buttonAt(1).clicked()
            tryCompare(importedSpy, "count", 1)
        }
    }

    Component { id: signalSpyMaker; SignalSpy {} }
}
