import QtQuick
import Pelorin
import "../../settings/transferFormat.js" as Transfer
import "../../settings/lateResults.js" as Late

// Turning openfortivpn configuration files into new, unsaved connection
// forms. The agent takes each file it can and names each one it refuses;
// those refusals are shown even when the pane that asked is gone by the
// time the agent answers: the next flow of the kind shows them.
Item {
    id: flow

    property bool busy: false
    readonly property alias picker: filePicker
    readonly property alias alertDialog: alert
    property int _lateToken: 0
    property bool _alive: true

    signal created(var targets)

    visible: false
    width: 0
    height: 0

    function open() {
        if (busy || filePicker.active)
            return
        filePicker.open()
    }
    function importFiles(paths) {
        if (busy || !paths || paths.length === 0)
            return
        busy = true
        // What the answer needs once this flow may be gone.
        const late = Late
        const format = Transfer
        const failedTitle = qsTr("Импорт не выполнен")
        const list = []
        for (let i = 0; i < paths.length; ++i)
            list.push(String(paths[i]))
        const self = flow
        Agent.call("edit.importForti", { paths: list }, function (result, failure) {
            const targets = !failure && result && Array.isArray(result.created) ? result.created : []
            const problems = !failure && result && Array.isArray(result.problems) ? result.problems : []
            const problemText = problems.map(p => p === undefined || p === null ? "" : String(p)).join("\n")
            const problemTitle = format.fortiProblemsTitle(targets.length)
            if (!self || !self._alive) {
                // A lost agent link is never handed on: every screen shows it.
                if (failure && failure.code !== "noConnection")
                    late.report("forti", failure.message, failedTitle)
                else if (problems.length > 0)
                    late.report("forti", problemText, problemTitle)
                return
            }
            self.busy = false
            if (failure) {
                self.showAlert(failedTitle, failure.message === undefined || failure.message === null ? "" : String(failure.message))
                return
            }
            if (targets.length > 0)
                self.created(targets)
            if (problems.length > 0)
                self.showAlert(problemTitle, problemText)
        })
    }
    function showAlert(title, text) {
        alert.title = title
        alert.text = text
        alert.open()
    }

    Component.onCompleted: {
        _lateToken = Late.listen("forti", function (text, title) {
            if (flow && flow._alive)
                flow.showAlert(title, text)
        })
        lateCheck.start()
    }
    Component.onDestruction: {
        _alive = false
        Late.unlisten(_lateToken)
    }

    // One turn of the event loop after creation, so that the alert finds the
    // window's overlay.
    Timer {
        id: lateCheck
        interval: 0
        onTriggered: {
            const held = Late.take("forti")
            if (held.text !== "")
                flow.showAlert(held.title, held.text)
        }
    }
    FilePicker {
        id: filePicker
        objectName: "fortiPicker"
        kind: "openMany"
        title: qsTr("Импорт профилей openfortivpn")
        message: qsTr("Выберите файлы настроек openfortivpn (.conf). Пелорин перенесёт шлюз, логин, пароль и отпечатки сертификата; адреса и домены вы впишете сами.")
        acceptText: qsTr("Импортировать")
        nameFilters: [qsTr("Настройки openfortivpn (*.conf)"), qsTr("Все файлы (*)")]
        onPicked: paths => flow.importFiles(paths)
    }
    ConfirmDialog {
        id: alert
        objectName: "fortiAlert"
        informational: true
        dialogWidth: 520
    }
}
