import QtQuick
import QtTest
import PelorinTesting
import "qrc:/Pelorin/panes/connections/connectionFormat.js" as Fmt

TestCase {
    name: "ConnectionFormat"

    function cleanup() {
        AgentHarness.setLanguage("ru")
    }

    function test_counted_data() {
        return [
            { tag: "ru 1", lang: "ru", fn: "attemptsCount", n: 1, text: "1 попытка" },
            { tag: "ru 2", lang: "ru", fn: "attemptsCount", n: 2, text: "2 попытки" },
            { tag: "ru 5", lang: "ru", fn: "attemptsCount", n: 5, text: "5 попыток" },
            { tag: "ru 11", lang: "ru", fn: "attemptsCount", n: 11, text: "11 попыток" },
            { tag: "ru 21", lang: "ru", fn: "attemptsCount", n: 21, text: "21 попытка" },
            { tag: "ru 22", lang: "ru", fn: "attemptsCount", n: 22, text: "22 попытки" },
            { tag: "ru 112", lang: "ru", fn: "attemptsCount", n: 112, text: "112 попыток" },
            { tag: "en 1", lang: "en", fn: "attemptsCount", n: 1, text: "1 attempt" },
            { tag: "en 0", lang: "en", fn: "attemptsCount", n: 0, text: "0 attempts" },
            { tag: "en 2", lang: "en", fn: "attemptsCount", n: 2, text: "2 attempts" },
            { tag: "domains ru 1", lang: "ru", fn: "domainsCount", n: 1, text: "1 домен" },
            { tag: "domains ru 3", lang: "ru", fn: "domainsCount", n: 3, text: "3 домена" },
            { tag: "domains ru 5", lang: "ru", fn: "domainsCount", n: 5, text: "5 доменов" },
            { tag: "domains en 1", lang: "en", fn: "domainsCount", n: 1, text: "1 domain" },
            { tag: "domains en 2", lang: "en", fn: "domainsCount", n: 2, text: "2 domains" },
            { tag: "direct ru 0", lang: "ru", fn: "directSubtitle", n: 0, text: "Список пуст" },
            { tag: "direct ru 1", lang: "ru", fn: "directSubtitle", n: 1, text: "1 запись мимо выхода" },
            { tag: "direct ru 3", lang: "ru", fn: "directSubtitle", n: 3, text: "3 записи мимо выхода" },
            { tag: "direct ru 11", lang: "ru", fn: "directSubtitle", n: 11, text: "11 записей мимо выхода" },
            { tag: "direct en 1", lang: "en", fn: "directSubtitle", n: 1, text: "1 entry bypasses the exit node" },
            { tag: "direct en 4", lang: "en", fn: "directSubtitle", n: 4, text: "4 entries bypass the exit node" },
        ]
    }
    function test_counted(data) {
        AgentHarness.setLanguage(data.lang)
        compare(Fmt[data.fn](data.n), data.text)
    }

    function test_durations_data() {
        return [
            { tag: "0", fn: "durationText", v: 0, text: "меньше минуты" },
            { tag: "59", fn: "durationText", v: 59, text: "меньше минуты" },
            { tag: "60", fn: "durationText", v: 60, text: "1 мин" },
            { tag: "3599", fn: "durationText", v: 3599, text: "59 мин" },
            { tag: "3600", fn: "durationText", v: 3600, text: "1 ч 00 мин" },
            { tag: "3900", fn: "durationText", v: 3900, text: "1 ч 05 мин" },
            { tag: "86399", fn: "durationText", v: 86399, text: "23 ч 59 мин" },
            { tag: "86400", fn: "durationText", v: 86400, text: "1 д 0 ч" },
            { tag: "90061", fn: "durationText", v: 90061, text: "1 д 1 ч" },
            { tag: "negative", fn: "durationText", v: -5, text: "меньше минуты" },
            { tag: "not a number", fn: "durationText", v: "abc", text: "меньше минуты" },
            { tag: "ago 59.9", fn: "agoText", v: 59.9, text: "59 с назад" },
            { tag: "ago 60", fn: "agoText", v: 60, text: "1 мин назад" },
            { tag: "ago -5", fn: "agoText", v: -5, text: "0 с назад" },
            { tag: "ago 2h3m", fn: "agoText", v: 7380, text: "2 ч 03 мин назад" },
        ]
    }
    function test_durations(data) {
        compare(Fmt[data.fn](data.v), data.text)
    }

    function test_englishDurations() {
        AgentHarness.setLanguage("en")
        compare(Fmt.durationText(3900), "1 h 05 min")
        compare(Fmt.durationText(90061), "1 d 1 h")
        compare(Fmt.agoText(10), "10 s ago")
        compare(Fmt.durationText(5), "less than a minute")
    }

    function test_countdown() {
        compare(Fmt.secondsUntil(null, 100), 0)
        compare(Fmt.secondsUntil(100.2, 100), 1)
        compare(Fmt.secondsUntil(105.01, 100), 6)
        compare(Fmt.secondsUntil(99, 100), 0)
        compare(Fmt.attemptsText(3, 1004.2, 1000), "3 попытки, следующая через 5 с")
        compare(Fmt.attemptsText(3, 999, 1000), "3 попытки")
    }

    function test_ping_data() {
        return [
            { tag: "0.25", ping: { reply: { _0: 0.25 } }, text: "0.2 мс" },
            { tag: "0.75", ping: { reply: { _0: 0.75 } }, text: "0.8 мс" },
            { tag: "1.25", ping: { reply: { _0: 1.25 } }, text: "1.2 мс" },
            { tag: "3.5", ping: { reply: { _0: 3.5 } }, text: "3.5 мс" },
            { tag: "9.96", ping: { reply: { _0: 9.96 } }, text: "10.0 мс" },
            { tag: "10.5", ping: { reply: { _0: 10.5 } }, text: "11 мс" },
            { tag: "12.5", ping: { reply: { _0: 12.5 } }, text: "13 мс" },
            { tag: "waiting", ping: { waiting: {} }, text: "\u2026" },
            { tag: "no reply", ping: { noReply: {} }, text: "нет ответа" },
            { tag: "hidden", ping: { hidden: {} }, text: null },
            { tag: "string", ping: "reply", text: null },
            { tag: "reply without number", ping: { reply: { _0: "x" } }, text: null },
            { tag: "absent", ping: undefined, text: null },
        ]
    }
    function test_ping(data) {
        compare(Fmt.pingText(data.ping), data.text)
    }

    function test_fingerprints() {
        const digest = "0123456789abcdef".repeat(4)
        const display = Fmt.fingerprintDisplay(digest)
        compare(display.length, 95)
        compare(display.substr(0, 9), "01:23:45:")
        compare(display.substr(-5), "CD:EF")
        const wrapped = Fmt.fingerprintWrapped(digest).split("\n")
        compare(wrapped.length, 4)
        compare(wrapped[0].length, 24)
        compare(wrapped[3].length, 23)
        verify(wrapped[0].endsWith(":") && !wrapped[3].endsWith(":"))
        for (const odd of [digest.substr(1), digest + "0", ""]) {
            compare(Fmt.fingerprintDisplay(odd), odd)
            compare(Fmt.fingerprintWrapped(odd), odd)
        }
        compare(Fmt.fingerprintDisplay(undefined), "")
    }

    function test_physical_data() {
        return [
            { tag: "full", p: { serviceName: "Wi-Fi", interface: "wlan0", address: "192.0.2.2", router: "192.0.2.1" },
              text: "Wi-Fi (wlan0) 192.0.2.2 через 192.0.2.1" },
            { tag: "no router", p: { serviceName: "Wi-Fi", interface: "wlan0", address: "192.0.2.2" },
              text: "Wi-Fi (wlan0) 192.0.2.2" },
            { tag: "no name", p: { interface: "eth0", address: "192.0.2.2", router: "" },
              text: " (eth0) 192.0.2.2" },
            { tag: "no interface", p: { serviceName: "Wi-Fi" }, text: "" },
            { tag: "absent", p: null, text: "" },
            { tag: "text", p: "eth0", text: "" },
        ]
    }
    function test_physical(data) {
        compare(Fmt.physicalSummary(data.p), data.text)
    }

    function test_activeStatuses_data() {
        return [
            { tag: "connected", s: "connected", active: true },
            { tag: "connecting", s: "connecting", active: true },
            { tag: "reconnecting", s: "reconnecting", active: true },
            { tag: "disconnected", s: "disconnected", active: false },
            { tag: "authFailed", s: "authFailed", active: false },
            { tag: "paused", s: "paused", active: false },
            { tag: "unknown", s: "<b>x</b><img src=x>", active: false },
            { tag: "empty", s: "", active: false },
            { tag: "absent", s: undefined, active: false },
            { tag: "prototype name", s: "toString", active: false },
        ]
    }
    function test_activeStatuses(data) {
        compare(Fmt.isActiveStatus(data.s), data.active)
    }

    // The state cell is the agent's row: its words as they are, in its tone.
    function test_stateCellIsTheRow_data() {
        return [
            { tag: "connected", row: { statusText: "Подключено", tone: "good" }, text: "Подключено", color: "good" },
            { tag: "silent", row: { statusText: "Шлюз молчит", tone: "progress", gatewaySilent: true },
              text: "Шлюз молчит", color: "orange" },
            { tag: "reconnecting", row: { statusText: "Переподключение", tone: "progress" }, text: "Переподключение",
              color: "progress" },
            { tag: "failure", row: { statusText: "Ошибка входа", tone: "failure" }, text: "Ошибка входа", color: "failure" },
            { tag: "idle", row: { statusText: "Нет связи со службой", tone: "idle" }, text: "Нет связи со службой",
              color: "secondary" },
            { tag: "english", row: { statusText: "The gateway is silent", tone: "progress", gatewaySilent: true },
              text: "The gateway is silent", color: "orange" },
            { tag: "markup", row: { statusText: "<b>x</b><img src=x>", tone: "good" }, text: "<b>x</b><img src=x>",
              color: "good" },
            { tag: "no tone", row: { statusText: "Пауза" }, text: "Пауза", color: "secondary" },
            { tag: "no row", row: undefined, text: "", color: "secondary" },
        ]
    }
    function test_stateCellIsTheRow(data) {
        // The session's own status does not reword it.
        const cells = Fmt.tunnelCells({ status: "connected", silenceNote: "тишина" }, { row: data.row })
        compare(cells[0].text, data.text)
        compare(cells[0].color, data.color)
    }

    function test_listTexts() {
        compare(Fmt.listSubtitle(null), "Отключено")
        compare(Fmt.listSubtitle({ statusText: "" , metrics: "1 МБ" }), "Отключено")
        compare(Fmt.listSubtitle({ statusText: "Подключено" }), "Подключено")
        compare(Fmt.listSubtitle({ statusText: "Подключено", metrics: "12 мс" }), "Подключено \u00B7 12 мс")
        compare(Fmt.flagFor("nl"), "\u{1F1F3}\u{1F1F1}")
        compare(Fmt.flagFor(" NL "), "\u{1F1F3}\u{1F1F1}")
        for (const bad of ["NLD", "N1", "", null, "ÄÖ"])
            compare(Fmt.flagFor(bad), "")
        const names = { NL: "Нидерланды" }
        compare(Fmt.countryName(" nl", names), "Нидерланды")
        compare(Fmt.countryName("DE", names), "")
        compare(Fmt.countryName("NL", null), "")
        compare(Fmt.draftTitle("exit", "  ", "nl", names), "Нидерланды")
        compare(Fmt.draftTitle("exit", "", "nl", {}), "Новый выход")
        compare(Fmt.draftTitle("profile", "  Офис  ", "", {}), "Офис")
        compare(Fmt.draftTitle("profile", " ", "", {}), "Новое подключение")
    }

    function test_tunnelCellsOfAnEmptySession() {
        const cells = Fmt.tunnelCells({}, { row: { statusText: "Отключено", tone: "idle" } })
        compare(cells.map(c => c.id), ["state", "since", "ping", "interface", "address", "gateway"])
        compare(cells[0].text, "Отключено")
        compare(cells[0].color, "secondary")
        compare(cells[0].sub, "")
        compare(cells.map(c => c.visible), [true, false, false, true, false, false])
        compare(cells[3].text, "\u2014")
        compare(cells[3].mono, true)
    }

    function test_tunnelCells() {
        const now = 10000
        const reconnecting = Fmt.tunnelCells({ status: "reconnecting", attempts: 3, nextAttempt: now + 4.2 },
                                             { now: now, row: { statusText: "Переподключение", tone: "progress" } })
        compare(reconnecting[0].sub, "3 попытки, следующая через 5 с")
        compare(reconnecting[0].color, "progress")
        compare(Fmt.tunnelCells({ status: "reconnecting", attempts: 3, nextAttempt: now - 1 }, { now: now })[0].sub,
                "3 попытки")
        const up = { status: "connected", attempts: 2, connectedSince: now - 3900, ping: { reply: { _0: 12.4 } },
                     interface: "ppp0", tunnelAddress: "10.0.0.2", gateway: "10.0.0.1" }
        let cells = Fmt.tunnelCells(up, { now: now, showPing: true })
        compare(cells[0].sub, "")
        compare(cells[1].text, "1 ч 05 мин")
        compare(cells[2].visible, true)
        compare(cells[2].text, "12 мс")
        compare(cells[4].text, "10.0.0.2")
        verify(cells[5].visible)
        cells = Fmt.tunnelCells(up, { now: now, showPing: false })
        verify(!cells[2].visible)
        const silent = Fmt.tunnelCells({ status: "connected", silenceNote: "тишина" },
                                       { now: now, row: { statusText: "Шлюз молчит", tone: "progress", gatewaySilent: true } })
        compare(silent[0].text, "Шлюз молчит")
        compare(silent[0].color, "orange")
        compare(Fmt.tunnelCells({ status: "authFailed" }, { row: { statusText: "Ошибка входа", tone: "failure" } })[0].color,
                "failure")
    }

    function test_sinceLabelIsItsOwnEntry() {
        AgentHarness.setLanguage("en")
        const cells = Fmt.tunnelCells({ status: "connected", connectedSince: 0 },
                                      { now: 60, row: { statusText: "Connected", tone: "good" } })
        compare(cells[0].text, "Connected")
        compare(cells[1].label, "Connected")
        compare(cells[1].text, "1 min")
        AgentHarness.setLanguage("ru")
        compare(Fmt.tunnelCells({ connectedSince: 0 }, { now: 60 })[1].label, "Подключено")
    }

    function test_dnsCells() {
        compare(Fmt.internalDnsCell({ dnsServer: " 10.0.0.53 " }, { dnsServer: "10.0.0.53" }).sub, "указан вручную")
        const sent = Fmt.internalDnsCell({ domains: ["a.example"] }, { dnsServer: "10.0.0.53" })
        compare([sent.text, sent.color, sent.mono, sent.sub], ["10.0.0.53", "", true, "прислал шлюз"])
        const none = Fmt.internalDnsCell({}, {})
        compare([none.text, none.color, none.mono], ["не нужен: доменов нет", "secondary", false])
        compare(Fmt.internalDnsCell({ domains: ["a"] }, { status: "connected" }).color, "orange")
        compare(Fmt.internalDnsCell({ domains: ["a"] }, {}).text, "ждём ответ шлюза")
        const relay = Fmt.exitDnsCell({ dnsServers: ["1.1.1.1", "1.0.0.1"] }, { exitDNS: "relay" })
        compare([relay.text, relay.sub, relay.mono], ["127.0.0.1 \u2192 1.1.1.1, 1.0.0.1", "через wg", true])
        compare(Fmt.exitDnsCell({}, { exitDNS: "relay", interface: "wg3" }).sub, "через wg3")
        compare(Fmt.exitDnsCell({}, { exitDNS: "direct" }).sub, "напрямую, без ретранслятора")
        compare(Fmt.exitDnsCell(null, null).text, "\u2014")
        compare(Fmt.exitDnsCell(null, null).sub, "")
    }

    function test_otherTexts() {
        compare(Fmt.certificateCheckText(1), "системные корневые и доверенные отпечатки: 1")
        compare(Fmt.certificateCheckText(0), "по системным корневым сертификатам")
        compare(Fmt.directEntriesText(0, 0), "нет")
        compare(Fmt.directEntriesText(3, 2), "сетей и адресов — 3, доменов — 2")
        compare(Fmt.directEntriesText(0, 5), "сетей и адресов — 0, доменов — 5")
        compare(Fmt.directEntriesText(4, 0), "сетей и адресов — 4, доменов — 0")
        compare(["ok", "warning", "problem", "skipped", "odd"].map(Fmt.verdictIcon),
                ["check-circle", "exclamation-triangle", "x-octagon", "minus-circle", "minus-circle"])
        compare(["ok", "warning", "problem", "skipped", "odd"].map(Fmt.verdictColorKey),
                ["green", "orange", "red", "secondary", "secondary"])
    }

    function test_probeReportText() {
        compare(Fmt.probeReportText(null), "\nФизическая сеть: нет")
        const report = {
            summary: "Итог",
            lines: [
                { label: "Сервер", address: "198.51.100.2", interface: "eth0", gateway: "192.0.2.1",
                  expected: "мимо туннеля", verdict: "ok", note: "" },
                { label: "DNS", verdict: "problem", note: "Нет маршрута" },
                { label: "%2", address: "%1", interface: "%2", gateway: "%1", verdict: "ok" },
            ],
            foreignFullTunnel: ["0.0.0.0/1 dev tun9", "128.0.0.0/1 dev tun9"],
            physical: { serviceName: "Wi-Fi", interface: "wlan0", address: "192.0.2.2" }
        }
        compare(Fmt.probeReportText(report).split("\n"), [
            "Итог",
            "Сервер: 198.51.100.2 \u2192 eth0 через 192.0.2.1, ожидается мимо туннеля",
            "DNS: \u2014 \u2192 нет маршрута. Нет маршрута",
            "%2: %1 \u2192 %2 через %1",
            "Чужой VPN забирает весь интернет: 0.0.0.0/1 dev tun9, 128.0.0.0/1 dev tun9",
            "Физическая сеть: Wi-Fi (wlan0) 192.0.2.2"
        ])
    }

    function test_memory() {
        Fmt.memory.selectedKind = "exit"
        Fmt.memory.selectedId = "ABC"
        Fmt.memory.section = "log"
        Fmt.memory.countryNames = { NL: "Нидерланды" }
        Fmt.memory.countriesLoaded = true
        Fmt.resetMemory()
        compare(Fmt.memory.selectedKind, "")
        compare(Fmt.memory.selectedId, "")
        compare(Fmt.memory.section, "status")
        compare(Object.keys(Fmt.memory.countryNames).length, 0)
        compare(Fmt.memory.countriesLoaded, false)
        compare(Fmt.pad2(7), "07")
        compare(Fmt.pad2(12), "12")
    }
}
