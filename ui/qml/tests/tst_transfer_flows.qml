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
    SignalSpy { id: confirmOpened; target: host.importFlow ? host.importFlow.confirm : null; signalName: "opened" }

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
            for (const d of [host.makeExportFlow().warning, host.makeExportFlow().alertDialog, host.makeImportFlow().confirm,
                             host.makeImportFlow().alertDialog, host.makeExportFlow().picker.dialog, host.makeExportFlow().picker.prompt,
                             host.makeImportFlow().picker.dialog, host.makeImportFlow().picker.prompt])
                d.close()
            tryVerify(() => !host.makeExportFlow().picker.active && !host.makeImportFlow().picker.active)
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
            tryVerify(() => host.makeExportFlow().warning.opened)
            compare(findChild(host.makeExportFlow().warning, "dialogTitle").text, "Файл будет содержать пароли и ключи")
            // A second request while the warning is open opens nothing more.
            host.exportSettings()
            verify(!host.makeExportFlow().picker.active)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !host.makeExportFlow().warning.visible)
            verify(!host.makeExportFlow().picker.active)
            compare(barrier(), [])
            compare(finishedSpy.count, 0)
            verify(!host.busy)
        }

        function test_exportByKeyboardSuggestsTodaysName() {
            startAgent({ commands: { "transfer.export": { ok: { path: "/x" }, delayMs: 300 } } })
            host.exportSettings()
            tryVerify(() => host.makeExportFlow().warning.opened)
            keyClick(Qt.Key_Return)  // "Продолжить…" has the focus
            tryVerify(() => host.makeExportFlow().picker.active)
            const picker = host.makeExportFlow().picker
            compare(picker.suggestedName, Transfer.exportFileName(host.makeExportFlow().now))
            compare(picker.suggestedName, Transfer.exportFileName(new Date()))
            usePrompt(picker)
            compare(picker.prompt.field.inputItem.text, (App.homePath ? App.homePath : "") + "/" + picker.suggestedName)
            const path = AgentHarness.makeFile("dummy") + "-export"
            keyClick(Qt.Key_A, Qt.ControlModifier)
            AgentHarness.typeText(root.Window.window, path)
            keyClick(Qt.Key_Return)
            tryVerify(() => host.makeExportFlow().busy)
            verify(host.busy)
            // While it runs neither a new export nor an import starts.
            host.exportSettings()
            host.importSettings()
            verify(!host.makeExportFlow().warning.visible && !host.makeImportFlow().picker.active)
            tryCompare(finishedSpy, "count", 1)
            compare(finishedSpy.signalArguments[0][0], true)
            verify(!host.busy)
            verify(!host.makeExportFlow().alertDialog.visible)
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
            host.makeExportFlow().exportTo("/tmp/a.pelorin.json")
            tryCompare(finishedSpy, "count", 1)
            compare(finishedSpy.signalArguments[0][0], false)
            const alert = host.makeExportFlow().alertDialog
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
            host.makeImportFlow().openFile("/tmp/x.pelorin.json")
            verify(host.busy)
            const confirm = host.makeImportFlow().confirm
            tryVerify(() => confirm.opened)
            tryVerify(() => Agent.hasPendingImport)
            barrier()
            compare(confirmOpened.count, 1)
            compare(host.makeImportFlow().preview.summary, root.replyPreview.summary)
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

        // Neither flow is made before it is needed; a file waiting in the
        // agent needs the import flow at once, whether it waits already or
        // arrives later.
        function test_aPendingImportMakesTheImportFlow_data() {
            return [
                { tag: "waiting at creation", waiting: true },
                { tag: "arriving later", waiting: false },
            ]
        }
        function test_aPendingImportMakesTheImportFlow(data) {
            startAgent({ state: data.waiting ? root.withPending(root.statePreview) : root.readyState })
            const fresh = createTemporaryObject(hostMaker, root)
            verify(fresh.exportFlow === null)
            verify(!fresh.busy)
            if (!data.waiting) {
                verify(fresh.importFlow === null)
                Agent.call("fake.state", { state: root.withPending(root.statePreview) })
            }
            tryVerify(() => fresh.importFlow !== null && fresh.importFlow.confirm.opened)
            compare(fresh.importFlow.objectName, "importFlow")
            compare(fresh.importFlow.preview.fileName, root.statePreview.fileName)
            verify(fresh.exportFlow === null)
            // Escape answers the question: the file leaves the agent.
            fresh.importFlow.confirm.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            tryVerify(() => !fresh.importFlow.confirm.visible)
            verify(barrier().indexOf("transfer.importCancel") >= 0)
        }

        // The accessors make each flow once, and a flow's busy state and
        // imported signal reach the host.
        function test_accessorsMakeEachFlowOnce() {
            startAgent({ commands: { "transfer.export": { ok: { path: "/x" }, delayMs: 300 },
                                     "transfer.importOpen": { ok: root.replyPreview },
                                     "transfer.importConfirm": { ok: {} } } })
            const fresh = createTemporaryObject(hostMaker, root)
            const imported = createTemporaryObject(signalSpyMaker, root, { target: fresh, signalName: "imported" })
            verify(fresh.exportFlow === null && fresh.importFlow === null)
            const exporter = fresh.makeExportFlow()
            verify(exporter !== null)
            compare(fresh.exportFlow, exporter)
            compare(fresh.makeExportFlow(), exporter)
            compare(exporter.objectName, "exportFlow")
            verify(fresh.importFlow === null)
            exporter.exportTo("/tmp/a.pelorin.json")
            verify(fresh.exportBusy && fresh.busy && !fresh.importBusy)
            tryVerify(() => !fresh.busy)
            const importer = fresh.makeImportFlow()
            compare(fresh.makeImportFlow(), importer)
            importer.openFile("/tmp/x.pelorin.json")
            verify(fresh.importBusy && fresh.busy && !fresh.exportBusy)
            tryVerify(() => importer.confirm.opened)
            importer.confirm.buttonAt(1).clicked()
            tryCompare(imported, "count", 1)
            verify(!fresh.busy)
        }

        function test_pendingImportAtCreationAskedAndConfirmedByKeyboard() {
            startAgent({ state: root.withPending(root.statePreview),
                         commands: { "transfer.importConfirm": { ok: {}, delayMs: 200 } } })
            // The window's flow, made before the state came, asks on its change.
            tryVerify(() => host.makeImportFlow().confirm.opened)
            compare(host.makeImportFlow().preview.fileName, root.statePreview.fileName)
            host.makeImportFlow().confirm.close()
            tryVerify(() => !host.makeImportFlow().confirm.visible)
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

        // The agent's state that still shows the file after the user said no
        // (its answer on the way) brings no question back; once the state has
        // shown no file, a file that waits anew is asked about again.
        function test_anAnsweredQuestionStaysAnswered_data() {
            return [{ tag: "cancelled", accept: false }, { tag: "replaced", accept: true }]
        }
        function test_anAnsweredQuestionStaysAnswered(data) {
            startAgent({ commands: { "transfer.importOpen": { ok: root.replyPreview },
                                     "transfer.importConfirm": { ok: {} } } })
            const flow = host.makeImportFlow()
            flow.openFile("/tmp/x.pelorin.json")
            tryVerify(() => flow.confirm.opened)
            if (data.accept)
                flow.confirm.buttonAt(1).clicked()
            else
                flow.confirm.reject()
            tryVerify(() => !flow.confirm.visible && !flow.busy)
            AgentHarness.applyState(root.withPending(root.replyPreview))
            tryVerify(() => Agent.hasPendingImport)
            wait(200)
            verify(!flow.confirm.visible, "the answered question came back")
            AgentHarness.applyState(root.readyState)
            tryVerify(() => !Agent.hasPendingImport)
            AgentHarness.applyState(root.withPending(root.statePreview))
            tryVerify(() => flow.confirm.opened)
            compare(flow.preview.fileName, root.statePreview.fileName)
        }

        function test_previewWithoutNameOrSummary() {
            startAgent({ commands: { "transfer.importOpen": { ok: {} } } })
            host.makeImportFlow().openFile("/tmp/x.pelorin.json")
            tryVerify(() => host.makeImportFlow().confirm.opened)
            compare(findChild(host.makeImportFlow().confirm, "dialogTitle").text, "Заменить настройки из «»?")
            verify(findChild(host.makeImportFlow().confirm, "dialogText").text.startsWith("В файле: .\n\n"))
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
            host.makeImportFlow().openFile("/tmp/x.pelorin.json")
            const alert = host.makeImportFlow().alertDialog
            tryVerify(() => alert.opened)
            verify(!host.busy)
            compare(findChild(alert, "dialogTitle").text, data.title)
            compare(findChild(alert, "dialogText").text, data.text)
            verify(!host.makeImportFlow().confirm.visible)
            keyClick(Qt.Key_Return)
            tryVerify(() => !alert.visible)
        }

        function test_failedConfirmationShowsAlertOnly() {
            startAgent({ commands: { "transfer.importOpen": { ok: root.replyPreview },
                                     "transfer.importConfirm": { error: { code: "daemon", message: "Служба отказала" } } } })
            host.makeImportFlow().openFile("/tmp/x.pelorin.json")
            tryVerify(() => host.makeImportFlow().confirm.opened)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Space)
            const alert = host.makeImportFlow().alertDialog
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
                tryVerify(() => host.makeExportFlow().warning.opened)
                compare(findChild(host.makeExportFlow().warning, "dialogTitle").text, "The file will contain passwords and keys")
                compare(host.makeExportFlow().warning.buttonAt(1).text, "Continue…")
                keyClick(Qt.Key_Escape)
                tryVerify(() => !host.makeExportFlow().warning.visible)
                host.makeExportFlow().exportTo("/tmp/a.pelorin.json")
                const alert = host.makeExportFlow().alertDialog
                tryVerify(() => alert.opened)
                compare(findChild(alert, "dialogTitle").text, "File not written")
                compare(findChild(alert, "dialogText").text, "disk full")
                compare(alert.buttonAt(0).text, "Got it")
                keyClick(Qt.Key_Return)
                tryVerify(() => !alert.visible)
                host.makeImportFlow().openFile("/tmp/x.pelorin.json")
                tryVerify(() => host.makeImportFlow().confirm.opened)
                compare(findChild(host.makeImportFlow().confirm, "dialogTitle").text, "Replace the settings with those from “<b>x</b>”?")
                compare(host.makeImportFlow().confirm.buttonAt(1).text, "Replace settings")
                compare(host.makeExportFlow().picker.nameFilters[0], "Pelorin settings (*.pelorin.json)")
            } finally {
                AgentHarness.setLanguage("ru")
            }
        }

        function test_importThroughPickerReemitsImported() {
            startAgent({ commands: { "transfer.importOpen": { ok: root.replyPreview, delayMs: 200 } } })
            host.importSettings()
            const path = AgentHarness.makeFile("backup.pelorin.json")
            usePrompt(host.makeImportFlow().picker)
            compare(host.makeImportFlow().picker.prompt.field.inputItem.text, "")
            AgentHarness.typeText(root.Window.window, path)
            keyClick(Qt.Key_Return)
            verify(host.makeImportFlow().busy && host.busy && !host.makeExportFlow().busy)
            tryVerify(() => host.makeImportFlow().confirm.opened)
            compare(AgentHarness.argsOf("transfer.importOpen"), [{ path: path }])
            host.makeImportFlow().confirm.buttonAt(1).clicked()
            tryCompare(importedSpy, "count", 1)
        }
    }

    Component { id: signalSpyMaker; SignalSpy {} }
}
