import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "logFormat.js" as Fmt
import "../../components/openUrl.js" as Url

// The right-hand group of a log toolbar: the entry counter, open the log
// file, show its folder, and clear. It opens files through the desktop and
// asks before a clear; the host does the clearing.
RowLayout {
    id: actions

    property string countText: ""
    property string filePath: ""
    property string dirPath: ""
    property string clearTitle: qsTr("Очистить журнал?")
    property string clearText: qsTr("Ротированные файлы журнала будут удалены, а строки в текущем файле скрыты в этом окне. Запись продолжается.")
    property bool compact: false
    // Only files inside the log folder may be opened.
    property var opener: url => Url.openExternal(url, [actions.dirPath])
    readonly property alias confirmDialog: dialog
    readonly property alias pathHint: hint
    readonly property alias clearButton: clearButtonItem
    readonly property real fullImplicitWidth: (countText !== "" ? counter.implicitWidth + 8 + spacing : 0)
        + fileButton.implicitWidth + spacing + folderButton.implicitWidth + spacing + clearButtonItem.implicitWidth

    signal clearConfirmed()
    signal opened(string url, bool ok)

    spacing: 4

    function openFile() {
        _open(Fmt.fileUrl(filePath), qsTr("Не удалось открыть журнал"), filePath)
    }
    function openFolder() {
        _open(Fmt.fileUrl(dirPath), qsTr("Не удалось открыть каталог журналов"), dirPath)
    }
    function askClear() {
        dialog.open()
    }
    function _open(url, failText, path) {
        const ok = !!opener(url)
        opened(url, ok)
        if (!ok) {
            hint.failText = failText
            hint.path = path
            hint.open()
        }
    }
    function _tip(tip, path) {
        return path === "" ? tip : tip + "\n" + path
    }

    Text {
        id: counter
        objectName: "logCount"
        text: actions.countText
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: Theme.fontBody
        visible: actions.countText !== "" && !actions.compact
        Layout.rightMargin: 8
        Accessible.name: text
    }
    LogIconButton {
        id: fileButton
        objectName: "openFileButton"
        iconName: "doc-search"
        tip: qsTr("Открыть журнал")
        enabled: actions.filePath !== ""
        toolTipText: actions._tip(tip, actions.filePath)
        Accessible.description: actions.filePath
        onClicked: actions.openFile()
    }
    LogIconButton {
        id: folderButton
        objectName: "openFolderButton"
        iconName: "folder"
        tip: qsTr("Показать в папке")
        enabled: actions.dirPath !== ""
        toolTipText: actions._tip(tip, actions.dirPath)
        Accessible.description: actions.dirPath
        onClicked: actions.openFolder()
    }
    AppButton {
        id: clearButtonItem
        objectName: "clearButton"
        kind: "secondary"
        text: qsTr("Очистить")
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: qsTr("Удалить ротированные файлы и спрятать текущие строки. Запись продолжается.")
        Accessible.description: ToolTip.text
        onClicked: actions.askClear()
    }

    ConfirmDialog {
        id: dialog
        objectName: "clearDialog"
        title: actions.clearTitle
        text: actions.clearText
        acceptText: qsTr("Очистить")
        destructive: true
        onAccepted: actions.clearConfirmed()
    }

    Popup {
        id: hint
        objectName: "pathHint"

        property string failText: ""
        property string path: ""

        x: actions.width - width
        y: actions.height + 6
        width: Math.min(440, Math.max(260, (actions.Window.window ? actions.Window.window.width : 440) - 80))
        padding: 12
        focus: true
        modal: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle {
            radius: Theme.radiusCallout
            color: Theme.card
            border.width: 1
            border.color: Theme.fieldBorder
        }

        contentItem: ColumnLayout {
            spacing: 6
            Text {
                objectName: "pathHintTitle"
                Layout.fillWidth: true
                text: hint.failText
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: Theme.fontBody
                font.weight: Theme.weightMedium
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                text: qsTr("Система не нашла программу для этого адреса. Путь можно скопировать и открыть вручную.")
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: Theme.fontCaption
                wrapMode: Text.Wrap
            }
            RowLayout {
                spacing: 6
                Layout.fillWidth: true
                TextEdit {
                    objectName: "pathHintPath"
                    Layout.fillWidth: true
                    text: hint.path
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.text
                    font.family: Theme.monoFamily
                    font.pixelSize: Theme.fontSmall
                    selectionColor: Theme.selection
                    Accessible.role: Accessible.StaticText
                    Accessible.name: hint.path
                }
                CopyButton {
                    objectName: "pathHintCopy"
                    copyText: hint.path
                    tip: qsTr("Скопировать путь")
                }
            }
        }
    }
}
