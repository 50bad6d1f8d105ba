import QtQuick
import QtQuick.Controls.Basic
import Pelorin
import "logFormat.js" as Fmt

// One connection's log as a read-only rich-text document. Each read hands
// over the whole window of newest lines; the line window (C++) compares it
// whole with the lines shown and tells how far it slid, the view cuts the
// lines that left the top by their known lengths and appends the new ones,
// so a growing log is never laid out anew and the reader's selection stays
// where it was. A window whose kept lines changed anywhere is shown anew.
//
// Every log line starts on a line of its own, but the lines share
// paragraphs of up to `linesPerParagraph` lines, separated by line breaks
// (U+2028, one character like the paragraph separator U+2029, so a line's
// length in the document is the same either way). After a cut at the top
// Qt's text layout walks every paragraph below it to move it up, and a
// paragraph costs that walk more than one more line in it; but the
// paragraphs that the cut and the appends touch are laid out anew whole,
// and a line laid out anew costs as much as moving a hundred, so they stay
// short (12 lines cost a slide least). `_tailLines` counts the lines of
// the last paragraph (at most: a cut may take some of them away).
Item {
    id: view

    property bool follow: true
    // Lines per paragraph of the document (see above); read when lines are
    // added, so a change applies from the next one on.
    property int linesPerParagraph: 12
    readonly property int count: _count
    readonly property alias textArea: textItem
    readonly property alias flickable: flick
    readonly property int rebuilds: _rebuilds
    readonly property int fallbacks: _fallbacks

    property var _lens: []
    property int _total: 0
    property int _count: 0
    property bool _updating: false
    property real _pendingShift: 0
    property int _rebuilds: 0
    property int _fallbacks: 0
    property int _tailLines: 0

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Журнал подключения")
    clip: true

    // A script array of line items ({ts, line}).
    function setLines(items) {
        _apply(lineWindow.setItems(items))
    }

    // The lines of an agent reply ({time, text}), as a ReplyList (the link
    // kept the list in C++) or an array; anything else counts as no line.
    function setAgentLines(lines) {
        _apply(lineWindow.setAgentLines(lines === undefined ? null : lines))
    }

    // The key of every line shown (lineKey), in document order.
    function lineKeys() {
        return lineWindow.keys()
    }

    // Applies a change of the line window: shift lines left the top and the
    // added ones are new at the end; shift -1 shows the added lines alone.
    function _apply(change) {
        const fresh = change.added
        if (change.shift < 0) {
            if (fresh.length > 0 || _count > 0 || textItem.length !== 0)
                _reset(fresh)
            return
        }
        const shift = change.shift
        const added = fresh.length
        if (shift === 0 && added === 0)
            return
        let removed = 0
        let removedHeight = 0
        const parts = []
        const addedLens = []
        _updating = true
        try {
            if (shift > 0) {
                for (let i = 0; i < shift; ++i)
                    removed += _lens[i] + 1
                removedHeight = logDocument.heightAbove(Math.min(removed, textItem.length))
                logDocument.removeFirst(removed)
            }
            if (added > 0) {
                // The new lines first fill the last paragraph, then go into
                // new ones; one insertion and one append at most, as every
                // edit lays out and notifies anew.
                const colors = _colors()
                const perParagraph = Math.max(1, linesPerParagraph)
                let room = Math.max(0, perParagraph - _tailLines)
                const tailRuns = []
                let paragraph = null
                for (const it of fresh) {
                    const runs = Fmt.lineRuns(it.ts, it.line, colors)
                    addedLens.push(runs.length)
                    if (room > 0 && paragraph === null) {
                        tailRuns.push(runs.html)
                        --room
                        continue
                    }
                    if (paragraph === null || paragraph.length >= perParagraph) {
                        paragraph = []
                        parts.push(paragraph)
                    }
                    paragraph.push(runs.html)
                }
                logDocument.append(tailRuns.length > 0 ? Fmt.lineBreaksHtml(tailRuns) : "",
                                   parts.map(Fmt.paragraphHtml).join(""))
                _tailLines = parts.length > 0 ? paragraph.length : _tailLines + tailRuns.length
            }
        } finally {
            _updating = false
        }
        // The length list is edited in place: a slice followed by pushes
        // would allocate and copy the 10,000-entry list on every poll, and so
        // would splice, which moves every later entry one by one. An array's
        // shift only moves its start.
        const lens = _lens
        let total = _total - (removed - shift)
        for (let i = 0; i < shift; ++i)
            lens.shift()
        for (let i = 0; i < added; ++i) {
            lens.push(addedLens[i])
            total += addedLens[i]
        }
        _total = total
        _count = change.count
        if (textItem.length !== _expectedLength()) {
            _fallbacks += 1
            _reset(lineWindow.items())
            return
        }
        _afterChange(removedHeight)
    }

    function clear() {
        if (_count > 0 || textItem.length !== 0) {
            lineWindow.clear()
            _reset([])
        }
    }

    function plainText() {
        return textItem.getText(0, textItem.length).replace(/[\u2028\u2029]/g, "\n")
    }

    function scrollToEnd() {
        flick.contentY = Math.max(0, flick.contentHeight - flick.height)
    }

    function _expectedLength() {
        return _count === 0 ? 0 : _total + _count - 1
    }

    function _colors() {
        return { tertiary: String(Theme.textTertiary), accent: String(Theme.accent), red: String(Theme.red),
                 orange: String(Theme.orange), text: String(Theme.text) }
    }

    // Shows the given line items, which the line window holds, anew.
    function _reset(items) {
        const colors = _colors()
        const perParagraph = Math.max(1, linesPerParagraph)
        const parts = []
        const lens = []
        let total = 0
        let paragraph = []
        for (const it of items) {
            const runs = Fmt.lineRuns(it.ts, it.line, colors)
            if (paragraph.length >= perParagraph) {
                parts.push(Fmt.paragraphHtml(paragraph))
                paragraph = []
            }
            paragraph.push(runs.html)
            lens.push(runs.length)
            total += runs.length
        }
        if (paragraph.length > 0)
            parts.push(Fmt.paragraphHtml(paragraph))
        _tailLines = paragraph.length
        _updating = true
        try {
            textItem.text = parts.join("")
        } finally {
            _updating = false
        }
        _lens = lens
        _total = total
        _count = items.length
        _rebuilds += 1
        _afterChange(0)
    }

    function _afterChange(removedHeight) {
        if (follow) {
            _pendingShift = 0
            scrollTimer.restart()
        } else if (removedHeight > 0) {
            _pendingShift += removedHeight
            scrollTimer.restart()
        }
    }

    onFollowChanged: {
        if (follow) {
            _pendingShift = 0
            scrollTimer.restart()
        }
    }

    Connections {
        target: Theme
        function onDarkChanged() {
            if (view._count > 0)
                view._reset(lineWindow.items())
        }
    }

    LogLineWindow {
        id: lineWindow
    }

    LogDocument {
        id: logDocument
        document: textItem.textDocument
    }

    Timer {
        id: scrollTimer
        interval: 0
        onTriggered: {
            if (view.follow) {
                view.scrollToEnd()
            } else if (view._pendingShift > 0) {
                flick.contentY = Math.max(0, flick.contentY - view._pendingShift)
                view._pendingShift = 0
            }
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: textItem.implicitHeight + 20
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        clip: true
        ScrollBar.vertical: ScrollBar { objectName: "logScrollBar" }

        function ensureVisible(r) {
            if (contentY >= r.y)
                contentY = r.y
            else if (contentY + height <= r.y + r.height)
                contentY = r.y + r.height - height
        }

        TextEdit {
            id: textItem
            objectName: "logText"
            x: 12
            y: 10
            width: flick.width - 24
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            persistentSelection: true
            activeFocusOnTab: true
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            font.family: Theme.monoFamily
            font.pixelSize: Theme.fontSmall
            color: Theme.text
            selectionColor: Theme.selection
            selectedTextColor: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Журнал подключения")
            Accessible.readOnly: true
            onCursorRectangleChanged: {
                if (activeFocus && !view._updating)
                    flick.ensureVisible(cursorRectangle)
            }
        }
    }
}
