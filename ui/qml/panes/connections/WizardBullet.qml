import QtQuick
import QtQuick.Layouts
import Pelorin

// One line of a wizard list: a small accent icon and its text.
RowLayout {
    id: bullet

    property string iconName: "check-circle"
    property string text: ""

    Layout.fillWidth: true
    spacing: 8

    Icon {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        name: bullet.iconName
        size: 14
        color: Theme.accent
    }
    WizardStepText {
        text: bullet.text
        color: Theme.text
    }
}
