import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// A password field: bullets, or the clear text in the fixed font behind the
// eye button, copied only as a secret. The input always tells the input method the text is
// sensitive, revealed or not.
FieldText {
    id: field

    property bool revealed: false

    echoMode: revealed ? TextInput.Normal : TextInput.Password
    secretCopy: true
    mono: revealed
    rightPadding: 34
    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    Component.onCompleted: inputItem.passwordCharacter = "•"

    AbstractButton {
        id: eye
        objectName: "eye"
        width: 26
        height: 22
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        readonly property string tip: field.revealed ? qsTr("Скрыть пароль") : qsTr("Показать пароль")
        Accessible.role: Accessible.Button
        Accessible.name: tip
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: tip
        onClicked: field.revealed = !field.revealed
        Keys.onReturnPressed: event => { event.accepted = true; if (!event.isAutoRepeat) eye.clicked() }
        background: Rectangle {
            radius: 5
            color: eye.pressed ? Theme.hoverItem : eye.hovered ? Theme.hoverRow : "transparent"
            border.width: eye.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                size: 16
                color: Theme.textSecondary
                name: field.revealed ? "eye-slash" : "eye"
            }
        }
    }
}
