import QtQuick
import Pelorin

// The question before leaving unsaved forms: stay, leave without saving, or
// save and leave. Exactly one of stay(), leave(), save() per question.
ConfirmDialog {
    id: dialog

    property string reason: "selection"
    property string formKind: "profile"
    property string formName: ""
    property bool formIsNew: false
    property string mode: "single"
    property var formList: []
    property bool _decided: false

    readonly property bool quits: reason === "close" || reason === "quit"
    readonly property string noun: nounFor(formKind, formName)
    readonly property bool anyLost: formList.some(entry => entry.lost === true)
    readonly property string listText: formList.map(
        entry => nounFor(entry.kind, entry.name) + (entry.isNew ? " " + qsTr("(не добавлено)") : "")).join("; ")
    readonly property string saveText: reason === "close" ? (formIsNew ? qsTr("Добавить и закрыть") : qsTr("Сохранить и закрыть"))
                                     : reason === "quit" ? (formIsNew ? qsTr("Добавить и выйти") : qsTr("Сохранить и выйти"))
                                     : (formIsNew ? qsTr("Добавить и уйти") : qsTr("Сохранить и уйти"))
    readonly property string leaveText: reason === "close" ? qsTr("Закрыть без сохранения")
                                      : reason === "quit" ? qsTr("Выйти без сохранения") : qsTr("Уйти без сохранения")

    signal stay()
    signal leave()
    signal save()

    function nounFor(kind, name) {
        if (kind === "directList")
            return qsTr("Список «Прямо в интернет»")
        if (kind === "exit")
            return qsTr("Выход «%1»").arg(name)
        return qsTr("Подключение «%1»").arg(name)
    }

    function _body() {
        const quitting = qsTr("Интерфейс завершится, и всё, что не сохранено, пропадёт.")
        if (mode === "lost") {
            return [qsTr("%1: связи с агентом нет, набранное хранится только в окне.").arg(noun),
                    quits ? quitting : qsTr("Если уйти, оно пропадёт: вернуть его будет нельзя.")].join(" ")
        }
        if (mode === "many") {
            const parts = [qsTr("Не сохранено: %1.").arg(listText)]
            if (anyLost)
                parts.push(qsTr("Связи с агентом нет: набранное хранится только в окне."))
            parts.push(quits ? quitting : qsTr("Если уйти, это пропадёт."))
            return parts.join(" ")
        }
        const first = formIsNew ? qsTr("%1 ещё не добавлено.").arg(noun) : qsTr("%1: есть несохранённые изменения.").arg(noun)
        if (quits)
            return first + " " + quitting
        return first + " " + (formIsNew
            ? qsTr("Если уйти, черновик останется в списке с пометкой «Не сохранено»; подключением он станет, когда вы нажмёте «Добавить».")
            : qsTr("Если уйти, они останутся в черновике и будут на месте, когда вы вернётесь, но в работу не пойдут, пока их не сохранить."))
    }

    function ask(why, kind, name, isNew) {
        mode = "single"
        formList = []
        reason = why
        formKind = kind
        formName = name
        formIsNew = isNew
        _decided = false
        open()
    }

    function askMany(why, entries) {
        formList = entries
        mode = entries.length === 1 && entries[0].lost === true ? "lost" : "many"
        reason = why
        if (entries.length > 0) {
            formKind = entries[0].kind
            formName = entries[0].name
            formIsNew = entries[0].isNew === true
        }
        _decided = false
        open()
    }

    objectName: "leaveFormDialog"
    dialogWidth: 500
    destructive: mode !== "single"
    title: quits ? (reason === "close" ? qsTr("Закрыть Пелорин без сохранения?") : qsTr("Выйти без сохранения?"))
                 : qsTr("Уйти, не сохранив?")
    text: _body()
    buttons: mode === "single"
             ? [{ text: qsTr("Остаться"), role: "cancel" }, { text: leaveText, role: "reject" }, { text: saveText, role: "accept" }]
             : [{ text: qsTr("Остаться"), role: "cancel" }, { text: leaveText, role: "reject" }]

    onButtonClicked: (role, index) => {
        _decided = true
        if (index === 0)
            stay()
        else if (index === 1)
            leave()
        else
            save()
    }
    onRejected: {
        if (!_decided)
            stay()
        _decided = false
    }
    onAccepted: _decided = false
}
