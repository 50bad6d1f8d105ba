import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// Makes the shared tool tip (the one every control's attached ToolTip uses)
// show plain text, so that data in a hint is never read as markup.
Item {
    id: tips

    property bool _installed: false
    readonly property bool installed: _installed

    width: 0
    height: 0
    visible: false

    Component.onCompleted: {
        const shared = ToolTip.toolTip
        if (shared && shared.contentItem && shared.contentItem.textFormat !== undefined) {
            shared.contentItem.textFormat = Text.PlainText
            _installed = true
        }
    }
}
