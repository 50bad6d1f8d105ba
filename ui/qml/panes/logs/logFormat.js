.pragma library

// Pure helpers of the log screens: counters, time texts, the tone and the
// rich-text paragraph of a connection-log line, list items with identity keys,
// updating a list model by difference, log paths and file URLs, the column
// geometry of the watchdog table and the list of log subjects. Nothing here
// keeps state; colours and the current moment come in as arguments.

function has(v) {
    return v !== undefined && v !== null
}

// Counters

function entriesCount(n) {
    return n > 0 ? qsTr("%n запись", "", n) : ""
}

function linesCount(n) {
    return n > 0 ? qsTr("%n строка", "", n) : ""
}

// Time

// Fills %1, %2 ... in one pass, so a value that itself holds "%3" stays as
// it is.
function fill(template, values) {
    return String(template).replace(/%(\d)/g, (whole, digit) => {
        const index = Number(digit) - 1
        return index >= 0 && index < values.length ? String(values[index]) : whole
    })
}

function pad2(n) {
    return n < 10 ? "0" + n : String(n)
}

function _seconds(sec) {
    if (!has(sec) || sec === "")
        return NaN
    const n = Number(sec)
    return isFinite(n) ? Math.trunc(n) : NaN
}

function dateTimeText(sec) {
    const s = _seconds(sec)
    if (isNaN(s))
        return ""
    const d = new Date(s * 1000)
    if (isNaN(d.getTime()))
        return ""
    // Every local-time getter looks the time zone up anew (a file read on
    // Linux): one look-up for the offset, then the wall clock read in UTC.
    const w = new Date(d.getTime() - d.getTimezoneOffset() * 60000)
    return w.getUTCFullYear() + "-" + pad2(w.getUTCMonth() + 1) + "-" + pad2(w.getUTCDate()) + " "
        + pad2(w.getUTCHours()) + ":" + pad2(w.getUTCMinutes()) + ":" + pad2(w.getUTCSeconds())
}

function _sameDay(a, b) {
    return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth()
        && a.getDate() === b.getDate()
}

function _reference(nowMs) {
    return new Date(has(nowMs) ? nowMs : Date.now())
}

function recordTime(sec, nowMs) {
    const full = dateTimeText(sec)
    if (full === "")
        return ""
    return _sameDay(new Date(_seconds(sec) * 1000), _reference(nowMs)) ? full.substring(11) : full
}

function hasEarlierDay(items, nowMs) {
    const now = _reference(nowMs)
    for (let i = 0; i < items.length; ++i) {
        const ts = items[i] ? Number(items[i].ts) : NaN
        if (!isFinite(ts) || !_sameDay(new Date(Math.trunc(ts) * 1000), now))
            return true
    }
    return false
}

// Connection-log lines

// Prefixes of the lines that the system itself writes into a connection log.
const ownPrefixes = ["Пелорин:", "Pelorin:"]

function lineTone(text) {
    const s = has(text) ? String(text) : ""
    const t = s.toLowerCase()
    if (ownPrefixes.some(p => s.startsWith(p)))
        return "accent"
    if (t.includes("auth_failed") || t.includes("error") || t.includes("ошибка"))
        return "red"
    if (t.includes("warning") || t.includes("предупреждение"))
        return "orange"
    return "text"
}

function escapeHtml(s) {
    return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
}

function bodyText(text) {
    if (!has(text))
        return ""
    return String(text).replace(/[\u0000-\u0008\u000A-\u001F\u007F]/g, "")
        .replace(/[\u2028\u2029]/g, " ")
}

function _timePart(ts) {
    return has(ts) && Number(ts) >= 0 ? dateTimeText(ts) : ""
}

function docText(ts, text) {
    const time = _timePart(ts)
    const s = (time !== "" ? time + "  " : "") + bodyText(text)
    return s === "" ? " " : s
}

function lineText(ts, text) {
    return docText(ts, text)
}

function lineHtml(ts, text, colors) {
    return paragraphHtml([lineRuns(ts, text, colors).html])
}

// One line's coloured runs without a paragraph around them (html), and the
// length of its text, docText(ts, text).length, from one reading of the time.
function lineRuns(ts, text, colors) {
    const time = _timePart(ts)
    const body = bodyText(text)
    let html = ""
    if (time !== "")
        html += "<font color=\"" + colors.tertiary + "\">" + escapeHtml(time + "  ") + "</font>"
    if (body !== "")
        html += "<font color=\"" + colors[lineTone(body)] + "\">" + escapeHtml(body) + "</font>"
    if (html === "")
        return { html: " ", length: 1 }
    return { html: html, length: (time !== "" ? time.length + 2 : 0) + body.length }
}

