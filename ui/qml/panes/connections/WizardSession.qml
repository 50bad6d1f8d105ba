import QtQuick
import Pelorin

// Stands between the wizard's step fields and its current form: fields read
// and write through it as through a form controller, but the agent's issues
// stay hidden until the wizard lets them show (after a "Далее" that found the
// step wanting).
QtObject {
    id: session

    property var form: null
    property bool showErrors: false

    signal userEdited()

    function textValue(path) {
        return form ? form.textValue(path) : ""
    }
    function value(path) {
        return form ? form.value(path) : undefined
    }
    function issuesFor(field) {
        if (!showErrors || !form)
            return []
        return form.issuesFor(field)
    }
    function setField(path, v) {
        userEdited()
        if (form)
            form.setField(path, v)
    }
}
