import QtQuick
import QtQuick.Controls.Basic
import Pelorin
import "logFormat.js" as Fmt
import "logSettings.js" as LogSettings

// The watchdog log as a table, newest first: time, connection, check,
// result and what was done. Its column borders can be dragged; the widths
// the user set are kept in the settings.
Item {
    id: table

    property alias model: recordList.model
    readonly property alias list: recordList
    property var userWidths: ({})
    property string settingsKey: "logs/watchdog/columnWidths"
    property real nowMs: Date.now()
    property bool wideTime: false
    readonly property int sideMargin: 16
    readonly property int rowHeight: 28
    readonly property int cellGap: 12
    readonly property int gripWidth: 10
    readonly property real timeNeed: Math.ceil(timeMeasure.advanceWidth) + cellGap + 2
    readonly property real timeMin: Math.max(70, Math.min(150, timeNeed))
    readonly property var columnDefs: [
        { id: "time", title: qsTr("Время"), ideal: Math.max(timeMin, wideTime ? 140 : 90), min: timeMin, max: 150 },
        { id: "subject", title: qsTr("Подключение"), ideal: 120, min: 80, max: 220 },
        { id: "check", title: qsTr("Проверка"), ideal: 180, min: 120, max: 260 },
        { id: "result", title: qsTr("Результат"), ideal: 280, min: 160, max: null },
        { id: "action", title: qsTr("Что сделано"), ideal: 170, min: 100, max: 260 }
    ]
    readonly property var widths: Fmt.columnWidths(Math.max(0, width - 2 * sideMargin), columnDefs, userWidths)

    property var _dragStart: null
    property bool _dragMoved: false

    Accessible.role: Accessible.Table
    Accessible.name: qsTr("Журнал регламентного задания")

    function columnX(i) {
        let x = sideMargin
        for (let k = 0; k < i; ++k)
            x += widths[k]
        return x
    }
    function beginResize() {
        _dragStart = widths.slice()
        _dragMoved = false
    }
    function resizeBy(i, dx) {
        if (_dragStart === null)
            return
        const next = Fmt.dragColumn(_dragStart, columnDefs, i, dx)
        if (!_dragMoved && next.every((w, k) => Math.abs(w - _dragStart[k]) < 1e-6))
            return
        userWidths = Fmt.widthsMap(next)
        _dragMoved = true
    }
    function endResize() {
        if (_dragStart !== null && _dragMoved)
            saveWidths()
        _dragStart = null
        _dragMoved = false
    }
    function saveWidths() {
        if (settingsKey === "")
            return
        LogSettings.setValue(settingsKey, JSON.stringify(widths.map(w => Math.floor(w * 10 + 0.5) / 10)))
    }
    function scrollBy(step) {
        const bottom = Math.max(0, recordList.contentHeight - recordList.height)
        recordList.contentY = Math.max(0, Math.min(bottom, recordList.contentY + step))
    }
    // The tooltip of a row: what its cut cells hide, and the whole result.
    function tipText(subjectCut, subjectText, checkCut, checkText, result, actionCut, action) {
        const lines = []
        if (subjectCut)
            lines.push(subjectText)
        if (checkCut)
            lines.push(checkText)
        if (result !== "")
            lines.push(result)
        if (actionCut)
            lines.push(qsTr("Что сделано: %1").arg(action))
        return lines.join("\n")
    }

    Component.onCompleted: {
        if (settingsKey !== "")
            userWidths = Fmt.parseWidths(LogSettings.value(settingsKey, ""), columnDefs.length)
    }

    TextMetrics {
        id: timeMeasure
        font.pixelSize: Theme.fontBody
        text: table.wideTime ? "0000-00-00 00:00:00" : "00:00:00"
    }

    Timer {
        interval: 60000
        repeat: true
        running: table.visible
        onTriggered: table.nowMs = Date.now()
    }

    Rectangle {
        id: header
        objectName: "tableHeader"
        z: 1
        width: table.width
        height: 28
        color: Theme.window
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.separator
        }
        Repeater {
            model: table.columnDefs.length
            Item {
                id: headerCell
                required property int index
                readonly property var def: table.columnDefs[index]
                x: table.columnX(index)
                width: table.widths[index]
                height: header.height
                Text {
                    objectName: "headerTitle_" + headerCell.def.id
                    width: Math.max(0, parent.width - table.cellGap)
                    anchors.verticalCenter: parent.verticalCenter
                    text: headerCell.def.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontCallout
                    font.weight: Theme.weightSemibold
                    Accessible.role: Accessible.ColumnHeader
                    Accessible.name: text
                }
                Rectangle {
                    visible: headerCell.index < table.columnDefs.length - 1
                    x: parent.width - 1
                    anchors.verticalCenter: parent.verticalCenter
                    width: 1
                    height: 14
                    color: Theme.separator
                }
                MouseArea {
                    objectName: "headerGrip_" + headerCell.def.id
                    visible: headerCell.index < table.columnDefs.length - 1
                    x: parent.width - width / 2
                    width: table.gripWidth
                    height: parent.height
                    cursorShape: Qt.SizeHorCursor
                    preventStealing: true
                    property real pressX: 0
                    onPressed: mouse => {
                        table.beginResize()
                        pressX = mapToItem(table, mouse.x, 0).x
                    }
                    onPositionChanged: mouse => table.resizeBy(headerCell.index, mapToItem(table, mouse.x, 0).x - pressX)
                    onReleased: table.endResize()
                    onCanceled: table.endResize()
                }
            }
        }
    }

    ListView {
        id: recordList
        objectName: "recordList"
        anchors.fill: parent
        anchors.topMargin: header.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        cacheBuffer: 400
        activeFocusOnTab: true
        keyNavigationEnabled: false
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Записи журнала")
        ScrollBar.vertical: ScrollBar { objectName: "recordScrollBar" }

        Keys.onPressed: event => {
            switch (event.key) {
            case Qt.Key_Up: table.scrollBy(-table.rowHeight); break
            case Qt.Key_Down: table.scrollBy(table.rowHeight); break
            case Qt.Key_PageUp: table.scrollBy(-recordList.height); break
            case Qt.Key_PageDown: table.scrollBy(recordList.height); break
            case Qt.Key_Home: recordList.contentY = 0; break
            case Qt.Key_End: table.scrollBy(recordList.contentHeight); break
            default: return
            }
            event.accepted = true
        }

        delegate: Rectangle {
            id: row
            required property int index
            required property real ts
            required property bool ok
            required property string name
            required property string check
            required property string result
            required property string action
            readonly property string timeText: Fmt.recordTime(ts, table.nowMs)
            readonly property string subjectText: name !== "" ? name : "—"
            readonly property string tip: table.tipText(subjectCell.truncated, subjectText, checkCell.truncated,
                                                        check, result, actionCell.truncated, action)
            width: recordList.width
            height: table.rowHeight
            color: index % 2 === 1 ? Theme.withAlpha(Theme.text, 0.035) : "transparent"
            Accessible.role: Accessible.Row
            Accessible.name: Fmt.fill(qsTr("%1, %2, %3, %4, %5"), [timeText, subjectText, check, result, action])

            HoverHandler { id: rowHover }
            ToolTip.visible: rowHover.hovered && tip !== ""
            ToolTip.delay: 700
            ToolTip.text: tip

            Text {
                objectName: "cellTime"
                x: table.columnX(0)
                width: Math.max(0, table.widths[0] - table.cellGap)
                anchors.verticalCenter: parent.verticalCenter
                text: row.timeText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.fontBody
                color: Theme.textSecondary
            }
            Text {
                id: subjectCell
                objectName: "cellSubject"
                x: table.columnX(1)
                width: Math.max(0, table.widths[1] - table.cellGap)
                anchors.verticalCenter: parent.verticalCenter
                text: row.subjectText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.fontBody
                color: Theme.text
            }
            Icon {
                objectName: "cellCheckIcon"
                x: table.columnX(2)
                anchors.verticalCenter: parent.verticalCenter
                size: 14
                name: row.ok ? "check-circle" : "exclamation-triangle"
                color: row.ok ? Theme.green : Theme.orange
            }
            Text {
                id: checkCell
                objectName: "cellCheck"
                x: table.columnX(2) + 20
                width: Math.max(0, table.widths[2] - table.cellGap - 20)
                anchors.verticalCenter: parent.verticalCenter
                text: row.check
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.fontBody
                color: Theme.text
            }
            Text {
                objectName: "cellResult"
                x: table.columnX(3)
                width: Math.max(0, table.widths[3] - table.cellGap)
                anchors.verticalCenter: parent.verticalCenter
                text: row.result
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.fontBody
                color: row.ok ? Theme.text : Theme.red
            }
            Text {
                id: actionCell
                objectName: "cellAction"
                x: table.columnX(4)
                width: Math.max(0, table.widths[4] - table.cellGap)
                anchors.verticalCenter: parent.verticalCenter
                text: row.action
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.fontBody
                color: row.action === "ничего" || row.action === "nothing" ? Theme.textSecondary : Theme.text
            }
        }
    }

    Rectangle {
        objectName: "listFocusRing"
        anchors.fill: recordList
        color: "transparent"
        radius: 2
        border.width: recordList.activeFocus ? 2 : 0
        border.color: Theme.accent
        Accessible.ignored: true
    }
}
