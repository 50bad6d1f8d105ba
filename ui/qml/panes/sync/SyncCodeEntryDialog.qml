import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "../../settings"

// Takes the recovery code of another computer. It sends nothing itself:
// it emits submitted(code) and its owner answers through finish(failure).
SyncDialog {
    id: dialog

    property bool busy: false
    readonly property string code: field.text.trim()
    readonly property bool canSubmit: !busy && code !== "" && Agent.connected
    readonly property alias field: field
    readonly property alias error: error
    readonly property alias submitButton: submitButton
    readonly property alias cancelButton: cancelButton

    signal submitted(string code)

    function submit() {
        if (!canSubmit)
            return
        error.clear()
        busy = true
        submitted(code)
    }
    function finish(failure) {
        busy = false
        if (failure === undefined || failure === null || String(failure) === "") {
            field.text = ""
            error.clear()
            close()
            return
        }
        error.show(String(failure))
        field.inputItem.forceActiveFocus()
    }

    title: qsTr("Введите код восстановления")
    closePolicy: busy ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)

    onAboutToShow: {
        busy = false
        error.clear()
    }
    onOpened: field.inputItem.forceActiveFocus()
    onClosed: {
        field.text = ""
        error.clear()
    }

    Text {
        Layout.fillWidth: true
        text: qsTr("На сайте уже есть данные. Код восстановления показан на другом компьютере с Пелорином: «Настройки», «Синхронизация», «Показать код восстановления».")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.textSecondary
        font.pixelSize: Theme.fontBody
    }
    FieldText {
        id: field
        objectName: "recoveryField"
        Layout.topMargin: 4
        placeholderText: qsTr("XXXX-XXXX-XXXX-…")
        label: qsTr("Код восстановления")
        hint: qsTr("Регистр, дефисы и пробелы не важны.")
        mono: true
        enabled: !dialog.busy
        onEdited: error.clear()
        onAccepted: dialog.submit()
    }
    InlineError {
        id: error
        objectName: "recoveryError"
        Layout.fillWidth: true
        dedupe: false
    }

    actions: [
        AppButton {
            id: cancelButton
            objectName: "cancelCode"
            text: qsTr("Отмена")
            enabled: !dialog.busy
            onClicked: dialog.close()
        },
        PrimaryButton {
            id: submitButton
            objectName: "submitCode"
            text: qsTr("Подключить")
            busy: dialog.busy
            enabled: dialog.canSubmit
            onClicked: dialog.submit()
        }
    ]
}
