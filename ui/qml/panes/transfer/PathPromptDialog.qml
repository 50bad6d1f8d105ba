import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "../../settings"
import "../../settings/transferFormat.js" as Transfer

// Asks for one full path, or several one per line, where no file dialog
// could open; adds the default suffix when saving and warns before an
// existing file is written over.
ModalDialog {
    id: dialog

    property string message: ""
    property string acceptText: qsTr("OK")
    property bool multi: false
    property bool saving: false
    property string defaultSuffix: ""
    property string initialText: ""
    readonly property alias field: field
    readonly property alias multiField: multiField
    readonly property alias error: error
    property bool replaceAsked: false

    signal submitted(var paths)
    signal canceled()

    function openWith(text) {
        initialText = text === undefined || text === null ? "" : String(text)
        error.clear()
        replaceAsked = false
        field.text = initialText
        multiField.text = initialText
        open()
    }
    function paths() {
        const text = multi ? multiField.text : field.text
        return text.split("\n").map(p => p.trim()).filter(p => p !== "")
    }
    function accept_() {
        let list = paths()
        if (list.length === 0) {
            error.show(qsTr("Укажите путь к файлу"))
            return
        }
        for (const p of list) {
            if (!p.startsWith("/")) {
                error.show(qsTr("Нужен полный путь к файлу: он начинается с «/»"))
                return
            }
        }
        list = list.map(p => Transfer.normalizedPath(p))
        if (saving)
            list[0] = Transfer.withDefaultSuffix(list[0], defaultSuffix)
        if (saving && !replaceAsked && App.fileExists(list[0])) {
            replaceAsked = true
            error.show(qsTr("Такой файл уже есть. Нажмите «Заменить», чтобы записать поверх него."))
            return
        }
        _done = true
        close()
        submitted(list)
    }
    property bool _done: false

    width: 520

    onAboutToShow: _done = false
    onOpened: (multi ? multiField.inputItem : field.inputItem).forceActiveFocus()
    onRejected: canceled()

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
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 20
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
    contentItem: Item {
        implicitHeight: column.implicitHeight + 14
        ColumnLayout {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 8

            Text {
                Layout.fillWidth: true
                visible: dialog.message !== ""
                text: dialog.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.pixelSize: Theme.fontBody
            }
            FieldText {
                id: field
                objectName: "pathField"
                visible: !dialog.multi
                mono: true
                label: dialog.title
                placeholderText: qsTr("/home/user/файл")
                onEdited: {
                    dialog.replaceAsked = false
                    error.clear()
                }
                onAccepted: dialog.accept_()
            }
            FieldMultiline {
                id: multiField
                objectName: "pathsField"
                visible: dialog.multi
                label: dialog.title
                minHeight: 84
                maxHeight: 160
                placeholderText: qsTr("/home/user/один.conf\n/home/user/другой.conf")
                onEdited: error.clear()
            }
            InlineError {
                id: error
                objectName: "pathError"
                Layout.fillWidth: true
                dedupe: false
            }
            Text {
                Layout.fillWidth: true
                text: dialog.multi ? qsTr("Полные пути, по одному в строке.") : qsTr("Полный путь к файлу.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.pixelSize: Theme.fontCaption
            }
        }
    }
    footer: Item {
        implicitHeight: 56
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 8
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "pathCancel"
                text: qsTr("Отмена")
                onClicked: dialog.reject()
            }
            PrimaryButton {
                objectName: "pathAccept"
                text: dialog.replaceAsked ? qsTr("Заменить") : dialog.acceptText
                onClicked: dialog.accept_()
            }
        }
    }
}
