.pragma library

// The Connections tab's formatting: pure functions that turn the agent's
// records (rows, snapshot sessions, profiles, route-probe reports) into the
// words, numbers and colour keys the screens show. Texts are looked up in the
// catalogue under the context "connectionFormat" at every call, so a change
// of language applies from the next call. One instance per QML engine, shared
// by every importer, with one memory record that outlives the Connections
// pane.

// The Connections pane's memory: its selection, card section and country
// table, kept while the pane is created anew.
var memory = {
    selectedKind: "",
    selectedId: "",
    section: "status",
    countryNames: ({}),
    countriesLoaded: false
}

function resetMemory() {
    memory.selectedKind = ""
    memory.selectedId = ""
    memory.section = "status"
    memory.countryNames = {}
    memory.countriesLoaded = false
}

function has(value) {
    return value !== undefined && value !== null
}

function _text(value) {
    return has(value) ? String(value) : ""
}

function _filled(value) {
    return has(value) && String(value) !== ""
}

// Fills %1, %2 ... in one pass, so a value that itself holds "%2" stays as
// it is.
function _fill(template, values) {
    return template.replace(/%(\d)/g, (whole, digit) => {
        const index = Number(digit) - 1
        return index >= 0 && index < values.length ? String(values[index]) : whole
    })
}

function _wholeSeconds(value) {
    let number = Number(value)
    if (typeof value === "boolean" || !isFinite(number))
        number = 0
    return Math.max(0, Math.trunc(number))
}

// Counted texts.

function attemptsCount(n) {
    return qsTranslate("connectionFormat", "%n попытка", "", Number(n))
}

function domainsCount(n) {
    return qsTranslate("connectionFormat", "%n домен", "", Number(n))
}

// Durations.

function pad2(n) {
    return n < 10 ? "0" + n : String(n)
}

function durationText(sec) {
    const total = _wholeSeconds(sec)
    const hours = Math.floor(total / 3600)
    const minutes = Math.floor((total % 3600) / 60)
    if (hours >= 24)
        return _fill(qsTranslate("connectionFormat", "%1 д %2 ч"), [Math.floor(hours / 24), hours % 24])
    if (hours > 0)
        return _fill(qsTranslate("connectionFormat", "%1 ч %2 мин"), [hours, pad2(minutes)])
    if (minutes > 0)
        return qsTranslate("connectionFormat", "%1 мин").arg(minutes)
    return qsTranslate("connectionFormat", "меньше минуты")
}

function agoText(sec) {
    const s = _wholeSeconds(sec)
    if (s < 60)
        return qsTranslate("connectionFormat", "%1 с назад").arg(s)
    return qsTranslate("connectionFormat", "%1 назад").arg(durationText(s))
}

function secondsUntil(next, now) {
    if (!has(next))
        return 0
    const d = Number(next) - Number(now)
    return d > 0 ? Math.ceil(d) : 0
}

function attemptsText(attempts, nextAttempt, now) {
    const count = attemptsCount(attempts)
    const left = secondsUntil(nextAttempt, now)
    if (left > 0)
        return _fill(qsTranslate("connectionFormat", "%1, следующая через %2 с"), [count, left])
    return count
}

// Ping.

function oneDecimal(x) {
    const quarters = x * 4
    if (Number.isInteger(quarters) && Math.abs(quarters % 2) === 1) {
        // An exact midpoint between two one-decimal numbers: to the even digit.
        const tenths = x * 10
        const low = Math.floor(tenths)
        const chosen = low % 2 === 0 ? low : low + 1
        return (chosen / 10).toFixed(1)
    }
    return Number(x).toFixed(1)
}

function pingText(ping) {
    if (!has(ping) || typeof ping !== "object")
        return null
    if (has(ping.waiting))
        return "\u2026"
    if (has(ping.noReply))
        return qsTranslate("connectionFormat", "нет ответа")
    if (has(ping.reply)) {
        const raw = has(ping.reply._0) ? ping.reply._0 : null
        const ms = Number(raw)
        if (raw === null || typeof raw === "boolean" || raw === "" || !isFinite(ms))
            return null
        const shown = ms < 10 ? oneDecimal(ms) : String(Math.round(ms))
        return qsTranslate("connectionFormat", "%1 мс").arg(shown)
    }
    return null
}

// Certificate fingerprints.

function _pairs(digest) {
    const pairs = []
    for (let i = 0; i < digest.length; i += 2)
        pairs.push(digest.substr(i, 2).toUpperCase())
    return pairs
}

function fingerprintDisplay(digest) {
    const text = _text(digest)
    if (text.length !== 64)
        return text
    return _pairs(text).join(":")
}

function fingerprintWrapped(digest) {
    const text = _text(digest)
    if (text.length !== 64)
        return text
    const pairs = _pairs(text)
    const lines = []
    for (let i = 0; i < pairs.length; i += 8)
        lines.push(pairs.slice(i, i + 8).join(":"))
    return lines.join(":\n")
}

