.pragma library

// Moves the keyboard focus to an item as a Tab press would, so that it shows
// its focus ring. A popup that opens again hands the focus back to the item
// that had it last time, with a reason that shows no ring, and moving the
// focus onto an item that already has it does not change that reason: it is
// set here too.
function showOn(item) {
    item.forceActiveFocus(Qt.TabFocusReason)
    if (item.focusReason !== undefined && item.focusReason !== Qt.TabFocusReason)
        item.focusReason = Qt.TabFocusReason
}
