import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin

// A list typed one entry per line, bound to a form path or driven by its
// screen. Tab and Shift+Tab move the focus on; a pasted tab stays text.
ColumnLayout {
    id: field

    property alias text: area.text
    property alias placeholderText: area.placeholderText
    property alias readOnly: area.readOnly
    property alias inputItem: area
    property string title: ""
    property string counter: ""
    property string hint: ""
    property string label: ""
    property var errors: []
    property int minHeight: 84
    property int maxHeight: 0
    readonly property bool hasError: errors !== undefined && errors !== null && errors.length > 0
    property var session: null
    property string path: ""
    property string issueField: ""

    signal edited()

    Layout.fillWidth: true
    spacing: 4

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

    RowLayout {
        Layout.fillWidth: true
        visible: field.title !== "" || field.counter !== ""
        Text {
            Layout.fillWidth: true
            text: field.title
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: Theme.fontBody
            elide: Text.ElideRight
        }
        Text {
            visible: field.counter !== ""
            text: field.counter
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.fontCaption
        }
    }
    Rectangle {
        id: frame
        Layout.fillWidth: true
        Layout.preferredHeight: {
            const wanted = Math.max(field.minHeight, area.implicitHeight + 2)
            return field.maxHeight > 0 ? Math.min(field.maxHeight, wanted) : wanted
        }
        radius: Theme.radiusField
        color: Theme.withAlpha(Theme.field, Theme.dark ? 0.6 : 0.9)
        border.width: area.activeFocus || field.hasError ? 2 : 1
        border.color: field.hasError ? Theme.red : area.activeFocus ? Theme.accent : Theme.fieldBorder
        opacity: field.enabled ? 1 : 0.6

        ScrollView {
            id: scroll
            objectName: "scroll"
            anchors.fill: parent
            anchors.margins: 1
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            TextArea {
                id: area
                objectName: "area"
                textFormat: TextEdit.PlainText
                font.family: Theme.monoFamily
                font.pixelSize: Theme.fontCallout
                color: Theme.text
                placeholderTextColor: Theme.textTertiary
                selectionColor: Theme.selection
                selectedTextColor: Theme.text
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                leftPadding: 7
                rightPadding: 7
                topPadding: 6
                bottomPadding: 6
                background: null
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhMultiLine
                Accessible.role: Accessible.EditableText
                Accessible.name: field.label !== "" ? field.label : field.title
                Accessible.description: field.hint
                Keys.onTabPressed: event => {
                    event.accepted = true
                    const next = area.nextItemInFocusChain(true)
                    if (next)
                        next.forceActiveFocus(Qt.TabFocusReason)
                }
                Keys.onBacktabPressed: event => {
                    event.accepted = true
                    const previous = area.nextItemInFocusChain(false)
                    if (previous)
                        previous.forceActiveFocus(Qt.BacktabFocusReason)
                }
                // The area reports no user edits of its own: a change counts as
                // the user's while it has the focus and differs from the form.
                onTextChanged: {
                    if (!activeFocus)
                        return
                    if (field.session) {
                        if (text === field.session.textValue(field.path))
                            return
                        field.session.setField(field.path, text)
                    }
                    field.edited()
                }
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
