import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "../logs"

// One check of a connection's checks section: whether it runs, its title and
// what it does, and the choice between the general setting, on and off.
Item {
    id: row

    property var check: ({})
    property string kind: "internal"
    property string override: "inherit"
    property bool general: true
    property bool effective: true
    property var choices: []
    property bool editable: true
    readonly property string checkId: check && check.id !== undefined && check.id !== null ? String(check.id) : ""
    readonly property var _entry: check && check[kind] ? check[kind] : null
    readonly property string title: _entry && _entry.title !== undefined ? String(_entry.title) : ""
    readonly property string description: _entry
        ? qsTr("Сбой — %1. Делает: %2.").arg(String(_entry.failure)).arg(String(check.action)) : ""
    readonly property bool canDisable: !(check && check.canDisable === false)
    readonly property alias combo: comboItem
    readonly property var options: [
        { key: "inherit", title: _choiceTitle("inherit") + " · " + (general ? qsTr("вкл.") : qsTr("выкл.")) },
        { key: "on", title: _choiceTitle("on") },
        { key: "off", title: _choiceTitle("off") }
    ]
    readonly property int comboWidth: {
        // advanceWidth() is a function: reading the font's size and family
        // makes the width follow the picker's font.
        const font = [measure.font.pixelSize, measure.font.family]
        let widest = 0
        for (const o of options)
            widest = Math.max(widest, measure.advanceWidth(o.title))
        return Math.max(190, Math.ceil(widest) + comboItem.leftPadding + comboItem.rightPadding + 9 + 28 + 4)
    }

    signal changed(string value)

    function _choiceTitle(id) {
        for (const c of choices || []) {
            if (c && c.id === id)
                return String(c.title)
        }
        if (id === "inherit")
            return qsTr("Как в общих")
        return id === "on" ? qsTr("Включено") : qsTr("Выключено")
    }

    implicitHeight: content.implicitHeight + 16
    implicitWidth: content.implicitWidth + 28

    FontMetrics {
        id: measure
        font: comboItem.font
    }

    Rectangle {
        visible: row.y > 0.5
        x: 14
        width: row.width - 28
        height: 1
        color: Theme.separator
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 12

        Rectangle {
            objectName: "checkDot"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: row.effective ? Theme.green : Theme.withAlpha(Theme.textSecondary, 0.35)
            Accessible.role: Accessible.StaticText
            Accessible.name: row.effective ? qsTr("Проверка работает") : qsTr("Проверка выключена")
            HoverHandler { id: dotHover }
            ToolTip.visible: dotHover.hovered
            ToolTip.delay: 500
            ToolTip.text: Accessible.name
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            Text {
                objectName: "checkTitle"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: Theme.fontBody
                Accessible.ignored: true
            }
            Text {
                objectName: "checkDescription"
                Layout.fillWidth: true
                text: row.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.pixelSize: Theme.fontCaption
                Accessible.ignored: true
            }
        }
        PickerCombo {
            id: comboItem
            objectName: "checkCombo"
            Layout.alignment: Qt.AlignVCenter
            visible: row.canDisable
            model: row.options
            textRole: "title"
            valueRole: "key"
            value: row.override
            enabled: row.editable
            label: row.title
            implicitWidth: row.comboWidth
            Layout.preferredWidth: row.comboWidth
            Layout.minimumWidth: row.comboWidth
            onPicked: v => row.changed(String(v))
        }
        Text {
            objectName: "checkLocked"
            Layout.alignment: Qt.AlignVCenter
            visible: !row.canDisable
            text: qsTr("выключить нельзя")
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.fontBody
            Accessible.name: row.title + ": " + text
        }
    }
}
