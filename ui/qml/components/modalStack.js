.pragma library

// The window's open modal dialogs, in the order they opened: the last one
// holds the keyboard, the ones under it wait.
var open = []

function push(dialog) {
    remove(dialog)
    open.push(dialog)
}
function remove(dialog) {
    const index = open.indexOf(dialog)
    if (index >= 0)
        open.splice(index, 1)
}
function isTop(dialog) {
    return open.length > 0 && open[open.length - 1] === dialog
}
// Whether the popup item belongs to an open modal dialog under this one.
function holdsBelow(dialog, popupItem) {
    const index = open.indexOf(dialog)
    for (let i = 0; i < index; ++i) {
        const other = open[i]
        if (other && other.contentItem && other.contentItem.parent === popupItem)
            return true
    }
    return false
}
