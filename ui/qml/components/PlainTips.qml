import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// Makes the shared tool tip (the one every control's attached ToolTip uses)
// show plain text, so that data in a hint is never read as markup. The
// shared tip is made after the window's first frame (no tip shows before
// it), or at once outside a window.
Item {
    id: tips

    property bool _installed: false
    readonly property bool installed: _installed

    width: 0
    height: 0
    visible: false

    function _install() {
        if (_installed)
            return
        const shared = ToolTip.toolTip
        if (shared && shared.contentItem && shared.contentItem.textFormat !== undefined) {
            shared.contentItem.textFormat = Text.PlainText
            _installed = true
        }
    }

    Connections {
        target: tips.Window.window
        enabled: !tips._installed
        function onFrameSwapped() { Qt.callLater(tips._install) }
    }
    Component.onCompleted: {
        if (!Window.window)
            _install()
    }
}
