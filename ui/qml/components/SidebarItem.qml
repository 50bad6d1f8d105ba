import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin

// One entry of a window's side column: a glyph and a label, lit while its
// owner says it is the current one. It only reports activation.
AbstractButton {
    id: item

    property string iconName: ""
    property bool selected: false

    implicitHeight: 36
    implicitWidth: 180
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    checkable: false
    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selected: selected

    Keys.onReturnPressed: event => { event.accepted = true; if (!event.isAutoRepeat) item.clicked() }
    Keys.onEnterPressed: event => { event.accepted = true; if (!event.isAutoRepeat) item.clicked() }

    background: Rectangle {
        radius: Theme.radiusRowHover
        color: item.selected ? Theme.selectedRow : item.hovered ? Theme.hoverRow : "transparent"
        border.width: item.visualFocus ? 2 : 0
        border.color: Theme.accent

        Rectangle {
            objectName: "accentBar"
            visible: item.selected
            x: 0
            anchors.verticalCenter: parent.verticalCenter
            width: 3
            height: 16
            radius: 1.5
            color: Theme.accent
        }
    }

    contentItem: RowLayout {
        spacing: 8
        Icon {
            Layout.leftMargin: 12
            Layout.alignment: Qt.AlignVCenter
            name: item.iconName
            size: 16
            color: item.selected ? Theme.accent : Theme.textSecondary
        }
        Text {
            objectName: "sidebarLabel"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: item.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.pixelSize: Theme.fontBody
            font.weight: item.selected ? Theme.weightMedium : Font.Normal
        }
    }
}