// A paragraph holding the given lines' runs, each line after the first
// starting on a new line (a line separator, U+2028, one character like a
// paragraph separator); blanks survive and long lines wrap.
function paragraphHtml(runs) {
    return "<div style=\"white-space: pre-wrap;\">" + runs.join("<br>") + "</div>"
}

// The given lines' runs, each on a new line, to be inserted at the end of
// the last paragraph of a document.
function lineBreaksHtml(runs) {
    return "<span style=\"white-space: pre-wrap;\"><br>" + runs.join("<br>") + "</span>"
}

// Items and keys

function _text(v) {
    return has(v) ? String(v) : ""
}

function lineItem(l) {
    return { ts: has(l) && has(l.time) ? Number(l.time) : -1, line: has(l) ? _text(l.text) : "" }
}

function lineKey(it) {
    return String(it.ts) + "|" + it.line
}

function recordItem(r) {
    const rec = has(r) ? r : {}
    return {
        ts: has(rec.time) ? Number(rec.time) : 0,
        ok: rec.ok === true,
        name: _text(rec.profileName),
        check: _text(rec.check),
        result: _text(rec.result),
        action: _text(rec.action)
    }
}

function recordKey(it) {
    return [String(it.ts), it.ok ? "1" : "0", it.name, it.check, it.result, it.action].join("|")
}

// Difference update

// Full tail comparisons overlapShift makes before it reports no overlap.
const maxOverlapAttempts = 64

function overlapShift(oldKeys, newKeys) {
    const n = oldKeys.length
    const m = newKeys.length
    if (n === 0 || m === 0)
        return -1
    let attempts = 0
    for (let s = 0; s < n; ++s) {
        if (n - s > m || oldKeys[s] !== newKeys[0])
            continue
        if (n - s > 1 && m > 1 && oldKeys[s + 1] !== newKeys[1])
            continue
        if (++attempts > maxOverlapAttempts)
            return -1
        let equal = true
        for (let j = 0; j < n - s; ++j) {
            if (oldKeys[s + j] !== newKeys[j]) {
                equal = false
                break
            }
        }
        if (equal)
            return s
    }
    return -1
}

// Above this many new entries a reversed model is rebuilt instead of
// receiving single insertions at the top.
const maxTopInsertions = 100

function _resetModel(model, newItems, reversed) {
    model.clear()
    if (newItems.length > 0)
        model.append(reversed ? newItems.slice().reverse() : newItems)
    return "reset"
}

function syncModel(model, oldKeys, newKeys, newItems, reversed) {
    if (newKeys.length === 0) {
        if (oldKeys.length === 0)
            return "same"
        model.clear()
        return "reset"
    }
    if (oldKeys.length === 0)
        return _resetModel(model, newItems, reversed)
    const s = overlapShift(oldKeys, newKeys)
    if (s < 0)
        return _resetModel(model, newItems, reversed)
    const kept = oldKeys.length - s
    const added = newKeys.length - kept
    if (s === 0 && added === 0)
        return "same"
    if (reversed && added > maxTopInsertions)
        return _resetModel(model, newItems, reversed)
    if (s > 0)
        model.remove(reversed ? model.count - s : 0, s)
    if (added > 0) {
        const fresh = newItems.slice(kept)
        if (reversed) {
            for (const item of fresh)
                model.insert(0, item)
        } else {
            model.append(fresh)
        }
    }
    return s > 0 ? "slide" : "append"
}

// Paths and URLs

// The log folder and the files' names are the agent's (its state's "app"
// record: logDirectory, watchdogLogFile, connectionLogFile with "{id}" for
// the connection); before the agent has said, there is no path.

function _member(app, name) {
    return has(app) && has(app[name]) && String(app[name]) !== "" ? String(app[name]) : ""
}

const drivePrefix = /^[A-Za-z]:[\\/]/

function logDirectory(app) {
    let dir = _member(app, "logDirectory")
    if (drivePrefix.test(dir))
        dir = dir.replace(/\\/g, "/")
    if (dir.length <= 1 || /^[A-Za-z]:\/$/.test(dir))
        return dir
    return dir.replace(/\/+$/, "")
}

function _inDirectory(app, name) {
    const dir = logDirectory(app)
    if (dir === "" || name === "")
        return ""
    return dir + "/" + name
}

