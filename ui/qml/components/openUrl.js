.pragma library

// The one gate through which the interface asks the desktop to open an
// address. Only "http" and "https" addresses, and "file" addresses inside
// the folders the caller names (a log folder, the licence folder), pass;
// nothing with a control character does.

function _withoutTrailingSlash(folder) {
    let text = String(folder)
    while (text.length > 1 && text.endsWith("/"))
        text = text.slice(0, -1)
    return text
}

function _insideFolders(url, folders) {
    let path
    try {
        path = decodeURIComponent(url.slice("file://".length))
    } catch (error) {
        return false
    }
    if (!path.startsWith("/") || /[\u0000-\u001f\u007f]/.test(path))
        return false
    const parts = path.split("/")
    if (parts.indexOf("..") >= 0 || parts.indexOf(".") >= 0)
        return false
    for (const folder of (folders || [])) {
        const root = _withoutTrailingSlash(folder)
        if (root.startsWith("/") && (path === root || path.startsWith(root + "/")))
            return true
    }
    return false
}

// Whether the address may be opened; `folders` lists the folders whose
// files and subfolders a "file://" address may name.
function isAllowed(url, folders) {
    const text = url === undefined || url === null ? "" : String(url)
    if (/[\u0000-\u001f\u007f]/.test(text))
        return false
    if (/^https?:\/\/\S/i.test(text))
        return true
    if (/^file:\/\/\S/i.test(text))
        return _insideFolders("file://" + text.slice("file://".length), folders)
    return false
}

// Asks the desktop to open an allowed address; false when it is refused
// here or by the system.
function openExternal(url, folders) {
    if (!isAllowed(url, folders))
        return false
    return Qt.openUrlExternally(url) === true
}
