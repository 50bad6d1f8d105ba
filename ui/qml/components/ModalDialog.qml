import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Pelorin
import "keyboardFocus.js" as KeyboardFocus
import "modalStack.js" as ModalStack

// Every modal dialog of the window: centred in the window's overlay, the
// window dimmed behind it, and the keyboard held while it is open. Whatever
// takes the focus away to the page behind (a menu that hands it back to its
// button as it closes, a row that grabs it as the list updates) gives it
// straight back, so Tab, Shift+Tab, Space, Return and the arrows act inside
// the dialog only; a dialog opened over this one (a question, a file window)
// or a list of its own (a menu, a drop-down) keeps it meanwhile. On closing
// the focus goes back where it was before the dialog opened, and shows its
// ring there: the keys go on from that item, however the dialog was opened
// (a click on a button gives it a focus that draws no ring). A dialog may
// hold the window for a popup of the toolkit's own shown over it (its file
// dialog): the keyboard is then held in that popup's item.
Dialog {
    id: modalDialog

    property Item _returnTo: null
    property Item _lastInside: null
    property int _lastReason: Qt.OtherFocusReason
    property bool _keeping: false
    // From the moment it starts to show until it starts to hide.
    property bool _holding: false
    // The popup item that holds the keyboard in this dialog's place (a
    // child of the overlay, shown over this dialog); null: its own.
    property Item keyboardHolder: null

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0

    T.Overlay.modal: Rectangle { color: Theme.overlay }

    function _window() {
        return modalDialog.parent ? modalDialog.parent.Window.window : null
    }
    function _popupItem() {
        if (keyboardHolder)
            return keyboardHolder
        return modalDialog.contentItem ? modalDialog.contentItem.parent : null
    }
    // The popup item (a child of the overlay) that holds the item, or null
    // for an item of the page behind.
    function _holderOf(item) {
        const overlay = T.Overlay.overlay
        for (let node = item; node; node = node.parent) {
            if (node.parent === overlay)
                return node
        }
        return null
    }
    function holdsFocusItem(item) {
        const own = _popupItem()
        return !!own && !!item && _holderOf(item) === own
    }
    function _usable(item) {
        return !!item && item.visible && item.enabled !== false
    }
    function _reasonOf(item) {
        return item && item.focusReason !== undefined ? item.focusReason : Qt.OtherFocusReason
    }
    // Back to the item inside that had the focus last; with none (or gone),
    // to the dialog itself, so that the next Tab goes to its first control.
    // A dialog places its own first focus when it opens.
    function _focusInside() {
        if (_usable(_lastInside) && holdsFocusItem(_lastInside))
            _lastInside.forceActiveFocus(_lastReason)
        else if (_usable(keyboardHolder))
            keyboardHolder.forceActiveFocus(Qt.PopupFocusReason)
        else
            modalDialog.forceActiveFocus(Qt.PopupFocusReason)
    }
    // The focus moved: inside, noted; to the page behind or to a dialog under
    // this one, brought back.
    function _keep() {
        if (_keeping || !_holding || !ModalStack.isTop(modalDialog))
            return
        const w = _window()
        const item = w ? w.activeFocusItem : null
        if (!item)
            return
        const holder = _holderOf(item)
        if (holder !== null && holder === _popupItem()) {
            _lastInside = item
            _lastReason = _reasonOf(item)
            return
        }
        if (holder !== null && !ModalStack.holdsBelow(modalDialog, holder))
            return
        // The page behind asked for the focus: that is where it goes back
        // to, unless the item it had before the dialog opened is still there.
        if (holder === null && item !== w.contentItem && !_usable(_returnTo))
            _returnTo = item
        _keeping = true
        _focusInside()
        _keeping = false
    }

    onKeyboardHolderChanged: {
        _lastInside = null
        _keep()
    }

    onAboutToShow: {
        const w = _window()
        const before = w ? w.activeFocusItem : null
        _lastInside = null
        _returnTo = before && !holdsFocusItem(before) && before !== w.contentItem ? before : null
        ModalStack.push(modalDialog)
        _holding = true
    }
    onOpened: {
        const w = _window()
        if (!w || !holdsFocusItem(w.activeFocusItem))
            _focusInside()
        else
            _keep()
    }
    // Closing lets the focus go: the dialog under this one, if any, holds
    // it from now on.
    onAboutToHide: {
        _holding = false
        ModalStack.remove(modalDialog)
    }
    onClosed: {
        _holding = false
        ModalStack.remove(modalDialog)
        const back = _returnTo
        _returnTo = null
        _lastInside = null
        if (_usable(back))
            KeyboardFocus.showOn(back)
    }
    Component.onDestruction: ModalStack.remove(modalDialog)

    Connections {
        target: modalDialog.visible ? modalDialog._window() : null
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() {
            modalDialog._keep()
        }
    }
}
