import QtQuick
import QtQuick.Window
import QtTest
import Pelorin
import PelorinTesting
import "../panes"

Item {
    id: root
    width: 900
    height: 1000

    readonly property string code56: "ABCD2345EFGH6789JKMN0123PQRS4567TVWX89YZ0123ABCD4567EFGH"
    readonly property var phases: [
        { name: "off", sync: { enabled: false, phase: "off", hasKey: false } },
        { name: "agreed", sync: { enabled: true, phase: "agreed", line: "Сверено 2 минуты назад", hasKey: true } },
        { name: "waiting", sync: { enabled: true, phase: "waitingUpload", line: "Ждём выгрузки на сайт", hasKey: true } },
        { name: "needsKey", sync: { enabled: true, phase: "needsKey", line: "Нужен код восстановления", hasKey: false } },
        { name: "wrongKey", sync: { enabled: true, phase: "wrongKey", line: "Код не подходит к данным на сайте", hasKey: false } },
        { name: "signedOut", sync: { enabled: true, phase: "signedOut", line: "Этот компьютер не вошёл в аккаунт", hasKey: true } },
        { name: "offline", sync: { enabled: true, phase: "offline", line: "Сайт недоступен", hasKey: true } },
    ]

    function stateWith(sync) {
        return { link: { kind: "ready" }, configuration: { tearDownOnQuit: true },
                 app: { version: "1.4.0", launchAtLogin: false, launchAtLoginSupported: true }, sync: sync }
    }

    // The window's plate, which the panes leave to the window.
    Rectangle { anchors.fill: parent; color: Theme.window }

    Component {
        id: paneComponent
        PreferencesPane { width: 900; height: 1000; openUrl: url => false }
    }

    TestCase {
        name: "PreferencesScreens"
        when: windowShown

        function shoot(name) {
            wait(30)
            let done = false
            // Dialogs lie in the window's overlay: the picture takes the window.
            root.Window.window.contentItem.grabToImage(result => {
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
                    for (const p of root.phases) {
                        AgentHarness.start({ state: root.stateWith(p.sync),
                                             hello: { capabilities: ["sync", "launchAtLogin"] } })
                        tryVerify(() => Agent.connected && Agent.hasState, 5000)
                        const pane = createTemporaryObject(paneComponent, root)
                        verify(pane.sync.visible)
                        shoot("preferences-" + p.name + "-" + v.lang + "-" + v.mode)
                        if (p.name === "off") {
                            // The licence folder that cannot be opened, in a
                            // picture of its own.
                            pane.openLicenses()
                            shoot("preferences-licenses-failed-" + v.lang + "-" + v.mode)
                        }
                        if (p.name === "agreed") {
                            pane.sync.recoveryDialog.code = root.code56
                            pane.sync.recoveryDialog.open()
                            tryVerify(() => pane.sync.recoveryDialog.opened)
                            shoot("sync-recovery-" + v.lang + "-" + v.mode)
                            pane.sync.recoveryDialog.close()
                            tryVerify(() => !pane.sync.recoveryDialog.visible)
                            pane.sync.deleteDialog.open()
                            tryVerify(() => pane.sync.deleteDialog.opened)
                            shoot("sync-delete-" + v.lang + "-" + v.mode)
                            pane.sync.deleteDialog.close()
                            tryVerify(() => !pane.sync.deleteDialog.visible)
                        }
                        if (p.name === "needsKey") {
                            pane.sync.codeDialog.open()
                            tryVerify(() => pane.sync.codeDialog.opened)
                            pane.sync.codeDialog.finish("Код не принят")
                            shoot("sync-code-entry-" + v.lang + "-" + v.mode)
                            pane.sync.codeDialog.close()
                            tryVerify(() => !pane.sync.codeDialog.visible)
                        }
                        pane.destroy()
                        AgentHarness.stop()
                    }
                } finally {
                    AgentHarness.setLanguage("ru")
                    ThemeWatcher.setMode("auto")
                }
            }
        }
        function cleanup() {
            AgentHarness.stop()
        }
    }
}