function watchdogLogPath(app) {
    return _inDirectory(app, _member(app, "watchdogLogFile"))
}

function connectionLogPath(app, id) {
    const template = _member(app, "connectionLogFile")
    return _inDirectory(app, template.replace("{id}", () => String(id).toUpperCase()))
}

function fileUrl(path) {
    let p = String(path)
    let prefix = "file://"
    if (drivePrefix.test(p)) {
        p = p.replace(/\\/g, "/")
        prefix = "file:///"
    }
    // encodeURI leaves "#" and "?" as they are: the opener would read the
    // rest of the path as a fragment or a query.
    return prefix + encodeURI(p).replace(/#/g, "%23").replace(/\?/g, "%3F")
}

// Column geometry

function _upper(col) {
    return has(col.max) && isFinite(col.max) ? Math.max(col.min, col.max) : Infinity
}

function _unbounded(col) {
    return !has(col.max) || !isFinite(col.max)
}

function _userSet(user, i) {
    return has(user) && has(user[i])
}

function columnWidths(avail, cols, user) {
    const w = cols.map((col, i) => {
        let wish = _userSet(user, i) ? Number(user[i]) : col.ideal
        if (!isFinite(wish))
            wish = col.ideal
        return Math.min(Math.max(wish, col.min), _upper(col))
    })
    const sum = w.reduce((a, b) => a + b, 0)
    if (sum > avail) {
        let need = sum - avail
        for (let i = 0; i < cols.length && need > 0; ++i) {
            if (!_unbounded(cols[i]))
                continue
            const give = Math.min(need, w[i] - cols[i].min)
            if (give > 0) {
                w[i] -= give
                need -= give
            }
        }
        for (const userPass of [false, true]) {
            if (need <= 1e-9)
                break
            const pass = []
            for (let i = 0; i < cols.length; ++i) {
                if (!_unbounded(cols[i]) && _userSet(user, i) === userPass)
                    pass.push(i)
            }
            const slack = pass.reduce((a, i) => a + (w[i] - cols[i].min), 0)
            if (slack <= 0)
                continue
            const f = Math.min(1, need / slack)
            for (const i of pass) {
                const give = f * (w[i] - cols[i].min)
                w[i] -= give
                need -= give
            }
        }
    } else if (sum < avail && cols.length > 0) {
        let target = cols.findIndex(_unbounded)
        if (target < 0)
            target = cols.length - 1
        w[target] += avail - sum
    }
    return w
}

function dragColumn(start, cols, i, dx) {
    const n = start.length
    const w = start.slice()
    if (i < 0 || i >= n - 1)
        return w
    const upper = j => has(cols[j].max) ? cols[j].max : Infinity
    const want = Math.max(Math.min(start[i] + dx, upper(i)), cols[i].min) - start[i]
    let room = 0
    for (let j = i + 1; j < n; ++j)
        room += want > 0 ? Math.max(0, start[j] - cols[j].min) : Math.max(0, upper(j) - start[j])
    const delta = want > 0 ? Math.min(want, room) : -Math.min(-want, room)
    w[i] = start[i] + delta
    let rest = delta
    for (let j = i + 1; j < n && rest !== 0; ++j) {
        if (rest > 0) {
            const give = Math.min(rest, Math.max(0, w[j] - cols[j].min))
            w[j] -= give
            rest -= give
        } else {
            const take = Math.min(-rest, Math.max(0, upper(j) - w[j]))
            w[j] += take
            rest += take
        }
    }
    return w
}

function widthsMap(arr) {
    const map = {}
    for (let k = 0; k < arr.length; ++k)
        map[k] = arr[k]
    return map
}

// The widest column a stored width may claim.
const maxStoredWidth = 10000

function parseWidths(text, count) {
    let value
    try {
        value = JSON.parse(has(text) ? String(text) : "")
    } catch (e) {
        return {}
    }
    if (!Array.isArray(value) || value.length !== count)
        return {}
    if (value.some(v => typeof v !== "number" || !isFinite(v) || v <= 0 || v > maxStoredWidth))
        return {}
    return widthsMap(value)
}

// Log subjects

function _subject(row) {
    const title = _text(row.title)
    return { id: String(row.id).toUpperCase(), title: title !== "" ? title : "—",
             kind: _text(row.kind) }
}

function subjectList(internalRows, exitRows) {
    const out = []
    for (const rows of [internalRows, exitRows]) {
        for (const row of rows || []) {
            if (has(row) && has(row.id))
                out.push(_subject(row))
        }
    }
    return out
}
