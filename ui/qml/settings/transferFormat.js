.pragma library

// Names, paths and error texts of the settings transfer screens. Pure
// functions: a flow may still call them after its screen is gone.

function has(v) {
    return v !== undefined && v !== null
}

function _text(v) {
    return has(v) ? String(v) : ""
}

function pad2(n) {
    return (n < 10 ? "0" : "") + String(n)
}

function exportFileName(date) {
    const d = has(date) && date !== "" ? new Date(date) : new Date()
    const day = d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate())
    return qsTranslate("transferFormat", "Пелорин %1.pelorin.json").arg(day)
}

function isDrivePath(path) {
    return /^[A-Za-z]:[\/\\]/.test(_text(path))
}

function isAbsolutePath(path) {
    const text = _text(path)
    return text.startsWith("/") || isDrivePath(text)
}

function normalizedPath(path) {
    const text = _text(path)
    return isDrivePath(text) ? text.replace(/\\/g, "/") : text
}

function localPath(url) {
    const text = _text(url)
    if (!text.startsWith("file://"))
        return isAbsolutePath(text) ? normalizedPath(text) : ""
    let rest = text.slice(7)
    if (!rest.startsWith("/"))
        return ""
    try {
        rest = decodeURIComponent(rest)
    } catch (error) {
        // A malformed escape: the path stays as it came.
    }
    if (/^\/[A-Za-z]:\//.test(rest))
        rest = rest.slice(1)
    return rest
}

function baseName(path) {
    const text = normalizedPath(path)
    return text.slice(text.lastIndexOf("/") + 1)
}

function dirName(path) {
    const text = normalizedPath(path)
    const slash = text.lastIndexOf("/")
    if (slash <= 0)
        return "/"
    const folder = text.slice(0, slash)
    return /^[A-Za-z]:$/.test(folder) ? folder + "/" : folder
}

function withDefaultSuffix(path, suffix) {
    const text = _text(path)
    const extension = _text(suffix)
    if (text === "" || extension === "")
        return text
    const name = baseName(text)
    if (name === "" || name.indexOf(".", 1) > 0)
        return text
    return text + "." + extension
}

function fileUrl(path) {
    const text = normalizedPath(path)
    const prefix = isDrivePath(text) ? "file:///" : "file://"
    return prefix + encodeURI(text).replace(/#/g, "%23").replace(/\?/g, "%3F")
}

function exportWritePrefix() {
    return qsTranslate("transferFormat", "Файл не записан: ")
}

function importReadPrefix() {
    return qsTranslate("transferFormat", "Файл не прочитан: ")
}

function importKept() {
    return qsTranslate("transferFormat", "Текущие настройки не изменились.")
}

function exportError(message) {
    const text = _text(message)
    const prefix = exportWritePrefix()
    if (text.startsWith(prefix))
        return { title: qsTranslate("transferFormat", "Файл не записан"), text: text.slice(prefix.length) }
    return { title: qsTranslate("transferFormat", "Экспорт не выполнен"), text: text }
}

function importOpenError(message) {
    const text = _text(message)
    if (text.replace(/\s+$/, "").endsWith(importKept()))
        return { title: qsTranslate("transferFormat", "Файл не принят"), text: text }
    const prefix = importReadPrefix()
    if (text.startsWith(prefix))
        return { title: qsTranslate("transferFormat", "Файл не прочитан"), text: text.slice(prefix.length) }
    return { title: qsTranslate("transferFormat", "Файл не прочитан"), text: text }
}

function fortiProblemsTitle(createdCount) {
    return createdCount > 0 ? qsTranslate("transferFormat", "Часть файлов не принята")
                            : qsTranslate("transferFormat", "Файлы не приняты")
}
