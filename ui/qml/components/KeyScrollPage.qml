import QtQuick
import QtQuick.Controls.Basic
import Pelorin
import "keyScroll.js" as KeyScroll

// A vertically scrolling page of sections that can be worked from the
// keyboard: it is a Tab stop while it has something to scroll, shows a ring
// along its edge then, scrolls with the navigation keys and brings a focused
// element inside it into view. Space scrolls only when the page itself has
// the focus: a focused button inside, or one forwarding its keys, keeps
// Space for pressing.
Flickable {
    id: page

    default property alias sections: column.data
    property alias column: column
    property string label: ""
    property int padding: Theme.pagePadding
    property real lineStep: 40
    property bool tabStop: true
    property bool anyFocus: false
    readonly property bool scrollable: contentHeight > height + 0.5

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 2 * padding
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds
    activeFocusOnTab: tabStop && scrollable
    Accessible.role: Accessible.Pane
    Accessible.name: label

    ScrollBar.vertical: ScrollBar { objectName: "pageScrollBar" }

    function handleKey(event) {
        if (!scrollable)
            return false
        const paging = event.key === Qt.Key_PageUp || event.key === Qt.Key_PageDown
        if (!paging && !page.activeFocus && !anyFocus)
            return false
        if (event.key === Qt.Key_Space && !page.activeFocus)
            return false
        return KeyScroll.handle(page, event, lineStep)
    }
    function scrollBy(delta) { KeyScroll.scrollBy(page, delta) }
    function scrollTo(y) { KeyScroll.scrollTo(page, y) }
    function ensureVisible(item) { KeyScroll.ensureVisible(page, item, 12) }

    Keys.onPressed: event => { if (handleKey(event)) event.accepted = true }

    Column {
        id: column
        x: page.padding
        y: page.padding
        width: page.width - 2 * page.padding
        spacing: Theme.pagePadding
    }

    Rectangle {
        objectName: "pageFocusRing"
        y: page.contentY
        width: page.width
        height: page.height
        z: 1000
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
        visible: page.activeFocus && page.scrollable
        Accessible.ignored: true
    }

    function _isInside(item) {
        for (let node = item; node; node = node.parent) {
            if (node === column)
                return true
        }
        return false
    }
    property Connections _focusWatch: Connections {
        target: page.Window.window
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() {
            const item = page.Window.window ? page.Window.window.activeFocusItem : null
            if (item && page._isInside(item))
                page.ensureVisible(item)
        }
    }
    Component.onDestruction: _focusWatch.target = null
}
