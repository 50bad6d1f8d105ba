import QtQuick
import Pelorin
import "connectionFormat.js" as Fmt

// Which of the agent's open forms are new or changed, and what each is
// called, for the question asked before they could be lost.
QtObject {
    id: forms

    property var countryNames: ({})

    function _table() {
        return countryNames && Object.keys(countryNames).length > 0 ? countryNames : Fmt.memory.countryNames
    }

    function entryFor(kind, id) {
        const entry = { exists: false, dirty: false, isNew: false, lost: false, needs: false,
                        kind: kind, id: id, name: "" }
        if (kind === "directList") {
            const session = Agent.edit("directList")
            entry.exists = !!session && Fmt.has(session.target)
            entry.dirty = entry.exists && session.isDirty === true
            entry.name = qsTr("Прямо в интернет")
        } else if (kind === "profile" || kind === "exit") {
            const session = Agent.edit(kind, id)
            entry.exists = !!session && Fmt.has(session.target)
            entry.dirty = entry.exists && session.isDirty === true
            const draft = entry.exists && session[kind] ? session[kind] : {}
            entry.isNew = draft.isNew === true
            const row = Agent.row(id)
            if (!entry.isNew && row && Fmt.has(row.title) && String(row.title) !== "") {
                entry.name = String(row.title)
            } else {
                const profile = draft.profile || {}
                entry.name = Fmt.draftTitle(kind, profile.name, kind === "exit" ? profile.countryCode : "", _table())
            }
        }
        entry.needs = entry.exists && (entry.isNew || entry.dirty)
        return entry
    }

    function list() {
        const result = []
        const edits = Agent.edits
        for (let i = 0; i < edits.length; ++i) {
            const target = (edits[i] || {}).target || {}
            const kind = target.kind
            if (kind !== "profile" && kind !== "exit" && kind !== "directList")
                continue
            const id = kind === "directList" || !Fmt.has(target.id) ? "" : String(target.id).toUpperCase()
            const entry = entryFor(kind, id)
            if (entry.needs)
                result.push(entry)
        }
        return result
    }
}
