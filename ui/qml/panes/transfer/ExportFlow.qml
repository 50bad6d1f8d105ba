import QtQuick
import Pelorin
import "../../settings/transferFormat.js" as Transfer

// Saving every setting, password and key to a file: a warning first, then
// the choice of the file, then the agent writes it. The agent announces a
// success itself; a failure is shown here.
Item {
    id: flow

    property bool busy: false
    property date now: new Date()
    readonly property alias warning: warningDialog
    readonly property alias picker: filePicker
    readonly property alias alertDialog: alert
    property bool _alive: true

    signal finished(bool ok)

    visible: false
    width: 0
    height: 0

    function start() {
        if (busy || warningDialog.visible || filePicker.active)
            return
        warningDialog.open()
    }
    function exportTo(path) {
        if (busy)
            return
        busy = true
        const self = flow
        Agent.call("transfer.export", { path: String(path) }, function (result, failure) {
            if (!self || !self._alive)
                return
            self.busy = false
            if (failure) {
                const shown = Transfer.exportError(failure.message)
                self.showAlert(shown.title, shown.text)
                self.finished(false)
                return
            }
            self.finished(true)
        })
    }
    function showAlert(title, text) {
        alert.title = title
        alert.text = text
        alert.open()
    }

    Component.onDestruction: _alive = false

    ConfirmDialog {
        id: warningDialog
        objectName: "exportWarning"
        title: qsTr("Файл будет содержать пароли и ключи")
        text: qsTr("В файл попадут пароли FortiGate и ключи WireGuard. Читать его сможет только ваша учётная запись. Не кладите файл в git и не пересылайте.")
        acceptText: qsTr("Продолжить…")
        onAccepted: {
            flow.now = new Date()
            filePicker.suggestedName = Transfer.exportFileName(flow.now)
            filePicker.open()
        }
    }
    FilePicker {
        id: filePicker
        objectName: "exportPicker"
        kind: "save"
        title: qsTr("Экспорт настроек")
        message: qsTr("В файле будут пароли и ключи. Не кладите его в git и не пересылайте.")
        acceptText: qsTr("Экспортировать")
        nameFilters: [qsTr("Настройки Пелорина (*.pelorin.json)"), qsTr("JSON (*.json)")]
        defaultSuffix: "pelorin.json"
        onPicked: paths => flow.exportTo(paths[0])
    }
    ConfirmDialog {
        id: alert
        objectName: "exportAlert"
        informational: true
    }
}
