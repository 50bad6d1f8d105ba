import QtQuick
import QtQuick.Controls.Basic
import Pelorin
import "keyScroll.js" as KeyScroll

// A short log shown read-only as one rich-text document: a faint time stamp
// and each line coloured by its words, following the tail while the reader
// is at the bottom. Every piece of the log's own text is escaped.
Rectangle {
    id: view

    property var lines: []
    property bool follow: true
    property string emptyText: qsTr("Записей нет")
    property alias textArea: textItem
    readonly property int count: lines === null || lines === undefined ? 0 : lines.length
    readonly property string html: _build(lines, Theme.accent, Theme.red, Theme.orange, Theme.text, Theme.textTertiary)

    color: Theme.withAlpha(Theme.field, Theme.dark ? 0.6 : 0.9)
    radius: Theme.radiusField
    border.width: flick.activeFocus ? 2 : 1
    border.color: flick.activeFocus ? Theme.accent : Theme.fieldBorder
    clip: true
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Журнал")

    function _escape(s) {
        return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }
    function colorFor(text) {
        const lower = String(text).toLowerCase()
        if (lower.startsWith("пелорин:") || lower.startsWith("pelorin:"))
            return Theme.accent
        if (lower.indexOf("auth_failed") >= 0 || lower.indexOf("error") >= 0 || lower.indexOf("ошибка") >= 0)
            return Theme.red
        if (lower.indexOf("warning") >= 0 || lower.indexOf("предупреждение") >= 0)
            return Theme.orange
        return Theme.text
    }
    function formatTime(sec) {
        if (sec === undefined || sec === null || sec === "")
            return ""
        const d = new Date(Number(sec) * 1000)
        const two = n => (n < 10 ? "0" : "") + n
        return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate()) + " "
            + two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds())
    }
    function _hexName(c) {
        return Qt.color(c).toString()
    }
    function _build(list) {
        if (list === null || list === undefined)
            return ""
        const pieces = []
        for (const line of list) {
            const isText = typeof line === "string"
            const text = isText ? line : (line && line.text !== undefined ? String(line.text) : "")
            const time = isText || !line ? "" : formatTime(line.time)
            let piece = ""
            if (time !== "")
                piece += "<font color=\"" + _hexName(Theme.textTertiary) + "\">" + _escape(time) + "</font> "
            piece += "<font color=\"" + _hexName(colorFor(text)) + "\">"
                + _escape(text).replace(/\n/g, "<br>") + "</font>"
            pieces.push(piece)
        }
        return pieces.join("<br>")
    }

    onHtmlChanged: {
        const atBottom = flick.contentY + flick.height >= flick.contentHeight - 4
        if (follow && atBottom)
            tailTimer.restart()
    }
    Timer {
        id: tailTimer
        interval: 0
        onTriggered: flick.contentY = Math.max(0, flick.contentHeight - flick.height)
    }

    Flickable {
        id: flick
        objectName: "logFlick"
        anchors.fill: parent
        anchors.margins: 1
        contentWidth: width
        contentHeight: textItem.implicitHeight + 20
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        activeFocusOnTab: contentHeight > height + 0.5
        Accessible.role: Accessible.Pane
        Accessible.name: qsTr("Журнал")
        ScrollBar.vertical: ScrollBar {}
        Keys.onPressed: event => { if (KeyScroll.handle(flick, event, 40)) event.accepted = true }

        TextEdit {
            id: textItem
            objectName: "logText"
            x: 12
            y: 10
            width: flick.width - 24
            readOnly: true
            selectByMouse: true
            persistentSelection: true
            activeFocusOnPress: false
            textFormat: TextEdit.RichText
            text: view.html
            wrapMode: TextEdit.WordWrap
            font.family: Theme.monoFamily
            font.pixelSize: Theme.fontSmall
            color: Theme.text
            selectionColor: Theme.selection
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Журнал")
        }
    }

    Text {
        objectName: "logEmpty"
        anchors.centerIn: parent
        visible: view.count === 0
        text: view.emptyText
        textFormat: Text.PlainText
        color: Theme.textTertiary
        font.pixelSize: Theme.fontBody
    }
}
