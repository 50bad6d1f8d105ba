.pragma library

// The mailbox for command failures whose screen is gone by the time the
// agent answers: the newest live screen of the same scope gets it at once,
// else the first such screen made within holdMs picks it up.

var holdMs = 5 * 60 * 1000
var held = ({})
var listeners = ({})
var nextToken = 1

function _text(v) {
    return v === undefined || v === null ? "" : String(v)
}

function failureOf(result, err, fallback) {
    if (err)
        return err.message !== undefined && err.message !== null && String(err.message) !== "" ? String(err.message) : _text(fallback)
    if (result && result.ok === true)
        return ""
    if (result && result.message !== undefined && result.message !== null && String(result.message) !== "")
        return String(result.message)
    return _text(fallback)
}

function listen(scope, callback) {
    const token = nextToken
    nextToken += 1
    listeners[token] = { scope: String(scope), callback: callback }
    return token
}

function unlisten(token) {
    delete listeners[token]
}

function report(scope, text, title) {
    const message = _text(text)
    if (message === "")
        return false
    const heading = _text(title)
    let newest = 0
    for (const token in listeners) {
        if (listeners[token].scope === String(scope) && Number(token) > newest)
            newest = Number(token)
    }
    if (newest === 0) {
        held[String(scope)] = { text: message, title: heading, at: Date.now() }
        return false
    }
    listeners[newest].callback(message, heading)
    return true
}

function _fresh(entry) {
    return entry !== undefined && Date.now() - entry.at <= holdMs
}

function take(scope) {
    const entry = held[String(scope)]
    delete held[String(scope)]
    return _fresh(entry) ? { text: entry.text, title: entry.title } : { text: "", title: "" }
}

function pending(scope) {
    return _fresh(held[String(scope)])
}

function reset() {
    held = {}
    listeners = {}
}

function setHoldMs(ms) {
    holdMs = ms
}
