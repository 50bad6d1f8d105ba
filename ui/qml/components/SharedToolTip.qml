import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// The rules of the shared tool tip, the one every control's attached
// ToolTip uses: it shows plain text, so that data in a hint is never read
// as markup, and its text follows the control it is for. The shared tip is
// made after the window's first frame (no tip shows before it), or at once
// outside a window.
Item {
    id: tips

    property ToolTip _shared: null
    readonly property bool installed: _shared !== null

    width: 0
    height: 0
    visible: false

    function _install() {
        if (installed)
            return
        const shared = ToolTip.toolTip
        if (shared && shared.contentItem && shared.contentItem.textFormat !== undefined) {
            shared.contentItem.textFormat = Text.PlainText
            _shared = shared
        }
    }

    Connections {
        target: tips.Window.window
        enabled: !tips.installed
        function onFrameSwapped() { Qt.callLater(tips._install) }
    }
    Component.onCompleted: {
        if (!Window.window)
            _install()
    }

    // The tip takes its text when a control asks it to show, so a hint that
    // changes during the delay (a switch clicked, a text copied, a password
    // revealed) would show the text the control has just left. While the tip
    // is a control's, shown or about to show, its text is the control's.
    Connections {
        target: tips._shared && tips._shared.parent ? tips._shared.parent.ToolTip : null
        function onTextChanged() {
            const control = tips._shared.parent
            if (control)
                tips._shared.text = control.ToolTip.text
        }
    }
}
