import QtQuick
import QtQuick.Controls.Basic
import Pelorin
import "../../components/keyboardFocus.js" as KeyboardFocus

// The question asked when a gateway that lets in one device per login is
// held by another device: for how long to pause it. The texts come from the
// agent; the dialog adds its two buttons.
ModalDialog {
    id: dialog

    readonly property var prompt: Agent.gatewayPrompt
    readonly property bool asking: !!prompt && prompt.id !== undefined && prompt.id !== null && String(prompt.id) !== ""
    readonly property var choices: asking && prompt.choices ? Array.from(prompt.choices) : []
    property string choice: ""

    function show() {
        // Read from the question itself: the derived list may not have
        // followed a question that has just arrived.
        const offered = prompt && prompt.choices ? prompt.choices : []
        choice = offered.length > 0 && offered[0].choice !== undefined ? String(offered[0].choice) : ""
        open()
    }

    function connectGateway() {
        Agent.connectGateway(String(prompt.id), choice)
    }

    objectName: "gatewayPauseDialog"
    width: 460

    onAskingChanged: {
        if (asking)
            show()
        else if (visible)
            close()
    }
    onClosed: {
        if (asking)
            Agent.dismissGatewayPrompt()
    }
    onOpened: KeyboardFocus.showOn(connectButton)
    Component.onCompleted: {
        if (asking)
            show()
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
            objectName: "gatewayPauseTitle"
            x: 20
            y: 20
            width: parent.width - 40
            text: dialog.asking && dialog.prompt.title !== undefined ? String(dialog.prompt.title) : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.fontTitle3
            font.weight: Theme.weightSemibold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    contentItem: Column {
        spacing: 2
        Text {
            objectName: "gatewayPauseMessage"
            x: 20
            width: parent.width - 40
            bottomPadding: 10
            text: dialog.asking && dialog.prompt.message !== undefined ? String(dialog.prompt.message) : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.textSecondary
            font.pixelSize: Theme.fontBody
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Repeater {
            model: dialog.choices
            AbstractButton {
                id: choiceRow
                required property var modelData
                readonly property string identifier: modelData.choice !== undefined ? String(modelData.choice) : ""
                readonly property bool selected: identifier === dialog.choice
                objectName: "gatewayChoice_" + identifier
                x: 10
                width: dialog.width - 20
                topPadding: 6
                bottomPadding: 6
                text: modelData.title !== undefined ? String(modelData.title) : ""
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                checkable: false
                Accessible.role: Accessible.RadioButton
                Accessible.name: text
                Accessible.checkable: true
                Accessible.checked: selected
                onClicked: dialog.choice = identifier
                Keys.onReturnPressed: dialog.choice = identifier
                Keys.onEnterPressed: dialog.choice = identifier
                background: Rectangle {
                    radius: Theme.radiusCard
                    color: choiceRow.pressed ? Theme.hoverItem : choiceRow.hovered ? Theme.hoverRow : "transparent"
                    border.width: choiceRow.visualFocus ? 2 : 0
                    border.color: Theme.accent
                }
                contentItem: Row {
                    spacing: 10
                    leftPadding: 10
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: choiceRow.selected ? "check-circle" : "circle"
                        size: 17
                        color: choiceRow.selected ? Theme.accent : Theme.textSecondary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: choiceRow.width - 47
                        text: choiceRow.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.text
                        font.pixelSize: Theme.fontBody
                        Accessible.ignored: true
                    }
                }
            }
        }
        Item { width: 1; height: 6 }
    }

    footer: Item {
        implicitHeight: 56
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            AppButton {
                objectName: "gatewayPauseCancel"
                text: qsTr("Отмена")
                onClicked: Agent.dismissGatewayPrompt()
            }
            AppButton {
                id: connectButton
                objectName: "gatewayPauseConnect"
                kind: "primary"
                text: qsTr("Подключить")
                enabled: dialog.choice !== ""
                onClicked: dialog.connectGateway()
            }
        }
    }
}
