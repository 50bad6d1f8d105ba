import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "exitFormat.js" as Fmt

// The exit's country: the catalogue's countries with flag, name and code,
// plus the current code as an item of its own when the catalogue does not
// list it. Writes the chosen code into the form or reports it by a signal.
ColumnLayout {
    id: picker

    property var countries: []
    property string code: ""
    property string label: qsTr("Страна")
    property var errors: []
    property int maxFieldWidth: 320
    readonly property bool hasError: errors !== undefined && errors !== null && errors.length > 0
    readonly property string current: Fmt.normCode(code)
    readonly property alias inputItem: box
    readonly property var entries: {
        const list = [{ code: "", name: qsTr("Не указана"), flag: "", custom: false }]
        const listed = (countries || []).map(c => Fmt.normCode(c ? c.code : ""))
        if (current !== "" && listed.indexOf(current) < 0)
            list.push({ code: current, name: current, flag: Fmt.flagFor(current), custom: true })
        for (const c of (countries || [])) {
            const code = Fmt.normCode(c ? c.code : "")
            list.push({ code: code, name: c && c.name !== undefined && c.name !== null ? String(c.name) : "",
                        flag: Fmt.flagFor(code), custom: false })
        }
        return list
    }
    readonly property var currentEntry: {
        const i = box.currentIndex < 0 ? 0 : box.currentIndex
        return i < entries.length ? entries[i] : { code: "", name: "", flag: "", custom: false }
    }
    property var session: null
    property string path: ""
    property string issueField: ""

    signal codeActivated(string code)

    function _indexFor(code) {
        for (let i = 0; i < entries.length; ++i) {
            if (entries[i].code === code)
                return i
        }
        return 0
    }
    function _sync() {
        const i = _indexFor(current)
        if (box.currentIndex !== i)
            box.currentIndex = i
    }
    function _choose(index) {
        const chosen = index >= 0 && index < entries.length ? entries[index].code : ""
        if (session)
            session.setField(path, chosen)
        codeActivated(chosen)
    }

    spacing: 3
    Layout.fillWidth: true
    Layout.maximumWidth: maxFieldWidth
    Layout.alignment: Qt.AlignLeft | Qt.AlignTop

    Binding {
        target: picker
        property: "code"
        when: picker.session !== null && picker.session !== undefined
        value: picker.session ? picker.session.textValue(picker.path) : ""
        restoreMode: Binding.RestoreNone
    }
    Binding {
        target: picker
        property: "errors"
        when: picker.session !== null && picker.session !== undefined
        value: picker.session ? picker.session.issuesFor(picker.issueField !== "" ? picker.issueField : picker.path) : []
        restoreMode: Binding.RestoreNone
    }
    Timer {
        id: syncTimer
        interval: 0
        onTriggered: picker._sync()
    }
    onEntriesChanged: syncTimer.restart()
    onCurrentChanged: syncTimer.restart()
    Component.onCompleted: _sync()

    ComboBox {
        id: box
        objectName: "countryBox"
        Layout.fillWidth: true
        implicitHeight: Theme.controlHeight
        font.pixelSize: Theme.fontBody
        model: picker.entries
        textRole: "name"
        valueRole: "code"
        hoverEnabled: true
        opacity: enabled ? 1 : 0.6
        Accessible.role: Accessible.ComboBox
        Accessible.name: picker.label + ": " + picker.currentEntry.name
                         + (picker.currentEntry.code !== "" ? " (" + picker.currentEntry.code + ")" : "")
        onActivated: index => picker._choose(index)

        background: Rectangle {
            radius: Theme.radiusField
            color: Theme.field
            border.width: box.visualFocus || box.popup.visible || picker.hasError ? 2 : 1
            border.color: picker.hasError ? Theme.red : (box.visualFocus || box.popup.visible) ? Theme.accent : Theme.fieldBorder
        }
        contentItem: RowLayout {
            spacing: 8
            Item { implicitWidth: 1 }
            Text {
                objectName: "countryFlag"
                visible: picker.currentEntry.flag !== "" && Theme.emojiFamily !== ""
                text: picker.currentEntry.flag
                font.family: Theme.emojiFamily
                font.pixelSize: Theme.fontBody
                textFormat: Text.PlainText
                Accessible.ignored: true
            }
            Text {
                objectName: "countryName"
                Layout.fillWidth: true
                text: picker.currentEntry.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: Theme.fontBody
                color: picker.currentEntry.code === "" ? Theme.textSecondary : Theme.text
                Accessible.ignored: true
            }
            Text {
                visible: picker.currentEntry.code !== "" && !picker.currentEntry.custom
                text: picker.currentEntry.code
                textFormat: Text.PlainText
                font.family: Theme.monoFamily
                font.pixelSize: Theme.fontSmall
                color: Theme.textSecondary
                Accessible.ignored: true
            }
            Item { implicitWidth: 18 }
        }
        indicator: Icon {
            x: box.width - width - 8
            y: (box.height - height) / 2
            name: "chevron-down"
            size: 12
            color: Theme.textSecondary
        }
        delegate: ItemDelegate {
            required property var modelData
            required property int index
            width: box.width - 8
            height: 28
            highlighted: box.highlightedIndex === index
            Accessible.name: modelData.name + (modelData.code !== "" && !modelData.custom ? " (" + modelData.code + ")" : "")
            background: Rectangle {
                radius: 5
                color: parent.highlighted ? Theme.accent : "transparent"
                Rectangle {
                    visible: index === 0 && picker.entries.length > 1 && !parent.parent.highlighted
                    x: 6
                    width: parent.width - 12
                    height: 1
                    y: parent.height - 1
                    color: Theme.separator
                }
            }
            contentItem: RowLayout {
                spacing: 8
                Text {
                    visible: modelData.flag !== "" && Theme.emojiFamily !== ""
                    text: modelData.flag
                    font.family: Theme.emojiFamily
                    font.pixelSize: Theme.fontBody
                    textFormat: Text.PlainText
                }
                Text {
                    Layout.fillWidth: true
                    text: modelData.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.fontBody
                    color: highlighted ? Theme.textOnAccent : modelData.code === "" ? Theme.textSecondary : Theme.text
                }
                Text {
                    visible: modelData.code !== "" && !modelData.custom
                    text: modelData.code
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pixelSize: Theme.fontSmall
                    color: highlighted ? Theme.textOnAccent : Theme.textTertiary
                }
            }
        }
        popup: Popup {
            objectName: "countryPopup"
            y: box.height + 2
            width: box.width
            padding: 4
            height: Math.min(300, list.contentHeight + 8)
            background: Rectangle {
                radius: Theme.radiusField
                color: Theme.card
                border.width: 1
                border.color: Theme.fieldBorder
            }
            contentItem: ListView {
                id: list
                clip: true
                implicitHeight: contentHeight
                model: box.popup.visible ? box.delegateModel : null
                currentIndex: box.highlightedIndex
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            }
        }
    }
    FieldErrors {
        Layout.fillWidth: true
        visible: picker.hasError
        messages: picker.errors
        alignRight: false
    }
}
