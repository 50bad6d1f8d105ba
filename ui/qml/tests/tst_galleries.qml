import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 700
    height: 700

    TestCase {
        name: "Galleries"
        when: windowShown

        function cleanupTestCase() {
            ThemeWatcher.setMode("auto")
            AgentHarness.setLanguage("ru")
        }

        // Every gallery loads without an error in both schemes and both
        // catalogues and takes room.
        function test_load_data() {
            const rows = []
            for (const name of ["Buttons", "Plates", "Badges", "Switches", "Dialogs", "Notices", "Banner", "Pages", "SampleForm"]) {
                for (const mode of ["light", "dark"]) {
                    for (const language of ["ru", "en"])
                        rows.push({ tag: name + " " + mode + " " + language, name: name, mode: mode, language: language })
                }
            }
            return rows
        }
        // Every text a gallery shows in English, gathered from its items.
        function shownTexts(item, into) {
            if (!item || !item.visible)
                return into
            if (typeof item.text === "string" && item.text !== "")
                into.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                shownTexts(item.children[i], into)
            return into
        }
        // In English no Russian is left on any gallery page: each text of
        // the kit has its English twin.
        function test_englishLeavesNoRussian_data() {
            return ["Buttons", "Plates", "Badges", "Switches", "Dialogs", "Notices", "Banner", "Pages", "SampleForm"]
                .map(name => ({ tag: name, name: name }))
        }
        function test_englishLeavesNoRussian(data) {
            verify(AgentHarness.setLanguage("en"))
            const file = data.name === "SampleForm" ? "SampleForm.qml" : data.name + "Gallery.qml"
            const page = createTemporaryObject(Qt.createComponent("../gallery/" + file), root)
            waitForRendering(page)
            // Dialogs open in the window's overlay: the walk starts at the window.
            let texts = []
            tryVerify(() => (texts = shownTexts(root.Window.window.contentItem, [])).length > 0)
            compare(texts.filter(t => /[\u0400-\u04FF]/.test(t)), [])
        }

        function test_load(data) {
            ThemeWatcher.setMode(data.mode)
            verify(AgentHarness.setLanguage(data.language))
            const file = data.name === "SampleForm" ? "SampleForm.qml" : data.name + "Gallery.qml"
            const component = Qt.createComponent("../gallery/" + file)
            compare(component.status, Component.Ready, component.errorString())
            const page = createTemporaryObject(component, root)
            verify(page !== null)
            verify(page.implicitHeight > 0)
        }
    }
}