// Physical network.

function physicalSummary(physical) {
    if (!has(physical) || typeof physical !== "object" || !has(physical.interface))
        return ""
    const base = _text(physical.serviceName) + " (" + _text(physical.interface) + ") "
            + _text(physical.address)
    if (_filled(physical.router))
        return _fill(qsTranslate("connectionFormat", "%1 через %2"), [base, String(physical.router)])
    return base
}

// Statuses. A connection's status title and tone are the agent's, worded
// in the user's language on its row ("statusText", "tone", "gatewaySilent");
// here only which statuses have a tunnel under way.

function isActiveStatus(status) {
    return status === "connecting" || status === "connected" || status === "reconnecting"
}

// List texts.

function listSubtitle(row) {
    if (!has(row) || !_filled(row.statusText))
        return qsTranslate("connectionFormat", "Отключено")
    let text = String(row.statusText)
    if (_filled(row.metrics))
        text += " \u00B7 " + String(row.metrics)
    return text
}

function directSubtitle(count) {
    if (count === 0)
        return qsTranslate("connectionFormat", "Список пуст")
    return qsTranslate("connectionFormat", "%n запись мимо выхода", "", Number(count))
}

function flagFor(code) {
    const text = _text(code).trim().toUpperCase()
    if (!/^[A-Z]{2}$/.test(text))
        return ""
    return String.fromCodePoint(0x1F1E6 + text.charCodeAt(0) - 65, 0x1F1E6 + text.charCodeAt(1) - 65)
}

function countryName(code, countryNames) {
    const key = _text(code).trim().toUpperCase()
    if (key === "" || !has(countryNames) || typeof countryNames !== "object")
        return ""
    const name = countryNames[key]
    return has(name) ? String(name) : ""
}

function draftTitle(kind, name, countryCode, countryNames) {
    const trimmed = _text(name).trim()
    if (trimmed !== "")
        return trimmed
    if (kind === "exit") {
        const country = countryName(countryCode, countryNames)
        return country !== "" ? country : qsTranslate("connectionFormat", "Новый выход")
    }
    return qsTranslate("connectionFormat", "Новое подключение")
}

// Tunnel cells.

function _cell(id, visible, label, text, color, mono, sub) {
    return { id: id, visible: visible, label: label, text: text, color: color, mono: mono, sub: sub }
}

// The state cell tells the row's status text in the row's tone (a silent
// gateway in orange); `opts.row` is the connection's row as the agent sends it.
function _stateColor(row) {
    if (row.gatewaySilent === true)
        return "orange"
    const tone = _text(row.tone)
    return tone === "" || tone === "idle" ? "secondary" : tone
}

function tunnelCells(session, opts) {
    const s = has(session) && typeof session === "object" ? session : {}
    const o = has(opts) && typeof opts === "object" ? opts : {}
    const row = has(o.row) && typeof o.row === "object" ? o.row : {}
    const now = has(o.now) ? Number(o.now) : 0
    const status = has(s.status) ? s.status : "disconnected"
    const attempts = has(s.attempts) ? Number(s.attempts) : 0

    const stateSub = status !== "connected" && attempts > 0 ? attemptsText(attempts, s.nextAttempt, now) : ""
    const since = has(s.connectedSince)
    const ping = o.showPing === true && status === "connected" ? pingText(s.ping) : null

    return [
        _cell("state", true, qsTranslate("connectionFormat", "Состояние"), _text(row.statusText),
              _stateColor(row), false, stateSub),
        _cell("since", since,
              qsTranslate("connectionFormat", "Подключено", "ячейка «Туннель»: сколько подключено"),
              since ? durationText(now - Number(s.connectedSince)) : "", "secondary", false, ""),
        _cell("ping", ping !== null, qsTranslate("connectionFormat", "Пинг"), ping !== null ? ping : "",
              "secondary", false, ""),
        _cell("interface", true, qsTranslate("connectionFormat", "Интерфейс"),
              _filled(s.interface) ? String(s.interface) : "\u2014", "", true, ""),
        _cell("address", _filled(s.tunnelAddress), qsTranslate("connectionFormat", "Адрес в туннеле"),
              _text(s.tunnelAddress), "", true, ""),
        _cell("gateway", _filled(s.gateway), qsTranslate("connectionFormat", "Пингуется адрес"),
              _text(s.gateway), "", true, "")
    ]
}

// DNS and other status texts.

function internalDnsCell(profile, session) {
    const p = has(profile) ? profile : {}
    const s = has(session) ? session : {}
    if (_filled(s.dnsServer)) {
        const manual = _text(p.dnsServer).trim() !== ""
        return {
            text: String(s.dnsServer), color: "", mono: true,
            sub: manual ? qsTranslate("connectionFormat", "указан вручную")
                        : qsTranslate("connectionFormat", "прислал шлюз")
        }
    }
    if (!has(p.domains) || p.domains.length === 0)
        return { text: qsTranslate("connectionFormat", "не нужен: доменов нет"), color: "secondary", mono: false, sub: "" }
    if (s.status === "connected") {
        return { text: qsTranslate("connectionFormat", "шлюз не прислал DNS, укажите его вручную"),
                 color: "orange", mono: false, sub: "" }
    }
    return { text: qsTranslate("connectionFormat", "ждём ответ шлюза"), color: "secondary", mono: false, sub: "" }
}

