import QtQuick

// A part of a screen that is made the first time it is shown and then kept,
// hidden again while `shown` is false: what the first frame does not show
// costs the start nothing. The part comes from `source` (then its file is
// not even read before) or from `sourceComponent`; `item` is null until it
// is first shown. The part fills the slot, which takes the part's size.
Loader {
    id: slot

    property bool shown: false

    active: false
    visible: shown

    function _reveal() {
        if (shown)
            active = true
    }
    onShownChanged: _reveal()
    Component.onCompleted: _reveal()
}
