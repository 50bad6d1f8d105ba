.pragma library

// Turns the service texts the agent hands over (a blocker's guidance, the
// protection notice) into what the service blocks show. Rich text is built
// only from escaped pieces.

function has(v) {
    return v !== undefined && v !== null
}

function _text(v) {
    return has(v) ? String(v) : ""
}

function escapeHtml(text) {
    return _text(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
}

function capitalize(text) {
    const s = _text(text)
    return s === "" ? "" : s.charAt(0).toUpperCase() + s.slice(1)
}

function commandsIn(text) {
    const found = []
    const pattern = /sudo [^.()]+/g
    let match
    while ((match = pattern.exec(_text(text))) !== null)
        found.push(match[0].trim())
    return found
}

// The family and colour come from the desktop, not from the agent; still,
// nothing in them may close the attribute or the element.
function _styleValue(v) {
    return _text(v).replace(/['"<>;&\\]/g, "")
}

function _span(command, monoFamily, background) {
    return "<span style=\"font-family:'" + _styleValue(monoFamily) + "'; background-color:"
        + _styleValue(background) + ";\">&nbsp;"
        + command + "&nbsp;</span>"
}

function richGuidance(text, monoFamily, background) {
    return escapeHtml(capitalize(text)).replace(/sudo [^.()]+/g,
        match => _span(match.trim(), monoFamily, background))
}

function protectionBlocks(headline, text) {
    const lines = _text(text).split("\n").map(line => line.replace(/\s+$/, ""))
    const blank = line => line.trim() === ""
    const first = lines.findIndex(line => !blank(line))
    if (first >= 0 && (!has(headline) || headline === ""
                       || lines[first].trim() === String(headline).trim()))
        lines.splice(0, first + 1)
    const blocks = []
    let open = null
    for (const line of lines) {
        if (blank(line)) {
            open = null
        } else if (/^\s{2,}\S/.test(line)) {
            blocks.push({ kind: "item", text: line.trim() })
            open = null
        } else if (open === null) {
            open = { kind: "para", text: line.trim() }
            blocks.push(open)
        } else {
            open.text += " " + line.trim()
        }
    }
    return blocks
}

function markCommands(escapedText, monoFamily, background) {
    return escapedText.replace(/(^|[\s:])((?:sudo|journalctl|systemctl) [^\n]*)$/,
        (whole, before, command) => before + _span(command, monoFamily, background))
}

function protectionHtml(headline, text, monoFamily, background) {
    return protectionBlocks(headline, text).map((block, i) => {
        const style = block.kind === "item" ? "margin:0 0 3px 14px;"
                                            : "margin:" + (i === 0 ? "0" : "7px") + " 0 3px 0;"
        return "<p style=\"" + style + "\">" + markCommands(escapeHtml(block.text), monoFamily, background) + "</p>"
    }).join("")
}
