import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "screens.js" as Screens

// The component kit's review pictures: every gallery page in both colour
// schemes and both languages, saved as <lang>/gallery-<page>-<scheme>.png
// when the run collects pictures (ctest -L screens), drawn otherwise.
Item {
    id: root
    width: 900
    height: 1400

    TestCase {
        name: "GalleryScreens"
        when: windowShown

        function cleanupTestCase() {
            ThemeWatcher.setMode("auto")
            AgentHarness.setLanguage("ru")
        }

        function test_pages_data() {
            const pages = ["Buttons", "Plates", "Badges", "Switches", "Dialogs", "Notices", "Banner",
                           "Pages", "SampleForm"]
            return pages.map(page => ({ tag: page, page: page }))
        }
        function test_pages(data) {
            const file = data.page === "SampleForm" ? "SampleForm.qml" : data.page + "Gallery.qml"
            for (const scheme of ["light", "dark"]) {
                ThemeWatcher.setMode(scheme)
                for (const lang of ["ru", "en"]) {
                    verify(AgentHarness.setLanguage(lang))
                    const component = Qt.createComponent("../gallery/" + file)
                    compare(component.status, Component.Ready, component.errorString())
                    const page = createTemporaryObject(component, root)
                    verify(page !== null)
                    page.width = Math.max(page.implicitWidth, 200)
                    page.height = Math.max(page.implicitHeight, 200)
                    const name = "gallery-" + data.page.toLowerCase() + "-" + scheme
                    // A dialog is drawn in the window's overlay, outside the page.
                    const target = data.page === "Dialogs" ? page.dialogItem : page
                    Screens.shoot(this, AgentHarness, target, lang, name)
                    page.destroy()
                }
            }
        }
    }
}
