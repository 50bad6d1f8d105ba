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
