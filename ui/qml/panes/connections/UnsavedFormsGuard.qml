import QtQuick
import Pelorin

// The window's guard for closing and quitting while the Connections pane is
// not there to ask: with unsaved forms it asks, and runs the caller's
// continuation only when the user lets the leave happen (after a successful
// save, when asked to save).
Item {
    id: root

    readonly property alias forms: forms
    readonly property alias dialog: dialog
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
            dialog.ask(reason, entries[0].kind, entries[0].name, entries[0].isNew)
        } else {
            _target = null
            dialog.askMany(reason, entries)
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

    LeaveFormDialog {
        id: dialog
        onStay: {
            root._proceed = null
            root._target = null
        }
        onLeave: {
            const proceed = root._proceed
            root._proceed = null
            root._target = null
            if (proceed)
                proceed()
        }
        onSave: {
            const proceed = root._proceed
            const target = root._target
            root._proceed = null
            root._target = null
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
}