function exitDnsCell(exitProfile, session) {
    const p = has(exitProfile) ? exitProfile : {}
    const s = has(session) ? session : {}
    const servers = has(p.dnsServers) && p.dnsServers.length > 0 ? Array.from(p.dnsServers).join(", ") : "\u2014"
    if (s.exitDNS === "relay") {
        const via = _filled(s.interface) ? String(s.interface) : "wg"
        return { text: "127.0.0.1 \u2192 " + servers, mono: true,
                 sub: qsTranslate("connectionFormat", "через %1").arg(via) }
    }
    if (s.exitDNS === "direct")
        return { text: servers, mono: true, sub: qsTranslate("connectionFormat", "напрямую, без ретранслятора") }
    return { text: servers, mono: true, sub: "" }
}

function certificateCheckText(trustedCount) {
    if (trustedCount > 0)
        return qsTranslate("connectionFormat", "системные корневые и доверенные отпечатки: %1").arg(trustedCount)
    return qsTranslate("connectionFormat", "по системным корневым сертификатам")
}

// What goes direct to the internet, as the agent's configuration says: the
// flat list, the entries of the switched-on own sets and of the switched-on
// sets of the cached catalogue, each text once (letter case aside).
// Returns {addresses, domains}: a text that reads as an IPv4 address or
// network counts as an address, anything else as a domain.
function directCounts(configuration) {
    const seen = {}
    const counts = { addresses: 0, domains: 0 }
    const count = value => {
        const text = _text(value).trim()
        const key = text.toLowerCase()
        if (text === "" || seen[key])
            return
        seen[key] = true
        if (/^\d{1,3}(\.\d{1,3}){3}(\/\d{1,2})?$/.test(text))
            ++counts.addresses
        else
            ++counts.domains
    }
    const config = configuration || {}
    const flat = config.directList || {}
    for (const text of flat.addresses || [])
        count(text)
    for (const text of flat.domains || [])
        count(text)
    const direct = config.direct || {}
    for (const set of direct.ownSets || []) {
        if (set.enabled === false)
            continue
        for (const entry of set.entries || [])
            count(entry.value)
    }
    const enabled = direct.enabledCatalogSets || []
    const catalog = direct.catalog || {}
    for (const set of catalog.sets || []) {
        if (enabled.indexOf(set.id) < 0)
            continue
        for (const entry of set.entries || [])
            count(entry.value)
    }
    return counts
}

function directEntriesText(addresses, domains) {
    if (addresses + domains === 0)
        return qsTranslate("connectionFormat", "нет")
    // Networks and single addresses count alike, in the words of the direct
    // list's own total line.
    return _fill(qsTranslate("connectionFormat", "сетей и адресов — %1, доменов — %2"), [addresses, domains])
}

// Route probe.

function verdictIcon(verdict) {
    if (verdict === "ok")
        return "check-circle"
    if (verdict === "warning")
        return "exclamation-triangle"
    if (verdict === "problem")
        return "x-octagon"
    return "minus-circle"
}

function verdictColorKey(verdict) {
    if (verdict === "ok")
        return "green"
    if (verdict === "warning")
        return "orange"
    if (verdict === "problem")
        return "red"
    return "secondary"
}

function probeReportText(report) {
    const r = has(report) && typeof report === "object" ? report : {}
    const out = [_text(r.summary)]
    const lines = has(r.lines) ? r.lines : []
    for (let i = 0; i < lines.length; ++i) {
        const line = has(lines[i]) ? lines[i] : {}
        let text = _text(line.label) + ": " + (has(line.address) ? String(line.address) : "\u2014") + " \u2192 "
                + (has(line.interface) ? String(line.interface) : qsTranslate("connectionFormat", "нет маршрута"))
        if (has(line.gateway))
            text = _fill(qsTranslate("connectionFormat", "%1 через %2"), [text, String(line.gateway)])
        if (has(line.expected))
            text = _fill(qsTranslate("connectionFormat", "%1, ожидается %2"), [text, String(line.expected)])
        if (_filled(line.note))
            text += ". " + String(line.note)
        out.push(text)
    }
    const foreign = has(r.foreignFullTunnel) ? Array.from(r.foreignFullTunnel) : []
    if (foreign.length > 0)
        out.push(qsTranslate("connectionFormat", "Чужой VPN забирает весь интернет: %1").arg(foreign.join(", ")))
    const physical = physicalSummary(r.physical)
    out.push(qsTranslate("connectionFormat", "Физическая сеть: %1")
             .arg(physical !== "" ? physical : qsTranslate("connectionFormat", "нет")))
    return out.join("\n")
}
