import QtQuick
import QtTest
import Pelorin
import PelorinTesting
import "screens.js" as Screens

// The review pictures of the main screens, one per language: the watchdog
// tab, the logs tab and a connection's card against the fake agent. Run
// with the "screens" label (ctest -L screens, best under xvfb-run) they are
// saved as <build>/artefacts/screens/<ru|en>/<screen>.png; otherwise they
// only render. A screen joins by one more entry in `screens` below.
Item {
    id: root
    width: 1000
    height: 760

    readonly property string office: "00000000-0000-4000-8000-000000000001"

    Rectangle { anchors.fill: parent; color: Theme.window }

    // The catalogue is cached for the whole interface: each language's run
    // starts without it.
    CheckCatalog { id: idleCatalog; autoLoad: false }
    Component { id: watchdogComponent; WatchdogPane { width: 960; height: 740 } }
    Component { id: logsComponent; LogsPane { width: 960; height: 740 } }
    Component { id: cardComponent; ConnectionCard { width: 960; height: 740 } }

    TestCase {
        name: "Screens"
        when: windowShown

        function cleanup() {
            AgentHarness.stop()
            AgentHarness.setLanguage("ru")
        }

        function test_screens_data() {
            return [
                { tag: "watchdog", component: watchdogComponent, props: {},
                  ready: item => item.catalog.loaded },
                { tag: "logs", component: logsComponent, props: {},
                  ready: item => item.content.item && item.content.item.poller.loaded },
                { tag: "connection-card", component: cardComponent, props: { connectionId: root.office },
                  ready: item => item.contentLoader.item !== null },
            ]
        }
        function test_screens(data) {
            for (const lang of ["ru", "en"]) {
                verify(AgentHarness.setLanguage(lang))
                idleCatalog.reset()
                // The checks catalogue in the screen's language, as the agent
                // greeted in it gives it.
                const catalog = AgentHarness.fixture(lang === "en" ? "checksCatalogEnglish" : "checksCatalog")
                AgentHarness.start({ fixture: "connectionsStatuses", logs: { records: 30, lines: 30 },
                                     commands: { "catalog.get": { ok: catalog } } })
                tryVerify(() => Agent.connected && Agent.hasState, 5000)
                const item = createTemporaryObject(data.component, root, data.props)
                verify(item, data.tag)
                tryVerify(() => data.ready(item), 5000, data.tag + " " + lang)
                Screens.shoot(this, AgentHarness, root, lang, data.tag)
                item.destroy()
                AgentHarness.stop()
            }
        }
    }
}
