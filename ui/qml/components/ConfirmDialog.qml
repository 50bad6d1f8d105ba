import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "keyboardFocus.js" as KeyboardFocus

// The one modal question box: a title, a text and a row of buttons with
// roles ("accept", "destructive", "cancel", "reject"). Title and text are
// plain text.
ModalDialog {
    id: dialog

    property string text: ""
    property string acceptText: qsTr("OK")
    property string rejectText: qsTr("Отмена")
    property bool destructive: false
    property bool informational: false
    property var buttons: null
    property int dialogWidth: 440
    readonly property var _buttons: {
        if (buttons)
            return buttons
        if (informational)
            return [{ text: qsTr("Понятно"), role: "cancel" }]
        return [{ text: rejectText, role: "cancel" },
                { text: acceptText, role: destructive ? "destructive" : "accept" }]
    }

    signal buttonClicked(string role, int index)

    // Wider than `dialogWidth` where the buttons need it, never wider than
    // the window allows. The buttons' room is measured from their texts, so
    // that the width never waits on the layout it decides.
    readonly property real _buttonsWidth: {
        let sum = 0
        for (const b of _buttons)
            sum += Math.max(72, Math.ceil(buttonMetrics.advanceWidth(String(b.text))) + 34)
        return sum + 8 * Math.max(0, _buttons.length - 1)
    }
    width: Math.max(dialogWidth, _buttonsWidth + 40)

    FontMetrics {
        id: buttonMetrics
        font.pixelSize: Theme.fontBody
    }

    function _kindFor(role, index) {
        if (role === "destructive")
            return "danger"
        if (role === "accept" && index === _buttons.length - 1)
            return "primary"
        return "secondary"
    }
    function _press(role, index) {
        buttonClicked(role, index)
        if (role === "cancel" || role === "reject")
            reject()
        else
            accept()
    }
    function buttonAt(index) {
        for (let i = 0; i < buttonRow.children.length; ++i) {
            const item = buttonRow.children[i]
            if (item.buttonIndex === index)
                return item
        }
        return null
    }

    onOpened: {
        if (_buttons.length === 0)
            return
        const target = buttonAt(destructive ? 0 : _buttons.length - 1)
        if (target)
            KeyboardFocus.showOn(target)
    }


    background: Rectangle {
        radius: Theme.radiusCallout + 2
        color: Theme.card
        border.width: 1
        border.color: Theme.separator
    }

    header: Item {
        implicitHeight: titleText.implicitHeight + 28
        Text {
            id: titleText
            objectName: "dialogTitle"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            anchors.topMargin: 20
            text: dialog.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.fontTitle3
            font.weight: Theme.weightSemibold
            Accessible.role: Accessible.Heading
            Accessible.name: dialog.title
        }
    }

    contentItem: Text {
        objectName: "dialogText"
        text: dialog.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.textSecondary
        font.pixelSize: Theme.fontBody
        leftPadding: 20
        rightPadding: 20
        topPadding: 0
        bottomPadding: 14
        Accessible.role: Accessible.StaticText
        Accessible.name: dialog.text
    }

    footer: Item {
        implicitHeight: 56
        RowLayout {
            id: buttonRow
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 8
            Item { Layout.fillWidth: true }
            Repeater {
                model: dialog._buttons
                AppButton {
                    required property var modelData
                    required property int index
                    readonly property int buttonIndex: index
                    objectName: "dialogButton" + index
                    text: modelData.text
                    kind: dialog._kindFor(modelData.role, index)
                    onClicked: dialog._press(modelData.role, index)
                }
            }
        }
    }
}
