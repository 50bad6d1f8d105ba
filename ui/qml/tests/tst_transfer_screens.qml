import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "../panes/transfer"

// The export and import dialogs, light and dark, Russian and English: each
// renders; with PELORIN_SCREENS_DIR set the pictures are saved there.
Item {
    id: root
    width: 900
    height: 640

    readonly property var preview: ({ fileName: "Пелорин 2026-12-18.pelorin.json",
                                      summary: "3 подключения (2 внутренних, 1 выход), 1 свой набор адресов", profiles: 2, exits: 1 })

    Rectangle { anchors.fill: parent; color: Theme.window }

    Component { id: hostMaker; TransferHost {} }
    Component { id: fortiMaker; FortiImportFlow {} }

    TestCase {
        name: "TransferScreens"
        when: windowShown

        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setLanguage("ru")
            ThemeWatcher.setMode("auto")
        }
        function shoot(name) {
            wait(50)
            let done = false
            // Dialogs lie in the window's overlay: the picture takes the window.
            const target = root.Window.window ? root.Window.window.contentItem : root
            target.grabToImage(result => {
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
        function begin(v, script) {
            AgentHarness.setLanguage(v.lang)
            ThemeWatcher.setMode(v.mode)
            script.state = { link: { kind: "ready" }, rows: [] }
            AgentHarness.start(script)
            tryVerify(() => Agent.connected && Agent.hasState, 5000)
        }

        function test_exportDialogs() {
            for (const v of variants()) {
                begin(v, { commands: { "transfer.export": { error: { code: "io", message: v.lang === "ru"
                    ? "Файл не записан: нет места на диске" : "The file was not written: no space left on the device" } } } })
                const host = createTemporaryObject(hostMaker, root)
                host.exportSettings()
                tryVerify(() => host.makeExportFlow().warning.opened)
                shoot("transfer-export-warning-" + v.lang + "-" + v.mode)
                host.makeExportFlow().warning.accept()  // the picker gets today's name
                const picker = host.makeExportFlow().picker
                tryVerify(() => picker.dialog.visible || picker.prompt.visible)
                wait(0)
                if (!picker.prompt.visible) {
                    picker.dialog.close()
                    picker.openPrompt()
                }
                tryVerify(() => host.makeExportFlow().picker.prompt.opened)
                shoot("transfer-export-prompt-" + v.lang + "-" + v.mode)
                host.makeExportFlow().picker.prompt.close()
                host.makeExportFlow().exportTo("/home/u/backup.pelorin.json")
                tryVerify(() => host.makeExportFlow().alertDialog.opened)
                shoot("transfer-export-failed-" + v.lang + "-" + v.mode)
                host.makeExportFlow().alertDialog.close()
                host.destroy()
            }
        }

        function test_importDialogs() {
            for (const v of variants()) {
                begin(v, { commands: { "transfer.importOpen": { ok: root.preview } } })
                const host = createTemporaryObject(hostMaker, root)
                host.makeImportFlow().openFile("/home/u/backup.pelorin.json")
                tryVerify(() => host.makeImportFlow().confirm.opened)
                shoot("transfer-import-confirm-" + v.lang + "-" + v.mode)
                host.makeImportFlow().confirm.close()
                host.makeImportFlow().showAlert(v.lang === "ru" ? "Файл не принят" : "File not accepted",
                                          v.lang === "ru" ? "Это не файл настроек Пелорина. Текущие настройки не изменились."
                                                          : "This is not a Pelorin settings file. Current settings were not changed.")
                tryVerify(() => host.makeImportFlow().alertDialog.opened)
                shoot("transfer-import-failed-" + v.lang + "-" + v.mode)
                host.makeImportFlow().alertDialog.close()
                host.destroy()
            }
        }

        function test_fortiProblems() {
            for (const v of variants()) {
                begin(v, { commands: { "edit.importForti": { ok: { created: [{ kind: "profile", id: "0A000000-0000-4000-8000-00000000000A" }],
                    problems: ["office.conf: нет строки host", "old.conf: файл больше 64 КБ"] } } } })
                const flow = createTemporaryObject(fortiMaker, root)
                flow.importFiles(["/home/u/vpn.conf", "/home/u/office.conf", "/home/u/old.conf"])
                tryVerify(() => flow.alertDialog.opened)
                shoot("transfer-forti-problems-" + v.lang + "-" + v.mode)
                flow.alertDialog.close()
                flow.destroy()
            }
        }
    }
}
