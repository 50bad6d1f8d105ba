import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 1000
    height: 900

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
        overrides: [],
        limits: { periodSeconds: { min: 5, max: 300, default: 30, choices: [5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 300] },
                  pingPeriodSeconds: { min: 1, max: 60, default: 5, choices: [1, 2, 3, 5, 10, 15, 30, 60] } },
        defaults: {}, countries: []
    })
    readonly property var watchdogState: ({ configuration: { watchdog: {
        periodSeconds: 25, pingPeriodSeconds: 5, recoveryAction: "soft", showPing: false,
        checks: { authFailure: false, ping: true } } } })

    CheckCatalog { id: idleCatalog; autoLoad: false }
    Component {
        id: paneComponent
        WatchdogPane { width: 900; height: 850 }
    }
    Component {
        id: serviceComponent
        ServiceSection { width: 700 }
    }

    TestCase {
        name: "WatchdogPane"
        when: windowShown

        function startAgent(catalogRule, version) {
            idleCatalog.reset()
            AgentHarness.start({ state: root.watchdogState, hello: { agentVersion: version },
                                 commands: { "catalog.get": catalogRule } })
            tryVerify(() => Agent.connected && Agent.hasState, 5000)
        }
        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setAutoRestart(true)
            AgentHarness.setLanguage("ru")
        }

        function test_loadedPane() {
            startAgent({ ok: root.catalogReply }, "8.1")
            const pane = createTemporaryObject(paneComponent, root)
            tryVerify(() => pane.catalog.loaded, 3000)
            compare(pane.periodOptions().map(o => o.key), [5, 10, 15, 20, 25, 30, 45, 60, 90, 120, 180, 300])
            const period = findChild(pane, "periodCombo")
            compare(period.displayText, "25 с")
            const locked = findChild(pane, "generalCheck_authFailure")
            verify(locked.checked)
            verify(!findChild(locked, "checkSwitch").enabled)
            verify(locked.note.startsWith("Выключить нельзя"))
            verify(findChild(findChild(pane, "generalCheck_ping"), "checkSwitch").enabled)
            verify(!findChild(pane, "catalogError").visible)
            verify(!findChild(pane, "catalogUnsupported").visible)
            compare(findChild(findChild(pane, "recovery_soft"), "selectionIcon").name, "check-circle")
            verify(findChild(findChild(pane, "recovery_soft"), "defaultMark").visible)
            // Each radio circle sits on the line of its title, within the row.
            waitForRendering(pane)
            for (const id of ["soft", "hard"]) {
                const row = findChild(pane, "recovery_" + id)
                const icon = findChild(row, "selectionIcon")
                const title = findChild(row, "recoveryTitle")
                const iconMiddle = icon.mapToItem(row, 0, icon.height / 2).y
                const titleMiddle = title.mapToItem(row, 0, title.height / 2).y
                verify(Math.abs(iconMiddle - titleMiddle) <= 1.5, id + ": circle at " + iconMiddle + ", title at " + titleMiddle)
                verify(icon.mapToItem(row, 0, 0).y >= 6, id)
            }
        }

        function test_activatingTheChosenRecoveryRowSendsAgain_data() {
            return [{ tag: "space", key: Qt.Key_Space }, { tag: "return", key: Qt.Key_Return }]
        }
        function test_activatingTheChosenRecoveryRowSendsAgain(data) {
            startAgent({ ok: root.catalogReply }, "8.1")
            const pane = createTemporaryObject(paneComponent, root)
            tryVerify(() => pane.catalog.loaded, 3000)
            const row = findChild(pane, "recovery_soft")
            row.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            tryVerify(() => AgentHarness.countOf("settings.watchdog") === 1, 3000)
            const sent = AgentHarness.argsOf("settings.watchdog")[0].settings
            compare(sent.recoveryAction, "soft")
            compare(sent.periodSeconds, 25)
            compare(sent.checks.authFailure, true)
        }

        function test_checkSwitchByKeyboard_data() {
            return [{ tag: "space", key: Qt.Key_Space }, { tag: "return", key: Qt.Key_Return }]
        }
        function test_checkSwitchByKeyboard(data) {
            startAgent({ ok: root.catalogReply }, "8.1")
            const pane = createTemporaryObject(paneComponent, root)
            tryVerify(() => pane.catalog.loaded, 3000)
            const toggle = findChild(findChild(pane, "generalCheck_ping"), "checkSwitch")
            toggle.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            tryVerify(() => AgentHarness.countOf("settings.watchdog") === 1, 3000)
            compare(AgentHarness.argsOf("settings.watchdog")[0].settings.checks.ping, false)
        }

        function test_catalogueFailures_data() {
            return [
                { tag: "unsupported", rule: { error: { code: "unknownCommand", message: "нет такой" } },
                  shown: "catalogUnsupported", hidden: "catalogError" },
                { tag: "failed", rule: { error: { code: "busy", message: "Агент занят" } },
                  shown: "catalogError", hidden: "catalogUnsupported" },
            ]
        }
        function test_catalogueFailures(data) {
            startAgent(data.rule, "8.2-" + data.tag)
            const pane = createTemporaryObject(paneComponent, root)
            const shown = findChild(pane, data.shown)
            tryVerify(() => shown.visible, 3000)
            verify(!findChild(pane, data.hidden).visible)
            compare(shown.text, "Справочник проверок недоступен")
            // The periods wait for the catalogue; the switch does not.
            verify(!findChild(pane, "periodCombo").enabled)
            verify(findChild(pane, "showPingSwitch").enabled)
        }

        function test_serviceSectionStates_data() {
            return [
                { tag: "agent starting", state: null, script: { helloSilent: true }, text: "проверяется…", color: "textSecondary" },
                { tag: "agent gone", state: null, script: null, text: "нет связи с агентом", color: "red" },
                { tag: "ready", state: { link: { kind: "ready", serviceVersion: "1.2.3" } }, text: "работает", color: "green" },
                { tag: "no service", state: { blocker: { kind: "noService", title: "Служба не запущена", guidance: "sudo systemctl start pelorin-daemon" } },
                  text: "не запущена", color: "orange" },
                { tag: "unknown blocker", state: { blocker: { kind: "strange", guidance: "?" } }, text: "проверяется…", color: "textSecondary" },
            ]
        }
        function test_serviceSectionStates(data) {
            if (data.state !== null)
                AgentHarness.applyState(data.state)
            else if (data.script)
                AgentHarness.start(data.script)
            else
                AgentHarness.stop()
            const section = createTemporaryObject(serviceComponent, root)
            const status = findChild(section, "serviceStatus")
            compare(status.text, data.text)
            compare(status.color, Theme[data.color])
            if (data.tag === "ready")
                compare(findChild(section, "serviceVersion").text, "1.2.3")
        }

        function test_firstStateOnItsWayIsBeingChecked() {
            idleCatalog.reset()
            AgentHarness.start({ state: root.watchdogState, stateDelayMs: 1500 })
            tryVerify(() => Agent.connected, 5000)
            verify(!Agent.hasState)
            const section = createTemporaryObject(serviceComponent, root)
            compare(section.statusKey, "connecting")
            compare(findChild(section, "serviceStatus").text, "проверяется…")
            verify(findChild(section, "serviceRetry").visible)
        }
    }
}
