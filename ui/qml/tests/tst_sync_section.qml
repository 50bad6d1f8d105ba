import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "../panes/sync"
import "../panes/sync/syncFormat.js" as SyncFormat
import "../settings/lateResults.js" as Late

Item {
    id: root
    width: 900
    height: 800

    readonly property string code56: "ABCD2345EFGH6789JKMN0123PQRS4567TVWX89YZ0123ABCD4567EFGH"
    readonly property string signInText: "Данные синхронизации хранятся в вашем аккаунте Пелорина на сайте. Войдите в аккаунт на этом компьютере, и синхронизация продолжится."

    function syncState(sync, marker) {
        const state = { link: { kind: "ready" }, sync: sync }
        if (marker !== undefined)
            state.marker = marker
        return state
    }

    Component {
        id: sectionComponent
        SyncSection { width: 800 }
    }

    TestCase {
        name: "SyncSection"
        when: windowShown

        function init() {
            Late.reset()
            Late.setHoldMs(300000)
            SyncFormat.takeCode()
        }
        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setAutoRestart(true)
            AgentHarness.setLanguage("ru")
        }

        function start(sync, commands, capabilities) {
            AgentHarness.start({ state: root.syncState(sync), commands: commands || {},
                                 hello: { capabilities: capabilities || ["sync"] } })
            tryVerify(() => Agent.connected && Agent.hasState, 5000)
        }
        function makeSection() {
            const section = createTemporaryObject(sectionComponent, root)
            waitForRendering(section)
            return section
        }
        function row(section, name) {
            return findChild(section, name)
        }
        // The reply of a command comes before the state that its rule pushes:
        // once that state is here, the reply has been handled.
        function waitForMarker(marker) {
            tryVerify(() => Agent.state.marker === marker, 5000)
        }

        function test_supported_data() {
            return [
                { tag: "capabilities without sync, state with sync", capabilities: ["launchAtLogin"],
                  state: { sync: { enabled: true } }, shown: false },
                { tag: "capabilities with sync", capabilities: ["sync"], state: {}, shown: true },
                { tag: "no hello, state with sync", capabilities: null, state: { sync: {} }, shown: true },
                { tag: "no hello, state without sync", capabilities: null, state: {}, shown: false },
            ]
        }
        function test_supported(data) {
            const state = Object.assign({ link: { kind: "ready" } }, data.state)
            if (data.capabilities === null) {
                AgentHarness.applyState(state)
            } else {
                AgentHarness.start({ state: state, hello: { capabilities: data.capabilities } })
                tryVerify(() => Agent.hasState && Agent.capabilities.length > 0, 5000)
            }
            const section = makeSection()
            compare(section.supported, data.shown)
            compare(section.visible, data.shown)
        }

        function test_rowsByRecord_data() {
            return [
                { tag: "no phase, no line", sync: {}, status: false, icon: "", enter: false, buttons: false },
                { tag: "off with a line", sync: { line: "Выключено" }, status: true, icon: "", enter: false, buttons: false },
                { tag: "agreed", sync: { enabled: true, phase: "agreed", line: "Сверено", hasKey: true },
                  status: true, icon: "check-circle", color: "green", enter: false, buttons: true, showCode: true },
                { tag: "unknown phase", sync: { enabled: true, phase: "strange", line: "?", hasKey: true },
                  status: true, icon: "info-circle", color: "textSecondary", enter: false, buttons: true, showCode: true },
                { tag: "needsKey on", sync: { enabled: true, phase: "needsKey", line: "Нужен ключ" },
                  status: true, icon: "lock", color: "orange", enter: true, buttons: true, showCode: false },
                { tag: "wrongKey on", sync: { enabled: true, phase: "wrongKey", line: "Не тот ключ" },
                  status: true, icon: "x-octagon", color: "red", enter: true, buttons: true, showCode: false },
                { tag: "needsKey off", sync: { enabled: false, phase: "needsKey" },
                  status: false, icon: "lock", enter: false, buttons: false },
                { tag: "enabled not exactly true", sync: { enabled: "yes", phase: "agreed", hasKey: "yes" },
                  status: false, icon: "check-circle", enter: false, buttons: false },
            ]
        }
        function test_rowsByRecord(data) {
            start(data.sync)
            const section = makeSection()
            compare(row(section, "syncStatusRow").visible, data.status)
            compare(section.statusValue.iconName, data.icon)
            if (data.color)
                verify(Qt.colorEqual(section.statusValue.iconColor, Theme[data.color]))
            compare(row(section, "syncButtonsRow").visible, data.buttons)
            compare(row(section, "syncDeleteRow").visible, data.buttons)
            compare(section.nowButton.visible, data.buttons)
            compare(section.enterCodeButton.visible, data.enter)
            if (data.buttons)
                compare(section.showCodeButton.enabled, data.showCode)
            compare(section.toggle.checked, data.sync.enabled === true)
            verify(!row(section, "signInRow").visible)
        }

        function test_signedOutPhaseWarnsWithoutAnAttempt() {
            start({ enabled: true, phase: "signedOut", line: "Не выполнен вход" })
            const section = makeSection()
            verify(row(section, "signInRow").visible)
            compare(findChild(section, "signInNote").text, root.signInText)
            // Sync turned off: the warning goes with it.
            Agent.call("fake.state", { state: root.syncState({ enabled: false, phase: "signedOut" }) })
            tryVerify(() => !row(section, "signInRow").visible, 3000)
        }

        function test_enableOutcomes_data() {
            return [
                { tag: "signedOut without message", reply: { status: "signedOut" },
                  note: root.signInText, error: "" },
                { tag: "signedOut with message", reply: { status: "signedOut", message: "Сайт не знает это устройство" },
                  note: "Сайт не знает это устройство", error: "" },
                { tag: "failed without message", reply: { status: "failed" },
                  note: "", error: "Не удалось включить синхронизацию" },
                { tag: "no status", reply: {}, note: "", error: "Не удалось включить синхронизацию" },
                { tag: "failed with message", reply: { status: "failed", message: "<b>Сайт недоступен</b>" },
                  note: "", error: "<b>Сайт недоступен</b>" },
            ]
        }
        function test_enableOutcomes(data) {
            // Each answer comes a moment after the key, so the section's own
            // answer to the key shows first.
            start({ enabled: false }, { "sync.enable": { ok: data.reply, delayMs: 300 } })
            const section = makeSection()
            section.toggle.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(() => section.toggle.enabled && section.toggle.activeFocus && Agent.connected, 5000)
            keyClick(Qt.Key_Space)
            verify(section.busy, "the switch took the key")
            verify(section.toggle.checked)
            verify(!section.toggle.enabled)
            verify(findChild(section, "syncSpinner").visible)
            tryVerify(() => !section.busy, 5000)
            // The switch is back off at once, whatever the outcome.
            verify(!section.toggle.checked)
            compare(section.pendingValue, undefined)
            compare(row(section, "signInRow").visible, data.note !== "")
            if (data.note !== "")
                compare(findChild(section, "signInNote").text, data.note)
            compare(section.toggleError.message, data.error)
            compare(row(section, "toggleErrorRow").visible, data.error !== "")
            compare(AgentHarness.countOf("sync.enable"), 1)
            // A new attempt clears the earlier outcome.
            section.setEnabled(true)
            verify(!row(section, "signInRow").visible)
            compare(section.toggleError.message, "")
            tryVerify(() => !section.busy, 5000)
        }

        function test_lateStateKeepsTheSwitchOnUntilSettled() {
            start({ enabled: false }, { "sync.enable": { ok: { status: "enabled" } } })
            const section = makeSection()
            compare(section._settleTimer.interval, 1500)
            section.settleMs = 60000
            section.setEnabled(true)
            tryVerify(() => !section.busy, 5000)
            // Success without the state: the asked position holds.
            verify(section.toggle.checked)
            verify(section._settleTimer.running)
            compare(section._settleTimer.interval, 60000)
            // The state agrees: the wait ends at once.
            Agent.call("fake.state", { state: root.syncState({ enabled: true, phase: "agreed", hasKey: true }) })
            tryVerify(() => section.syncEnabled, 3000)
            compare(section.pendingValue, undefined)
            verify(section.toggle.checked)
        }

        function test_settleTimeRunsOutOnTheAgentsState() {
            start({ enabled: false }, { "sync.enable": { ok: { status: "enabled" } } })
            const section = makeSection()
            section.settleMs = 50
            section.setEnabled(true)
            tryVerify(() => !section.busy, 5000)
            tryVerify(() => section.pendingValue === undefined, 3000)
            verify(!section.toggle.checked)
            compare(section.toggleError.message, "")
        }

        function test_disableFailureReturnsTheSwitch() {
            start({ enabled: true, phase: "agreed", hasKey: true },
                  { "sync.disable": { error: { code: "busy", message: "Агент занят" }, delayMs: 300 } })
            const section = makeSection()
            verify(section.toggle.checked)
            section.toggle.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            verify(!section.toggle.checked)
            tryVerify(() => !section.busy, 5000)
            verify(section.toggle.checked)
            compare(section.toggleError.message, "Агент занят")
            compare(AgentHarness.countOf("sync.disable"), 1)
        }

        function test_newRecoveryCodeOpensTheDialog() {
            start({ enabled: false }, { "sync.enable": { ok: { status: "enabled", recoveryCode: root.code56 } } })
            const section = makeSection()
            section.setEnabled(true)
            tryVerify(() => section.recoveryDialog.opened, 5000)
            compare(section.recoveryDialog.code, root.code56)
            verify(section.recoveryDialog.doneButton.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => !section.recoveryDialog.visible)
            compare(section.recoveryDialog.code, "")
        }

        function test_codeAnsweredAfterTheSectionDied() {
            start({ enabled: false }, { "sync.enable": { ok: { status: "enabled", recoveryCode: root.code56 },
                                                          delayMs: 200,
                                                          state: root.syncState({ enabled: true, hasKey: true }, "done") } })
            const first = createTemporaryObject(sectionComponent, root)
            first.setEnabled(true)
            first.destroy()
            waitForMarker("done")
            const next = makeSection()
            tryVerify(() => next.recoveryDialog.opened, 3000)
            compare(next.recoveryDialog.code, root.code56)
            next.recoveryDialog.close()
            tryVerify(() => !next.recoveryDialog.visible)
            // Once only.
            const third = makeSection()
            wait(0)
            verify(!third.recoveryDialog.visible)
        }

        function test_heldCodeExpires() {
            SyncFormat.setHoldMs(0)
            SyncFormat.holdCode(root.code56)
            wait(5)
            start({ enabled: true, hasKey: true })
            const section = makeSection()
            wait(0)
            verify(!section.recoveryDialog.visible)
            SyncFormat.setHoldMs(300000)
        }

        function test_failuresAfterTheSectionDied_data() {
            return [
                { tag: "enable refused", command: "sync.enable", call: s => s.setEnabled(true),
                  rule: { error: { code: "busy", message: "Агент занят" } }, shown: "Агент занят" },
                { tag: "enable lost link", command: "sync.enable", call: s => s.setEnabled(true),
                  rule: { error: { code: "noConnection", message: "Нет связи с агентом" } }, shown: "" },
                { tag: "enable signed out", command: "sync.enable", call: s => s.setEnabled(true),
                  rule: { ok: { status: "signedOut", message: "Войдите" } }, shown: "Войдите" },
                { tag: "enable signed out, no message", command: "sync.enable", call: s => s.setEnabled(true),
                  rule: { ok: { status: "signedOut" } }, shown: "" },
                { tag: "now refused", command: "sync.now", call: s => s.syncNow(),
                  rule: { error: { code: "failed", message: "Сайт недоступен" } }, shown: "Сайт недоступен" },
                { tag: "code shown", command: "sync.recoveryCode", call: s => s.showCode(),
                  rule: { ok: { code: "ABCD" } }, shown: "" },
                { tag: "accept refused", command: "sync.acceptCode", call: s => s.acceptCode("x"),
                  rule: { ok: { status: "failed", message: "Код не подошёл" } }, shown: "" },
                { tag: "delete refused", command: "sync.deleteData", call: s => s.deleteData(),
                  rule: { ok: { ok: false } }, shown: "Данные на сайте не удалены" },
                { tag: "delete lost link", command: "sync.deleteData", call: s => s.deleteData(),
                  rule: { error: { code: "noConnection", message: "Нет связи с агентом" } }, shown: "" },
            ]
        }
        function test_failuresAfterTheSectionDied(data) {
            const rule = Object.assign({ delayMs: 100, state: root.syncState({ enabled: true, hasKey: true }, "done") },
                                       data.rule)
            const commands = {}
            commands[data.command] = rule
            start({ enabled: true, hasKey: true }, commands)
            const first = createTemporaryObject(sectionComponent, root)
            data.call(first)
            first.destroy()
            waitForMarker("done")
            compare(AgentHarness.countOf(data.command), 1)
            const next = makeSection()
            compare(next.syncError.message, data.shown)
            verify(!next.recoveryDialog.visible)
        }

        function test_failureReachesTheLiveSection() {
            start({ enabled: true, hasKey: true })
            const section = makeSection()
            Late.report("sync", "Сайт недоступен")
            compare(section.syncError.message, "Сайт недоступен")
            verify(row(section, "syncErrorRow").visible)
        }

        function test_showCode_data() {
            return [
                { tag: "code", rule: { ok: { code: "abcd2345" } }, dialog: true, error: "" },
                { tag: "no key", rule: { ok: {} }, dialog: false,
                  error: "На этом компьютере нет ключа синхронизации. Введите код восстановления с другого компьютера." },
                { tag: "error", rule: { error: { code: "failed", message: "Ключ не прочитан" } }, dialog: false,
                  error: "Ключ не прочитан" },
            ]
        }
        function test_showCode(data) {
            start({ enabled: true, phase: "agreed", hasKey: true },
                  { "sync.recoveryCode": Object.assign({ delayMs: 300 }, data.rule) })
            const section = makeSection()
            verify(section.showCodeButton.enabled)
            section.showCodeButton.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            verify(section.codeBusy)
            verify(!section.showCodeButton.enabled)
            tryVerify(() => !section.codeBusy, 5000)
            compare(section.recoveryDialog.visible, data.dialog)
            if (data.dialog) {
                compare(section.recoveryDialog.code, "abcd2345")
                section.recoveryDialog.close()
            }
            compare(section.syncError.message, data.error)
        }

        function test_noKeyDisablesShowCode() {
            start({ enabled: true, phase: "agreed", hasKey: false })
            const section = makeSection()
            verify(section.showCodeButton.visible)
            verify(!section.showCodeButton.enabled)
            section.showCodeButton.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(AgentHarness.countOf("sync.recoveryCode"), 0)
        }

        function test_enterCodeFlow() {
            start({ enabled: false }, {
                      "sync.enable": { ok: { status: "needsRecoveryCode" } },
                      "sync.acceptCode": { sequence: [{ ok: { status: "failed" } },
                                                      { ok: { status: "enabled" },
                                                        state: root.syncState({ enabled: true, phase: "agreed", hasKey: true }) }] } })
            const section = makeSection()
            section.setEnabled(true)
            tryVerify(() => section.codeDialog.opened, 5000)
            verify(!section.toggle.checked)
            verify(section.codeDialog.field.inputItem.activeFocus)
            AgentHarness.typeText(section.codeDialog.field.inputItem.Window.window, " abcd-efgh ")
            keyClick(Qt.Key_Return)
            tryVerify(() => !section.codeDialog.busy, 5000)
            compare(AgentHarness.argsOf("sync.acceptCode")[0].code, "abcd-efgh")
            compare(section.codeDialog.error.message, "Код не принят")
            verify(section.codeDialog.visible)
            keyClick(Qt.Key_Return)
            tryVerify(() => !section.codeDialog.visible, 5000)
            tryVerify(() => section.syncEnabled, 3000)
            verify(section.toggle.checked)
            compare(section.pendingValue, undefined)
        }

        function test_deletingAsksFirst() {
            start({ enabled: true, phase: "agreed", hasKey: true },
                  // Still running once the question has closed.
                  { "sync.deleteData": { ok: { ok: false, message: "Сайт отказал" }, delayMs: 1000 } })
            const section = makeSection()
            section.deleteButton.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryVerify(() => section.deleteDialog.opened)
            compare(section.deleteDialog.title, "Удалить данные синхронизации на сайте?")
            // "Cancel" has the focus: Return there sends nothing.
            verify(section.deleteDialog.buttonAt(0).activeFocus)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !section.deleteDialog.visible)
            compare(AgentHarness.countOf("sync.deleteData"), 0)
            section.deleteButton.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryVerify(() => section.deleteDialog.opened)
            keyClick(Qt.Key_Tab)
            verify(section.deleteDialog.buttonAt(1).activeFocus)
            compare(section.deleteDialog.buttonAt(1).text, "Удалить данные")
            keyClick(Qt.Key_Return)
            tryVerify(() => !section.deleteDialog.visible)
            verify(section.deleteBusy)
            tryVerify(() => !section.deleteBusy, 5000)
            compare(AgentHarness.countOf("sync.deleteData"), 1)
            compare(section.syncError.message, "Сайт отказал")
        }

        function test_checkNow() {
            start({ enabled: true, phase: "agreed", hasKey: true, line: "Сверено" },
                  { "sync.now": { error: { code: "failed", message: "Сайт недоступен" }, delayMs: 300 } })
            const section = makeSection()
            section.syncError.show("старая ошибка")
            section.nowButton.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            verify(section.nowBusy)
            compare(section.syncError.message, "")
            tryVerify(() => !section.nowBusy, 5000)
            compare(section.syncError.message, "Сайт недоступен")
        }

        function test_offlineSectionSendsNothing() {
            start({ enabled: true, phase: "needsKey", hasKey: true })
            const section = makeSection()
            AgentHarness.setAutoRestart(false)
            Agent.call("fake.exit", { code: 0 })
            tryVerify(() => !section.online, 5000)
            verify(!section.toggle.enabled)
            verify(!section.nowButton.enabled)
            verify(!section.showCodeButton.enabled)
            verify(!section.enterCodeButton.enabled)
            verify(!section.deleteButton.enabled)
            section.setEnabled(false)
            section.syncNow()
            section.showCode()
            section.deleteData()
            verify(!section.busy && !section.nowBusy && !section.codeBusy && !section.deleteBusy)
        }

        function test_keyboardThroughTheSection() {
            start({ enabled: true, phase: "needsKey", hasKey: true, line: "Нужен ключ" })
            const section = makeSection()
            section.toggle.forceActiveFocus(Qt.TabFocusReason)
            const order = [section.nowButton, section.enterCodeButton, section.showCodeButton, section.deleteButton]
            for (const item of order) {
                keyClick(Qt.Key_Tab)
                verify(item.activeFocus, item.objectName)
            }
            // The code dialog by keyboard: open, then Escape closes it.
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            verify(section.enterCodeButton.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => section.codeDialog.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !section.codeDialog.visible)
            compare(AgentHarness.countOf("sync.acceptCode"), 0)
        }

        function test_englishTexts() {
            start({ enabled: false }, { "sync.enable": { ok: { status: "signedOut" } } })
            verify(AgentHarness.setLanguage("en"))
            const section = makeSection()
            compare(section.title, "Sync")
            section.setEnabled(true)
            tryVerify(() => !section.busy, 5000)
            compare(findChild(section, "signInNote").text,
                    "Sync data lives in your Pelorin account on the website. Sign in to the account on this computer, and sync will carry on.")
        }
    }
}
