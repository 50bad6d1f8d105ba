import QtQuick
import Pelorin
import "../../settings/transferFormat.js" as Transfer

// Replacing the settings with a file's: the choice of the file, the
// agent's reading of it, then a confirmation that shows what it holds. A
// file that already waits in the agent is asked about as soon as the flow
// exists; one confirmation at most is open, whichever of the agent's reply
// and its state arrives first. Once the user has answered, the agent's
// state may still show the file for a moment (its answer is on its way):
// the question does not come back until the state has shown no file.
Item {
    id: flow

    property bool busy: false
    property var preview: ({})
    readonly property alias picker: filePicker
    readonly property alias confirm: confirmDialog
    readonly property alias alertDialog: alert
    property bool _alive: true
    property bool _answered: false

    signal imported()

    visible: false
    width: 0
    height: 0

    function _text(value) {
        return value === undefined || value === null ? "" : String(value)
    }
    function start() {
        if (busy || confirmDialog.visible || filePicker.active)
            return
        filePicker.open()
    }
    function openFile(path) {
        if (busy)
            return
        busy = true
        _answered = false
        const self = flow
        Agent.call("transfer.importOpen", { path: String(path) }, function (result, failure) {
            if (!self || !self._alive)
                return
            self.busy = false
            if (failure) {
                const shown = Transfer.importOpenError(failure.message)
                self.showAlert(shown.title, shown.text)
                return
            }
            self.askConfirmation(result)
        })
    }
    function askConfirmation(info) {
        if (confirmDialog.visible)
            return
        preview = info ? info : {}
        confirmDialog.open()
    }
    function confirmImport() {
        if (busy)
            return
        busy = true
        _answered = true
        const self = flow
        Agent.call("transfer.importConfirm", {}, function (result, failure) {
            if (!self || !self._alive)
                return
            self.busy = false
            if (failure) {
                self.showAlert(qsTr("Импорт не выполнен"), self._text(failure.message))
                return
            }
            self.imported()
        })
    }
    function cancelImport() {
        // The file must not stay in the agent; what it answers changes nothing.
        _answered = true
        Agent.call("transfer.importCancel", {})
    }
    function showAlert(title, text) {
        alert.title = title
        alert.text = text
        alert.open()
    }
    function _checkPending() {
        if (!Agent.hasPendingImport) {
            _answered = false
            return
        }
        if (!_answered && !confirmDialog.visible && !busy)
            askConfirmation(Agent.pendingImport)
    }

    Component.onCompleted: pendingCheck.start()
    Component.onDestruction: _alive = false

    // One turn of the event loop after creation, so that the question finds
    // the window's overlay.
    Timer {
        id: pendingCheck
        interval: 0
        onTriggered: flow._checkPending()
    }
    Connections {
        target: Agent
        function onPendingImportChanged() { flow._checkPending() }
    }
    FilePicker {
        id: filePicker
        objectName: "importPicker"
        kind: "open"
        title: qsTr("Импорт настроек")
        message: qsTr("Выберите файл .pelorin.json. Перед заменой Пелорин покажет, что в нём.")
        acceptText: qsTr("Открыть")
        nameFilters: [qsTr("Настройки Пелорина (*.pelorin.json *.json)"), qsTr("Все файлы (*)")]
        onPicked: paths => flow.openFile(paths[0])
    }
    ConfirmDialog {
        id: confirmDialog
        objectName: "importConfirm"
        title: qsTr("Заменить настройки из «%1»?").arg(flow._text(flow.preview.fileName))
        text: qsTr("В файле: %1.\n\nТекущие настройки будут заменены, активные подключения выключены. Пароли и ключи в хранилище секретов перезапишутся из файла.").arg(flow._text(flow.preview.summary))
        acceptText: qsTr("Заменить настройки")
        destructive: true
        onAccepted: flow.confirmImport()
        onRejected: flow.cancelImport()
    }
    ConfirmDialog {
        id: alert
        objectName: "importAlert"
        informational: true
    }
}
