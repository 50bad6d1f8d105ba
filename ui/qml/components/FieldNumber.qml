import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin

// A whole-number field: ASCII digits only, empty for 0, handed on as a
// number.
ColumnLayout {
    id: field

    property int value: 0
    property int maxDigits: 9
    property alias placeholderText: input.placeholderText
    property string label: ""
    property string hint: ""
    property var errors: []
    property alias inputItem: input
    property int fieldWidth: 0
    readonly property bool hasError: errors !== undefined && errors !== null && errors.length > 0
    property var session: null
    property string path: ""
    property string issueField: ""

    signal edited(int value)

    Layout.fillWidth: true
    Layout.alignment: Qt.AlignLeft | Qt.AlignTop
    spacing: 3

    Binding {
        target: field
        property: "value"
        when: field.session !== null && field.session !== undefined
        value: {
            const v = field.session ? Number(field.session.value(field.path)) : 0
            return isFinite(v) ? Math.trunc(v) : 0
        }
        restoreMode: Binding.RestoreNone
    }
    Binding {
        target: field
        property: "errors"
        when: field.session !== null && field.session !== undefined
        value: field.session ? field.session.issuesFor(field.issueField !== "" ? field.issueField : field.path) : []
        restoreMode: Binding.RestoreNone
    }

    TextField {
        id: input
        objectName: "input"
        Layout.fillWidth: field.fieldWidth <= 0
        Layout.preferredWidth: field.fieldWidth > 0 ? field.fieldWidth : -1
        Layout.alignment: Qt.AlignLeft
        text: field.value === 0 ? "" : String(field.value)
        implicitHeight: Theme.controlHeight
        font.pixelSize: Theme.fontBody
        font.family: Theme.monoFamily
        color: Theme.text
        placeholderTextColor: Theme.textTertiary
        selectionColor: Theme.selection
        selectedTextColor: Theme.text
        selectByMouse: true
        leftPadding: 9
        rightPadding: 9
        topPadding: 0
        bottomPadding: 0
        verticalAlignment: TextInput.AlignVCenter
        inputMethodHints: Qt.ImhDigitsOnly
        validator: RegularExpressionValidator { regularExpression: new RegExp("^[0-9]{0," + field.maxDigits + "}$") }
        opacity: enabled ? 1 : 0.6
        Accessible.role: Accessible.EditableText
        Accessible.name: field.label !== "" ? field.label : field.placeholderText
        Accessible.description: field.hint

        background: Rectangle {
            radius: Theme.radiusField
            color: Theme.field
            border.width: input.activeFocus || field.hasError ? 2 : 1
            border.color: field.hasError ? Theme.red : input.activeFocus ? Theme.accent : Theme.fieldBorder
        }

        onTextEdited: {
            const v = input.text === "" ? 0 : parseInt(input.text, 10)
            if (field.session)
                field.session.setField(field.path, v)
            field.edited(v)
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
