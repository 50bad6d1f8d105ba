import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root

    readonly property var reply: ({
        version: 1, platform: "linux",
        checks: [
            { id: "ping", scope: "both", canDisable: true, defaultEnabled: true, action: "переподключает",
              internal: { title: "Пинг шлюза", failure: "шлюз молчит" },
              exit: { title: "Пинг выхода", failure: "выход молчит" } },
            { id: "dns", scope: "exit", defaultEnabled: false, action: "сообщает",
              exit: { title: "DNS", failure: "имена не разрешаются" } },
            { id: "tunnel", scope: "internal", canDisable: false, action: "перезапускает",
              internal: { title: "Туннель", failure: "туннель упал" } },
        ],
        recoveryActions: [{ id: "reconnect", title: "Переподключить", details: "", isDefault: true }],
        overrides: [{ id: "off", title: "Выключена" }],
        limits: { logLimit: { min: 10, max: 1000, default: 200 } },
        defaults: { showPing: true },
        countries: [{ code: "NL", name: "Нидерланды" }],
    })

    Component { id: catalogComponent; CheckCatalog {} }
    CheckCatalog { id: idle; autoLoad: false }

    TestCase {
        name: "CheckCatalog"

        function startWith(rule) {
            idle.reset()
            AgentHarness.start({ commands: { "catalog.get": rule }, hello: { agentVersion: "9.9" } })
            tryVerify(() => Agent.connected, 5000)
        }
        function cleanupTestCase() { AgentHarness.stop() }

        function test_severalInstancesSendOneRequest() {
            startWith({ ok: root.reply, delayMs: 100 })
            const made = [createTemporaryObject(catalogComponent, root),
                          createTemporaryObject(catalogComponent, root),
                          createTemporaryObject(catalogComponent, root)]
            tryVerify(() => made.every(c => c.loaded), 3000)
            compare(AgentHarness.countOf("catalog.get"), 1)
            compare(made[2].checks.length, 3)
            compare(made[0].limits.logLimit.default, 200)
        }

        // The titles are the agent's texts in the window's language: after a
        // change of language the catalogue is asked for again, with no reset.
        function test_aChangeOfLanguageAsksAgain() {
            idle.reset()
            const titleIn = catalog => catalog.title(catalog.check("process"), "internal")
            const catalog = createTemporaryObject(catalogComponent, root)
            for (const lang of ["ru", "en", "ru"]) {
                verify(AgentHarness.setLanguage(lang))
                AgentHarness.start({})
                tryVerify(() => Agent.connected, 5000)
                catalog.load(false)
                const expected = AgentHarness.fixture(lang === "ru" ? "checksCatalog" : "checksCatalogEnglish")
                const title = expected.checks.find(c => c.id === "process").internal.title
                tryVerify(() => catalog.loaded && titleIn(catalog) === title, 3000,
                          lang + ": " + titleIn(catalog) + " in place of " + title)
            }
        }

        function test_replyAfterEveryInstanceIsGoneIsKept() {
            startWith({ ok: root.reply, delayMs: 300 })
            let first = catalogComponent.createObject(root)
            verify(first.loading)
            first.destroy()
            wait(600)
            const later = createTemporaryObject(catalogComponent, root)
            verify(later.loaded)
            compare(AgentHarness.countOf("catalog.get"), 1)
        }

        function test_failures_data() {
            return [
                { tag: "unknown command", rule: { error: { code: "unknownCommand", message: "нет такой" } },
                  error: "Агент этой версии не отдаёт справочник проверок. Обновите Пелорин.", unsupported: true },
                { tag: "malformed", rule: { ok: { version: 1 } },
                  error: "Справочник проверок пришёл в неожиданном виде.", unsupported: false },
                { tag: "other error", rule: { error: { code: "busy", message: "Агент занят" } },
                  error: "Агент занят", unsupported: false },
            ]
        }
        function test_failures(data) {
            startWith(data.rule)
            const catalog = createTemporaryObject(catalogComponent, root)
            tryCompare(catalog, "error", data.error, 3000)
            compare(catalog.unsupported, data.unsupported)
            verify(!catalog.loaded)
            verify(!catalog.loading)
            compare(catalog.checks.length, 0)
            // A failure never asks again by itself.
            wait(200)
            compare(AgentHarness.countOf("catalog.get"), 1)
        }

        function test_lookups() {
            startWith({ ok: root.reply })
            const c = createTemporaryObject(catalogComponent, root)
            tryVerify(() => c.loaded, 3000)
            compare(c.checksFor("exit").map(x => x.id), ["ping", "dns"])
            compare(c.checksFor("internal").map(x => x.id), ["ping", "tunnel"])
            compare(c.primaryKind(c.check("ping")), "internal")
            compare(c.title(c.check("dns")), "DNS")
            compare(c.title(c.check("ping"), "exit"), "Пинг выхода")
            compare(c.title(null), "")
            compare(c.description(c.check("ping")), "Сбой — шлюз молчит. Делает: переподключает.")
            compare(c.scopeLabel(c.check("ping")), "все")
            compare(c.scopeLabel(c.check("tunnel")), "FortiGate")
            compare(c.scopeLabel({ scope: "odd" }), "выход")
            compare(c.recoveryAction("reconnect").title, "Переподключить")
            compare(c.recoveryAction("nope"), null)
            compare(c.overrideTitle("off"), "Выключена")
        }

        function test_enabled_data() {
            return [
                { tag: "entry true", id: "dns", settings: { checks: { dns: true } }, override: undefined, general: true, effective: true },
                { tag: "entry string true", id: "dns", settings: { checks: { dns: "true" } }, override: undefined, general: false, effective: false },
                { tag: "entry 1", id: "ping", settings: { checks: { ping: 1 } }, override: "inherit", general: false, effective: false },
                { tag: "no entry, default", id: "ping", settings: {}, override: undefined, general: true, effective: true },
                { tag: "missing default", id: "tunnel", settings: null, override: "off", general: false, effective: true },
                { tag: "override on", id: "dns", settings: {}, override: "on", general: false, effective: true },
                { tag: "override off", id: "ping", settings: {}, override: "off", general: true, effective: false },
            ]
        }
        function test_enabled(data) {
            const c = idle
            const check = root.reply.checks.find(x => x.id === data.id)
            compare(c.generalEnabled(check, data.settings), data.general)
            compare(c.effectiveEnabled(check, data.settings, data.override), data.effective)
            compare(c.effectiveEnabled(null, {}, "on"), false)
        }
    }
}
