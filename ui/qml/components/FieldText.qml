import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin

// A single-line text field, bound to a form path or driven by its screen.
ColumnLayout {
    id: field

    property alias text: input.text
    property alias placeholderText: input.placeholderText
    property alias readOnly: input.readOnly
    property alias echoMode: input.echoMode
    property alias inputItem: input
    property alias validator: input.validator
    property alias maximumLength: input.maximumLength
    property string label: ""
    property string hint: ""
    property var errors: []
    property bool mono: false
    property int horizontalAlignment: TextInput.AlignLeft
    readonly property bool hasError: errors !== undefined && errors !== null && errors.length > 0
    property alias rightPadding: input.rightPadding
    default property alias overlay: input.data
    property var session: null
    property string path: ""
    property string issueField: ""
    property int inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    // A field holding a secret (a key or password shown in clear) copies and
    // cuts only through the clipboard's secret path, never as plain text, and
    // what is selected in it stays out of the X11 primary selection.
    property bool secretCopy: false

    onSecretCopyChanged: if (secretCopy) Clipboard.keepOutOfSelection(input)
    Component.onCompleted: if (secretCopy) Clipboard.keepOutOfSelection(input)

    signal edited()
    signal accepted()

    Layout.fillWidth: true
    spacing: 3

    Binding {
        target: field
        property: "text"
        when: field.session !== null && field.session !== undefined
        value: field.session ? field.session.textValue(field.path) : ""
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
        Layout.fillWidth: true
        implicitHeight: Theme.controlHeight
        font.pixelSize: Theme.fontBody
        font.family: field.mono ? Theme.monoFamily : Theme.fontFamily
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
        horizontalAlignment: field.horizontalAlignment
        inputMethodHints: field.inputMethodHints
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
            if (field.session)
                field.session.setField(field.path, input.text)
            field.edited()
        }
        onAccepted: field.accepted()
        Keys.onShortcutOverride: event => {
            if (field.secretCopy && (event.matches(StandardKey.Copy) || event.matches(StandardKey.Cut)))
                event.accepted = true
        }
        Keys.onPressed: event => {
            if (!field.secretCopy)
                return
            const cut = event.matches(StandardKey.Cut)
            if (!cut && !event.matches(StandardKey.Copy))
                return
            event.accepted = true
            if (input.echoMode !== TextInput.Normal || input.selectedText === "")
                return
            Clipboard.setSecretText(input.selectedText)
            if (cut && !input.readOnly) {
                const start = input.selectionStart
                input.remove(input.selectionStart, input.selectionEnd)
                input.cursorPosition = start
                if (field.session)
                    field.session.setField(field.path, input.text)
                field.edited()
            }
        }
        onTextChanged: {
            if (!activeFocus)
                cursorPosition = 0
        }
        onActiveFocusChanged: {
            if (activeFocus && focusReason !== Qt.MouseFocusReason)
                cursorPosition = text.length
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
