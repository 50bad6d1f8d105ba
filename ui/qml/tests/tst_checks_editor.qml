import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 900
    height: 700

    readonly property string office: "0000000C-0000-4000-8000-000000000001"
    readonly property var catalogReply: ({
        version: 1, platform: "linux",
        checks: [
            { id: "ping", scope: "both", canDisable: true, defaultEnabled: true, action: "переподключает",
              internal: { title: "Пинг шлюза", failure: "шлюз молчит" }, exit: { title: "Пинг выхода", failure: "выход молчит" } },
            { id: "dns", scope: "internal", canDisable: true, defaultEnabled: false, action: "сообщает",
              internal: { title: "DNS", failure: "имена не разрешаются" } },
            { id: "authFailure", scope: "internal", canDisable: false, defaultEnabled: true, action: "останавливает",
              internal: { title: "Неверный пароль", failure: "шлюз отверг вход" } },
        ],
        recoveryActions: [{ id: "soft", title: "Мягкое", details: "переподключает туннель" }],
        overrides: [{ id: "inherit", title: "Как в общих" }, { id: "on", title: "Включено" }, { id: "off", title: "Выключено" }],
        limits: {}, defaults: {}, countries: []
    })
    function configState(overrides) {
        return { configuration: { profiles: [{ id: root.office, checkOverrides: overrides || {} }], exits: [],
                                  watchdog: { recoveryAction: "soft", checks: { ping: true } } } }
    }

    CheckCatalog { id: idleCatalog; autoLoad: false }
    Component {
        id: editorComponent
        ChecksEditor { width: 800; height: 600; kind: "internal" }
    }

    TestCase {
        name: "ChecksEditor"
        when: windowShown

        function startAgent(script, version) {
            idleCatalog.reset()
            const full = Object.assign({ state: root.configState(), hello: { agentVersion: version || "7.1" },
                                         commands: {} }, script)
            if (!full.commands["catalog.get"])
                full.commands["catalog.get"] = { ok: root.catalogReply }
            AgentHarness.start(full)
            tryVerify(() => Agent.connected, 5000)
        }
        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setAutoRestart(true)
            AgentHarness.setLanguage("ru")
        }
        function row(editor, id) { return findChild(editor, "checkRow_" + id) }
        function dotOf(editor, id) { return findChild(row(editor, id), "checkDot") }

        function test_loadingSettingsBeforeTheState() {
            startAgent({ stateDelayMs: 1500 })
            verify(!Agent.hasState)
            const editor = createTemporaryObject(editorComponent, root, { connectionId: root.office })
            const placeholder = findChild(editor, "checksPlaceholder")
            verify(placeholder.visible)
            compare(placeholder.title, "Загружаем настройки…")
            tryVerify(() => findChild(editor, "checksPage").visible, 5000)
            verify(!placeholder.visible)
        }

        function test_failedCatalogueOffersRetry_data() {
            return [
                { tag: "failure", error: { code: "busy", message: "Агент занят" }, retry: true },
                { tag: "unsupported", error: { code: "unknownCommand", message: "нет" }, retry: false },
            ]
        }
        function test_failedCatalogueOffersRetry(data) {
            startAgent({ commands: { "catalog.get": { error: data.error } } }, "7.2-" + data.tag)
            tryVerify(() => Agent.hasState, 3000)
            const editor = createTemporaryObject(editorComponent, root, { connectionId: root.office })
            const placeholder = findChild(editor, "checksPlaceholder")
            tryCompare(placeholder, "title", "Справочник проверок недоступен", 3000)
            verify(placeholder.text !== "")
            compare(findChild(editor, "catalogRetry").visible, data.retry)
        }

        function test_pickingOffGreysTheDotAtOnce() {
            startAgent({ commands: { "settings.checkOverride": { ok: {}, delayMs: 300 } } })
            const editor = createTemporaryObject(editorComponent, root, { connectionId: root.office.toLowerCase() })
            tryVerify(() => findChild(editor, "checksPage").visible, 3000)
            compare(dotOf(editor, "ping").color, Theme.green)
            verify(editor.setOverride("ping", "off"))
            compare(findChild(row(editor, "ping"), "checkCombo").displayText, "Выключено")
            compare(dotOf(editor, "ping").color, Theme.withAlpha(Theme.textSecondary, 0.35))
            tryVerify(() => AgentHarness.countOf("settings.checkOverride") === 1, 3000)
            compare(AgentHarness.argsOf("settings.checkOverride")[0],
                    { id: root.office.toLowerCase(), check: "ping", value: "off" })
        }

        function test_refusalRestoresTheRow() {
            startAgent({ commands: { "settings.checkOverride": { error: { code: "invalid", message: "Нельзя" } } } })
            const editor = createTemporaryObject(editorComponent, root, { connectionId: root.office })
            tryVerify(() => findChild(editor, "checksPage").visible, 3000)
            editor.setOverride("dns", "on")
            compare(editor.overrideOf("dns"), "on")
            const plate = findChild(editor, "overrideError")
            tryVerify(() => plate.visible, 3000)
            compare(plate.text, "Не удалось изменить проверку")
            compare(plate.detail, "Нельзя")
            compare(editor.overrideOf("dns"), "inherit")
            compare(findChild(row(editor, "dns"), "checkCombo").displayText, "Как в общих · выкл.")
        }

        function test_ofTwoQuickPicksOnlyTheSecondReplyActs() {
            startAgent({ commands: { "settings.checkOverride": { sequence: [
                { error: { code: "invalid", message: "первый" }, delayMs: 300 },
                { ok: {} }] } } })
            const editor = createTemporaryObject(editorComponent, root, { connectionId: root.office })
            tryVerify(() => findChild(editor, "checksPage").visible, 3000)
            editor.setOverride("ping", "off")
            editor.setOverride("ping", "on")
            wait(600)
            compare(editor.errorText, "")
            compare(editor.overrideOf("ping"), "on")
        }

        function test_stateConfirmingTheChoiceSettlesIt() {
            startAgent({ commands: { "settings.checkOverride": { ok: {}, state: root.configState({ dns: "on" }) } } })
            const editor = createTemporaryObject(editorComponent, root, { connectionId: root.office })
            tryVerify(() => findChild(editor, "checksPage").visible, 3000)
            editor.setOverride("dns", "on")
            tryCompare(editor, "pending", {}, 3000)
            compare(editor.overrideOf("dns"), "on")
            verify(dotOf(editor, "dns").color === Theme.green)
        }

        function test_lockedCheckAndRecovery() {
            startAgent({})
            const editor = createTemporaryObject(editorComponent, root, { connectionId: root.office })
            tryVerify(() => findChild(editor, "checksPage").visible, 3000)
            const locked = row(editor, "authFailure")
            verify(!findChild(locked, "checkCombo").visible)
            verify(findChild(locked, "checkLocked").visible)
            compare(findChild(locked, "checkDot").color, Theme.green)
            compare(findChild(editor, "recoveryTitle").text, "Мягкое")
            compare(findChild(editor, "recoveryDetails").text, "переподключает туннель")
        }

        function test_overrideKeys() {
            startAgent({ state: root.configState({ ping: "off" }) })
            const editor = createTemporaryObject(editorComponent, root, { connectionId: root.office })
            tryVerify(() => findChild(editor, "checksPage").visible, 3000)
            const combo = findChild(row(editor, "ping"), "checkCombo")
            compare(combo.displayText, "Выключено")
            combo.forceActiveFocus()
            keyClick(Qt.Key_Up)
            tryVerify(() => AgentHarness.countOf("settings.checkOverride") === 1, 3000)
            compare(AgentHarness.argsOf("settings.checkOverride")[0].value, "on")
        }
    }
}
