import QtQuick
import Pelorin

// The window's guard for closing and quitting while the Connections pane is
// not there to ask: with unsaved forms it asks, and runs the caller's
// continuation only when the user lets the leave happen (after a successful
// save, when asked to save).
Item {
    id: root

    readonly property alias forms: forms
    // The question is made when first asked, then kept.
    readonly property QtObject dialog: dialogMaker.object
    property var _proceed: null
    property var _target: null

    signal formRequested(string connectionId)

    function guard(reason, proceed) {
        const entries = forms.list()
        if (entries.length === 0)
            return false
        _proceed = proceed
        if (entries.length === 1) {
            _target = entries[0]
            dialogMaker.make().ask(reason, entries[0].kind, entries[0].name, entries[0].isNew)
        } else {
            _target = null
            dialogMaker.make().askMany(reason, entries)
        }
        return true
    }

    visible: false
    width: 0
    height: 0
    Accessible.ignored: true

    UnsavedForms { id: forms }

    Component {
        id: weak
        QtObject { property QtObject target }
    }

    LazyObject {
        id: dialogMaker
        source: Qt.resolvedUrl("LeaveFormDialog.qml")
        host: root
        onMade: dialog => {
            dialog.stay.connect(root._stay)
            dialog.leave.connect(root._leave)
            dialog.save.connect(root._save)
        }
    }

    function _stay() {
        _proceed = null
        _target = null
    }
    function _leave() {
        const proceed = _proceed
        _proceed = null
        _target = null
        if (proceed)
            proceed()
    }
    function _save() {
        const proceed = _proceed
        const target = _target
        _proceed = null
        _target = null
        if (!target)
            return
        const args = target.kind === "directList" ? { target: { kind: "directList" } }
                                                  : { target: { kind: target.kind, id: target.id } }
        const holder = weak.createObject(null, { target: root })
        Agent.call("edit.save", args, (reply, error) => {
            const alive = holder.target
            holder.destroy()
            if (!alive)
                return
            if (!error && reply && reply.outcome === "saved") {
                if (proceed)
                    proceed()
                return
            }
            alive.formRequested(target.kind === "directList" ? "directList" : target.id)
        })
    }
}
