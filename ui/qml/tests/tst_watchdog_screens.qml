import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// The Checks & repair and Logs screens in their states, light and dark,
// Russian and English: every one renders; with PELORIN_SCREENS_DIR set the
// pictures are saved there for review.
Item {
    id: root
    width: 1000
    height: 760

    readonly property string office: "0000000C-0000-4000-8000-000000000001"
    readonly property var catalogReply: ({
        version: 1, platform: "linux",
        checks: [
            { id: "ping", scope: "both", canDisable: true, defaultEnabled: true, action: "переподключает",
              internal: { title: "Пинг шлюза", failure: "шлюз молчит" }, exit: { title: "Пинг выхода", failure: "выход молчит" } },
            { id: "authFailure", scope: "internal", canDisable: false, defaultEnabled: true, action: "останавливает",
              internal: { title: "Неверный пароль", failure: "шлюз отверг вход" } },
        ],
        recoveryActions: [{ id: "soft", title: "Мягкое", details: "туннель заново", isDefault: true },
                          { id: "hard", title: "Жёсткое", details: "процесс заново" }],
        overrides: [{ id: "inherit", title: "Как в общих" }, { id: "on", title: "Включено" }, { id: "off", title: "Выключено" }],
        limits: { periodSeconds: { choices: [5, 10, 30, 60] }, pingPeriodSeconds: { choices: [1, 5, 10] } },
        defaults: {}, countries: []
    })
    readonly property var state: ({
        rows: [{ id: root.office, kind: "internal", title: "Офис", isOn: true, status: "connected" }],
        link: { kind: "ready", serviceVersion: "1.0.0" },
        configuration: { profiles: [{ id: root.office, checkOverrides: { ping: "off" } }], exits: [],
                         watchdog: { periodSeconds: 30, pingPeriodSeconds: 5, recoveryAction: "soft", showPing: true,
                                     checks: { ping: true } } } })

    Rectangle { anchors.fill: parent; color: Theme.window }

    CheckCatalog { id: idleCatalog; autoLoad: false }
    Component { id: paneComponent; WatchdogPane { width: 900; height: 740 } }
    Component { id: editorComponent; ChecksEditor { width: 720; height: 600 } }
    Component { id: connectionLogComponent; ConnectionLogView { width: 800; height: 500 } }
    Component { id: watchdogLogComponent; WatchdogLogView { width: 900; height: 600 } }

    TestCase {
        name: "WatchdogScreens"
        when: windowShown

        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setAutoRestart(true)
            AgentHarness.setLanguage("ru")
            ThemeWatcher.setMode("auto")
        }
        function shoot(item, name) {
            wait(50)
            let done = false
            // Popups lie in the window's overlay: the picture takes the window.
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
        function startAgent(script, version) {
            idleCatalog.reset()
            AgentHarness.start(Object.assign({ state: root.state, hello: { agentVersion: version } }, script))
            tryVerify(() => Agent.connected && Agent.hasState, 5000)
        }

        function test_watchdogPane_data() {
            return [
                { tag: "loaded", rule: { ok: root.catalogReply }, ready: pane => pane.catalog.loaded },
                { tag: "unsupported", rule: { error: { code: "unknownCommand", message: "нет такой команды" } },
                  ready: pane => findChild(pane, "catalogUnsupported").visible },
                { tag: "failed", rule: { error: { code: "busy", message: "Агент занят" } },
                  ready: pane => findChild(pane, "catalogError").visible },
            ]
        }
        function test_watchdogPane(data) {
            for (const v of variants()) {
                AgentHarness.setLanguage(v.lang)
                ThemeWatcher.setMode(v.mode)
                startAgent({ commands: { "catalog.get": data.rule } }, "9.1-" + data.tag + v.lang)
                const pane = createTemporaryObject(paneComponent, root)
                tryVerify(() => data.ready(pane), 3000)
                shoot(pane, "watchdog-pane-" + data.tag + "-" + v.lang + "-" + v.mode)
                pane.destroy()
            }
        }

        function test_checksEditor_data() {
            return [
                { tag: "overridden", rule: { ok: {} } },
                { tag: "refused", rule: { error: { code: "invalid", message: "Служба отказала" } } },
            ]
        }
        function test_checksEditor(data) {
            for (const v of variants()) {
                AgentHarness.setLanguage(v.lang)
                ThemeWatcher.setMode(v.mode)
                startAgent({ commands: { "catalog.get": { ok: root.catalogReply }, "settings.checkOverride": data.rule } },
                           "9.2-" + data.tag + v.lang)
                const editor = createTemporaryObject(editorComponent, root, { connectionId: root.office })
                tryVerify(() => findChild(editor, "checksPage").visible, 3000)
                if (data.tag === "refused") {
                    editor.setOverride("ping", "on")
                    tryVerify(() => findChild(editor, "overrideError").visible, 3000)
                }
                shoot(editor, "checks-editor-" + data.tag + "-" + v.lang + "-" + v.mode)
                editor.destroy()
            }
        }

        function test_logs_data() {
            return [
                { tag: "lines", script: { logs: { lines: 40, records: 40, lineTexts: ["Пелорин: туннель поднят", "WARNING: slow", "error: <b>x</b>", "обычная строка"] } } },
                { tag: "empty", script: { logs: {} } },
                { tag: "error", script: { commands: { "logs.connection": { error: { code: "readFailed", message: "Файл недоступен" } },
                                                      "logs.watchdog": { error: { code: "readFailed", message: "Файл недоступен" } } } } },
            ]
        }
        function test_logs(data) {
            for (const v of variants()) {
                AgentHarness.setLanguage(v.lang)
                ThemeWatcher.setMode(v.mode)
                startAgent(data.script, "9.3")
                for (const kind of ["connection", "watchdog"]) {
                    const view = kind === "connection"
                        ? createTemporaryObject(connectionLogComponent, root, { connectionId: root.office })
                        : createTemporaryObject(watchdogLogComponent, root)
                    tryVerify(() => view.poller.loaded || view.poller.error !== "", 3000)
                    shoot(view, kind + "-log-" + data.tag + "-" + v.lang + "-" + v.mode)
                    view.destroy()
                }
            }
        }

        function test_pathPopup() {
            AgentHarness.applyState({ app: { logDirectory: "/var/log/pelorin", connectionLogFile: "connection-{id}.log" } })
            const view = createTemporaryObject(connectionLogComponent, root, { connectionId: root.office, opener: url => false })
            view.actions.openFile()
            const hint = findChild(view, "pathHint")
            tryCompare(hint, "opened", true)
            compare(findChild(view, "pathHintPath").text, view.filePath)
            shoot(view, "path-popup")
        }
    }
}
