import QtQuick
import QtQuick.Layouts
import Pelorin

// One line of the general check table: the check's title with its scope,
// what a failure means and what the watchdog then does, an optional note,
// and the switch of the check in the general settings. The row only
// reports a toggle; the host's `checked` decides what it shows.
Item {
    id: row

    property var check: ({})
    property bool checked: true
    property string scopeLabel: ""
    property bool editable: true
    readonly property bool _has: check !== null && check !== undefined
    readonly property string checkId: _has && check.id ? String(check.id) : ""
    readonly property string primaryKind: _has && check.internal !== undefined ? "internal" : "exit"
    readonly property var _primary: _has && check[primaryKind] !== undefined && check[primaryKind] !== null
        ? check[primaryKind] : null
    readonly property string title: _primary ? String(_primary.title) : ""
    readonly property string description: _primary
        ? qsTr("Сбой — %1. Делает: %2.").arg(String(_primary.failure)).arg(String(check.action)) : ""
    readonly property bool canDisable: !_has || check.canDisable !== false
    readonly property string note: {
        if (!_has)
            return ""
        if (!canDisable)
            return qsTr("Выключить нельзя: повторять вход с тем же неверным паролем бессмысленно, а сервер может заблокировать учётную запись.")
        if (check.internal && check.exit && String(check.exit.title) !== String(check.internal.title))
            return qsTr("У выхода — «%1»: %2.").arg(String(check.exit.title)).arg(String(check.exit.failure))
        return ""
    }
    readonly property alias toggle: checkSwitch

    signal toggled(bool on)

    implicitHeight: content.implicitHeight + 20
    implicitWidth: content.implicitWidth + 28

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
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                spacing: 6
                Text {
                    objectName: "checkTitle"
                    text: row.title
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: Theme.fontBody
                    Accessible.ignored: true
                }
                ScopeTag {
                    objectName: "scopeTag"
                    visible: row.scopeLabel !== ""
                    text: row.scopeLabel
                }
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
            Text {
                objectName: "checkNote"
                Layout.fillWidth: true
                visible: row.note !== ""
                text: row.note
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textTertiary
                font.pixelSize: Theme.fontCaption
                Accessible.ignored: true
            }
        }
        FieldSwitch {
            id: checkSwitch
            objectName: "checkSwitch"
            Layout.alignment: Qt.AlignVCenter
            label: row.title
            enabled: row.canDisable && row.editable
            checked: row.checked
            onToggled: row.toggled(checked)
            Binding {
                target: checkSwitch
                property: "checked"
                value: row.checked
                restoreMode: Binding.RestoreNone
            }
        }
    }
}
