import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "syncFormat.js" as SyncFormat
import "../../components/keyboardFocus.js" as KeyboardFocus

// Shows this computer's recovery code and copies it as a secret. The code
// is forgotten when the dialog closes and never becomes an accessible name.
SyncDialog {
    id: dialog

    property string code: ""
    readonly property string groupedCode: SyncFormat.groupCode(code)
    property bool copied: false
    readonly property alias copyButton: copyButton
    readonly property alias doneButton: doneButton

    title: qsTr("Код восстановления")

    onAboutToShow: copied = false
    onOpened: KeyboardFocus.showOn(doneButton)
    onClosed: {
        code = ""
        copied = false
    }

    Timer {
        id: resetTimer
        interval: Theme.copiedMarkDuration
        onTriggered: dialog.copied = false
    }

    Text {
        Layout.fillWidth: true
        text: qsTr("Запишите его: он нужен, чтобы подключить другой компьютер. Если потерять ключ на всех устройствах и код, данные на сайте не расшифровать.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.textSecondary
        font.pixelSize: Theme.fontBody
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 4
        implicitHeight: codeText.implicitHeight + 28
        color: Theme.field
        radius: Theme.radiusField
        border.width: 1
        border.color: Theme.fieldBorder
        TextEdit {
            id: codeText
            objectName: "recoveryCode"
            anchors.centerIn: parent
            text: SyncFormat.codeLines(dialog.code, 7)
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: false
            horizontalAlignment: TextEdit.AlignHCenter
            font.family: Theme.monoFamily
            font.pixelSize: 18
            font.weight: Theme.weightSemibold
            color: Theme.text
            selectionColor: Theme.selection
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Код восстановления")
            Component.onCompleted: Clipboard.copyAsSecret(codeText, 60000)
        }
    }

    actions: [
        AppButton {
            id: copyButton
            objectName: "copyCode"
            text: dialog.copied ? qsTr("Скопировано") : qsTr("Скопировать")
            iconName: dialog.copied ? "check" : "copy"
            onClicked: {
                Clipboard.setSecretText(dialog.groupedCode, 60000)
                dialog.copied = true
                resetTimer.restart()
            }
        },
        PrimaryButton {
            id: doneButton
            objectName: "doneCode"
            text: qsTr("Готово")
            onClicked: dialog.close()
        }
    ]
}
