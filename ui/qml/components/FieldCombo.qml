import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin

// A drop-down choice of one value from a fixed list, bound to a form path
// or driven by its screen.
ColumnLayout {
    id: field

    property alias model: box.model
    property alias textRole: box.textRole
    property alias valueRole: box.valueRole
    property alias currentIndex: box.currentIndex
    property alias inputItem: box
    property var value: undefined
    property string label: ""
    property string hint: ""
    property var errors: []
    readonly property bool hasError: errors !== undefined && errors !== null && errors.length > 0
    property var session: null
    property string path: ""
    property string issueField: ""

    signal valueActivated(var value)

    function _select(v) {
        if (v === undefined || v === null)
            return
        if (box.valueRole !== "") {
            box.currentIndex = box.indexOfValue(v)
        } else if (box.textRole === "") {
            box.currentIndex = box.find(String(v), Qt.MatchExactly | Qt.MatchCaseSensitive)
        } else {
            // Without a value role an entry's value is its text.
            let found = -1
            for (let i = 0; i < box.count && found < 0; ++i) {
                if (box.textAt(i) === v)
                    found = i
            }
            box.currentIndex = found
        }
    }

    Layout.fillWidth: true
    spacing: 3
    onValueChanged: _select(value)
    Component.onCompleted: {
        if (value !== undefined)
            _select(value)
    }

    Binding {
        target: field
        property: "value"
        when: field.session !== null && field.session !== undefined
        value: field.session ? field.session.value(field.path) : undefined
        restoreMode: Binding.RestoreNone
    }
    Binding {
        target: field
        property: "errors"
        when: field.session !== null && field.session !== undefined
        value: field.session ? field.session.issuesFor(field.issueField !== "" ? field.issueField : field.path) : []
        restoreMode: Binding.RestoreNone
    }

    ComboBox {
        id: box
        objectName: "box"
        Layout.fillWidth: true
        implicitHeight: Theme.controlHeight
        font.pixelSize: Theme.fontBody
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        opacity: enabled ? 1 : 0.6
        Accessible.role: Accessible.ComboBox
        Accessible.name: field.label !== "" ? field.label : displayText
        Accessible.description: field.hint

        onActivated: index => {
            let chosen
            if (box.valueRole !== "")
                chosen = box.valueAt(index)
            else if (box.textRole !== "")
                chosen = box.textAt(index)
            else
                chosen = box.currentText
            if (field.session)
                field.session.setField(field.path, chosen)
            field.valueActivated(chosen)
        }

        background: Rectangle {
            radius: Theme.radiusField
            color: Theme.field
            border.width: box.visualFocus || box.popup.visible || field.hasError ? 2 : 1
            border.color: field.hasError ? Theme.red : box.visualFocus || box.popup.visible ? Theme.accent : Theme.fieldBorder
        }
        contentItem: Text {
            leftPadding: 9
            rightPadding: 28
            text: box.displayText
            textFormat: Text.PlainText
            font: box.font
            color: Theme.text
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        indicator: Icon {
            name: "chevron-down"
            size: 12
            color: Theme.textSecondary
            x: box.width - 12 - 8
            y: (box.height - height) / 2
        }
        delegate: ItemDelegate {
            id: row
            required property int index
            readonly property string entryText: box.textAt(index)
            width: box.width
            height: 28
            hoverEnabled: true
            highlighted: box.highlightedIndex === index
            Accessible.name: entryText
            contentItem: Text {
                text: row.entryText
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontBody
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: row.highlighted ? Theme.textOnAccent : Theme.text
            }
            background: Rectangle {
                radius: 5
                color: row.highlighted ? Theme.accent : "transparent"
            }
        }
        popup: Popup {
            objectName: "comboPopup"
            y: box.height + 2
            width: box.width
            padding: 4
            height: Math.min(list.contentHeight + 8, 280)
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
                ScrollIndicator.vertical: ScrollIndicator {}
            }
        }
    }
    FieldErrors {
        Layout.fillWidth: true
        messages: field.errors
        alignRight: false
    }
    Text {
        Layout.fillWidth: true
        visible: field.hint !== ""
        text: field.hint
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: Theme.fontCaption
        wrapMode: Text.Wrap
    }
}
