import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// Sets of "Прямо в интернет" while the lab's exit is on: two own sets, one
// domain in both and one in the first only; the first set deleted, its own
// domain leaves the service's direct domains and the pane's list of how the
// domains resolve, while the domain the other set still holds stays. (The
// lab's connections have Russian names, so English is not checked for
// Cyrillic here.)
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "DirectSets"
        host: root
        journeyName: "direct-sets"

        function cleanup() { closeWindow() }

        function serviceDomains() {
            return (JourneyHarness.snapshot().directDomains || []).map(d => String(d.name))
        }
        function shownDomains(editor) {
            return editor.showDomains ? editor.domains.map(d => String(d.name)) : []
        }
        // The texts of the section of how the domains resolve, as shown now.
        function shownRows(editor) {
            const section = findChild(editor, "resolveSection")
            return section && section.visible ? shownTexts(section).join(" | ") : ""
        }
        function newSet(editor, name, values) {
            clickItem("directAddButton")
            const dialog = editor.setsSection.ownDialog
            tryVerify(() => dialog.opened, 30000)
            typeInto("ownSetName", name, dialog.contentItem)
            for (const value of values) {
                typeInto("ownSetAdd", value, dialog.contentItem)
                clickItem("ownSetAddButton", dialog.contentItem)
            }
            tryCompare(dialog.entries, "count", values.length, 10000)
            clickItem("ownSetSave")
            tryVerify(() => !dialog.visible, 30000, "the set " + name + " is saved")
        }

        function test_aDeletedSetsOwnDomainLeavesTheResolvedList_data() { return languages() }
        function test_aDeletedSetsOwnDomainLeavesTheResolvedList(data) {
            openWindow(data.lang, true)
            const id = labExit
            waitFor(() => row(id) !== null, 30000, "the lab's exit in the list")
            click(row(id))
            clickItem("headerSwitch")
            waitFor(() => row(id).tone === "good", 90000, () => "connected: " + row(id).subtitle)

            click(row("direct"))
            const editor = shown("directListEditor")
            newSet(editor, t("Работа", "Work"), ["example.org", "kept.example"])
            newSet(editor, t("Дом", "Home"), ["kept.example"])
            tryVerify(() => JSON.stringify(serviceDomains()) === JSON.stringify(["example.org", "kept.example"]),
                      60000, JSON.stringify(serviceDomains()))
            waitFor(() => JSON.stringify(shownDomains(editor)) === JSON.stringify(["example.org", "kept.example"]),
                    30000, () => "the pane's domains: " + JSON.stringify(shownDomains(editor)))
            verify(shownRows(editor).indexOf("example.org") >= 0, shownRows(editor))
            picture("two-sets")

            // The first set deleted in its dialog, the question answered.
            const work = (editor.setsSection.reply.own || []).filter(s => s.name === t("Работа", "Work"))[0]
            verify(work !== undefined, JSON.stringify(editor.setsSection.reply.own))
            clickItem("ownEdit_" + String(work.id))
            const dialog = editor.setsSection.ownDialog
            tryVerify(() => dialog.opened, 30000)
            let remove = null
            tryVerify(() => (remove = findChild(dialog, "ownSetDelete")) !== null && remove.visible, 30000,
                      "the set's delete button")
            // Once the footer has placed its buttons side by side.
            const save = findChild(dialog, "ownSetSave")
            tryVerify(() => save.mapToItem(null, 0, 0).x >= remove.mapToItem(null, 0, 0).x + remove.width, 30000,
                      "the dialog's buttons placed")
            click(remove)
            answer(dialog.confirmDelete, t("Удалить набор", "Delete set"))
            tryVerify(() => !dialog.visible, 30000, "the set is deleted")
            compare((editor.setsSection.reply.own || []).length, 1, JSON.stringify(editor.setsSection.reply.own))

            // The set gone, the pane lists at once what the service lists:
            // the domain no set holds any more is gone, the one the other
            // set holds stays. The agent answers in order, so what the pane
            // shows when the next answer comes is what followed the deletion
            // (not a later refresh of the service's snapshot).
            let atNextAnswer = null
            Agent.call("directSets.get", {}, function () {
                atNextAnswer = { domains: shownDomains(editor), rows: shownRows(editor) }
            })
            tryVerify(() => atNextAnswer !== null, 30000, "the agent answers")
            compare(JSON.stringify(atNextAnswer.domains), JSON.stringify(["kept.example"]), atNextAnswer.rows)
            verify(atNextAnswer.rows.indexOf("example.org") < 0, atNextAnswer.rows)
            verify(atNextAnswer.rows.indexOf("kept.example") >= 0, atNextAnswer.rows)
            compare(JSON.stringify(serviceDomains()), JSON.stringify(["kept.example"]))
            picture("one-set")
        }
    }
}
