.pragma library

// Keyboard scrolling of any flickable area, shared by the scrolled page and
// the log view.

function maxY(flick) {
    return Math.max(0, flick.contentHeight - flick.height)
}

function scrollTo(flick, y) {
    flick.contentY = Math.max(0, Math.min(y, maxY(flick)))
}

function scrollBy(flick, delta) {
    scrollTo(flick, flick.contentY + delta)
}

function ensureVisible(flick, item, margin) {
    if (!item || !item.visible)
        return
    const spare = margin === undefined ? 12 : margin
    const y = item.mapToItem(flick.contentItem, 0, 0).y
    if (y - spare < flick.contentY)
        scrollTo(flick, y - spare)
    else if (y + item.height + spare > flick.contentY + flick.height)
        scrollTo(flick, y + item.height + spare - flick.height)
}

// Scrolls for the navigation keys and says whether the key was one of them.
function handle(flick, event, step) {
    const line = step > 0 ? step : 40
    const page = Math.max(line, flick.height - line)
    switch (event.key) {
    case Qt.Key_Up: scrollBy(flick, -line); return true
    case Qt.Key_Down: scrollBy(flick, line); return true
    case Qt.Key_PageUp: scrollBy(flick, -page); return true
    case Qt.Key_PageDown: scrollBy(flick, page); return true
    case Qt.Key_Home: scrollTo(flick, 0); return true
    case Qt.Key_End: scrollTo(flick, flick.contentHeight); return true
    case Qt.Key_Space:
        scrollBy(flick, (event.modifiers & Qt.ShiftModifier) ? -page : page)
        return true
    }
    return false
}
