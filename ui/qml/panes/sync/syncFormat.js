.pragma library

// Texts and looks of the sync screens, and a process-wide hold for a
// recovery code that arrives after its screen is gone. The code lives in
// memory only.

var holdMs = 5 * 60 * 1000
var _held = { code: "", at: 0 }

function _text(v) {
    return v === undefined || v === null ? "" : String(v)
}

function groupCode(raw) {
    const clean = _text(raw).replace(/[^A-Za-z0-9]/g, "").toUpperCase()
    const groups = []
    for (let i = 0; i < clean.length; i += 4)
        groups.push(clean.slice(i, i + 4))
    return groups.join("-")
}

function codeLines(raw, perLine) {
    const groups = groupCode(raw).split("-").filter(g => g !== "")
    const lines = []
    for (let i = 0; i < groups.length; i += perLine)
        lines.push(groups.slice(i, i + perLine).join("-"))
    return lines.join("\n")
}

var _looks = {
    waitingUpload: { icon: "clock", tone: "idle" },
    agreed: { icon: "check-circle", tone: "good" },
    downloading: { icon: "refresh", tone: "idle" },
    signedOut: { icon: "exclamation-triangle", tone: "warning" },
    needsKey: { icon: "lock", tone: "warning" },
    wrongKey: { icon: "x-octagon", tone: "failure" },
    offline: { icon: "exclamation-circle", tone: "warning" },
    conflict: { icon: "exclamation-triangle", tone: "warning" },
    unreadable: { icon: "x-octagon", tone: "failure" },
}

function lookOf(phase) {
    const look = Object.prototype.hasOwnProperty.call(_looks, phase) ? _looks[phase] : null
    return look ? { icon: look.icon, tone: look.tone } : { icon: "info-circle", tone: "idle" }
}

function needsCode(phase) {
    return phase === "needsKey" || phase === "wrongKey"
}

function conflictFor(conflicts, id) {
    if (!conflicts || _text(id) === "")
        return ""
    const wanted = _text(id).toUpperCase()
    for (const key of Object.keys(conflicts)) {
        if (key.toUpperCase() === wanted)
            return _text(conflicts[key])
    }
    return ""
}

function holdCode(code) {
    _held = { code: _text(code), at: Date.now() }
}

function takeCode() {
    const held = _held
    _held = { code: "", at: 0 }
    return held.code !== "" && Date.now() - held.at <= holdMs ? held.code : ""
}

function setHoldMs(ms) {
    holdMs = ms
}
