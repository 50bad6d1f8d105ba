import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin

// One choice of the recovery action: the whole row is a radio-like button.
// It only reports a click; the host's `selected` decides what it shows.
AbstractButton {
    id: row

    property string title: ""
    property string details: ""
    property bool selected: false
    property bool isDefault: false
    property string actionId: ""

    text: title
    implicitHeight: content.implicitHeight + 20
    implicitWidth: content.implicitWidth + 28
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.description: details
    Accessible.checkable: true
    Accessible.checked: selected

    function _activateByKey(event) {
        event.accepted = true
        if (enabled && !event.isAutoRepeat)
            clicked()
    }
    Keys.onReturnPressed: event => _activateByKey(event)
    Keys.onEnterPressed: event => _activateByKey(event)

    background: Rectangle {
        color: row.pressed ? Theme.hoverItem : row.hovered ? Theme.hoverRow : "transparent"
        border.width: row.visualFocus ? 2 : 0
        border.color: Theme.accent
        radius: Theme.radiusCard
        Rectangle {
            visible: row.y > 0.5
            x: 14
            width: row.width - 28
            height: 1
            color: Theme.separator
        }
    }

    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        RowLayout {
            id: content
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.topMargin: 10
            anchors.bottomMargin: 10
            spacing: 10
            opacity: row.enabled ? 1 : 0.5
            Icon {
                objectName: "selectionIcon"
                // On the line of the title.
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                name: row.selected ? "check-circle" : "circle"
                color: row.selected ? Theme.accent : Theme.textSecondary
                size: 17
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    id: titleLine
                    spacing: 6
                    Text {
                        objectName: "recoveryTitle"
                        text: row.text
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: Theme.fontBody
                        font.weight: Theme.weightMedium
                        Accessible.ignored: true
                    }
                    Text {
                        objectName: "defaultMark"
                        visible: row.isDefault
                        text: qsTr("по умолчанию")
                        textFormat: Text.PlainText
                        color: Theme.textTertiary
                        font.pixelSize: Theme.fontCaption
                        Accessible.ignored: true
                    }
                }
                Text {
                    objectName: "recoveryDetails"
                    Layout.fillWidth: true
                    text: row.details
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontCaption
                    Accessible.ignored: true
                }
            }
        }
    }
}
