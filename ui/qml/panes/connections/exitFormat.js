.pragma library

// Small pure rules shared by the exit editor, the country picker, the direct
// sets, the own-set dialog and the server script sheet. One instance serves
// the whole interface, so every screen sees the same remembered country
// catalogue. Several rules mirror what the agent does with the same data and
// must give the agent's answer: list splitting, code normalising and flags,
// the script's stage markers and the exit profile's `mask` key.

var memory = { key: "", countries: [], names: ({}) }

var stageOrder = ["connect", "packages", "peer", "network", "service", "done"]
var scriptFieldNames = ["tunnelAddress", "endpointHost", "serverPublicKey", "vpsMask", "mask",
                        "endpointPort"]

var stageMarker = "PELORIN_STAGE="

function has(v) {
    return v !== undefined && v !== null
}

function _text(v) {
    return has(v) ? String(v) : ""
}

// JavaScript's trim and \s cover the white space the agent cuts at: the
// ASCII spaces, no-break space, the Unicode space separators, U+2028,
// U+2029 and U+FEFF.
function _lines(text) {
    return _text(text).split(/\r?\n/)
}

// Countries.

function normCode(code) {
    return _text(code).trim().toUpperCase()
}

function flagFor(code) {
    const c = normCode(code)
    if (!/^[A-Z]{2}$/.test(c))
        return ""
    const base = 0x1F1E6
    return String.fromCodePoint(base + c.charCodeAt(0) - 65, base + c.charCodeAt(1) - 65)
}

function countryName(code, names) {
    const table = has(names) ? names : memory.names
    const c = normCode(code)
    if (c === "" || !Object.prototype.hasOwnProperty.call(table, c))
        return ""
    return _text(table[c])
}

function remember(key, countries) {
    const list = []
    const names = ({})
    for (const element of (countries || [])) {
        const code = normCode(element ? element.code : undefined)
        const name = _text(element ? element.name : undefined)
        list.push({ code: code, name: name })
        names[code] = name
    }
    memory = { key: _text(key), countries: list, names: names }
}

function isRemembered(key) {
    return memory.key === _text(key) && memory.countries.length > 0
}

// Lists.

// One pass over the whole text finds every piece of a list: a value, a
// comment (from "#" to the end of its line, a carriage return included) or
// a line feed; the separators between values (commas, semicolons, white
// space) match nothing. A line break is a line feed, so a carriage return
// before it and a lone one elsewhere are white space like any other.
var _entryPieces = /[^,;\s#]+|#[^\n]*|\n/g

function _pieces(text) {
    return _text(text).match(_entryPieces) || []
}

function splitEntries(text) {
    const pieces = _pieces(text)
    const out = []
    for (let i = 0; i < pieces.length; ++i) {
        const first = pieces[i].charCodeAt(0)
        if (first !== 10 && first !== 35)
            out.push(pieces[i])
    }
    return out
}

// The entries of a list text as records {value, comment}: the values as
// splitEntries gives them, each with the comment of its line (after the
// first "#", trimmed; empty when the line has none). A pasted list is split
// here once, whatever its size.
function splitCommented(text) {
    const pieces = _pieces(text)
    const out = []
    let lineStart = 0
    for (let i = 0; i < pieces.length; ++i) {
        const piece = pieces[i]
        const first = piece.charCodeAt(0)
        if (first === 10) {
            lineStart = out.length
        } else if (first === 35) {
            // A comment ends its line: every value of the line is already in.
            const comment = piece.slice(1).trim()
            for (let k = lineStart; k < out.length; ++k)
                out[k].comment = comment
        } else {
            out.push({ value: piece, comment: "" })
        }
    }
    return out
}

function uniq(messages) {
    const seen = ({})
    const out = []
    for (const m of (messages || [])) {
        const key = _text(m)
        if (Object.prototype.hasOwnProperty.call(seen, key))
            continue
        seen[key] = true
        out.push(m)
    }
    return out
}

// Masking: the core writes `mask` only when masking is off.

function maskOn(profile) {
    if (!has(profile))
        return true
    return profile.mask !== false
}

// Script stages.

function stageIndex(stage) {
    if (!has(stage))
        return -1
    return stageOrder.indexOf(String(stage))
}

function stageIn(output) {
    const text = _text(output)
    let latest = ""
    for (const line of _lines(text)) {
        const at = line.lastIndexOf(stageMarker)
        if (at < 0)
            continue
        const name = line.slice(at + stageMarker.length).trim()
        if (stageOrder.indexOf(name) >= 0)
            latest = name
    }
    if (latest !== "")
        return latest
    return text.trim() === "" ? "" : "connect"
}

function reachedStage(agentStage, output) {
    const byText = stageIn(output)
    return stageIndex(agentStage) > stageIndex(byText) ? String(agentStage) : byText
}

function stageMark(stage, reached, running, failed, canceled) {
    const index = stageIndex(stage)
    const at = stageIndex(reached)
    // A name that is no stage of the script has no place in the list.
    if (index < 0)
        return "pending"
    if (index < at || (_text(stage) === "done" && _text(reached) === "done"))
        return "done"
    if (at < 0 && running && index === 0)
        return "active"
    if (index === at) {
        if (running)
            return "active"
        if (canceled)
            return "stopped"
        if (failed)
            return "failed"
    }
    return "pending"
}

function scriptFor(list, id) {
    if (!has(list))
        return null
    const want = _text(id).toUpperCase()
    for (let i = 0; i < list.length; ++i) {
        const record = list[i]
        if (record && _text(record.id).toUpperCase() === want)
            return record
    }
    return null
}

function _two(n) {
    return n < 10 ? "0" + n : String(n)
}

function elapsedText(seconds) {
    let total = Math.floor(Number(has(seconds) ? seconds : 0))
    if (!isFinite(total) || total < 0)
        total = 0
    const hours = Math.floor(total / 3600)
    const minutes = Math.floor((total % 3600) / 60)
    const secs = total % 60
    if (hours > 0)
        return hours + ":" + _two(minutes) + ":" + _two(secs)
    return minutes + ":" + _two(secs)
}

function lastLine(output) {
    const lines = _lines(output)
    for (let i = lines.length - 1; i >= 0; --i) {
        const t = lines[i].trim()
        if (t !== "")
            return t
    }
    return ""
}

// Direct lists: a display split only; the agent validates every entry.

var _networkShape = /^[0-9]{1,3}(\.[0-9]{1,3}){3}(\/[0-9]{1,2})?$/

function isNetworkValue(value) {
    // Called once per value of a paste: a text is taken as it is.
    return _networkShape.test((typeof value === "string" ? value : _text(value)).trim())
}

function splitDirectText(text) {
    const networks = []
    const domains = []
    for (const raw of _text(text).split("\n")) {
        const line = raw.trim()
        const hash = line.indexOf("#")
        const value = (hash >= 0 ? line.slice(0, hash) : line).trim()
        if (value === "")
            continue
        if (isNetworkValue(value))
            networks.push(line)
        else
            domains.push(line)
    }
    return { networks: networks.join("\n"), domains: domains.join("\n") }
}

function groupEntries(entries) {
    const networks = []
    const domains = []
    for (const entry of (entries || [])) {
        if (entry && isNetworkValue(entry.value))
            networks.push(entry)
        else
            domains.push(entry)
    }
    return { networks: networks, domains: domains }
}
