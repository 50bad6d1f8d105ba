import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// What the connections list's "Прямо в интернет" row and an exit's status
// count: what the agent's configuration says goes direct (the flat list,
// the switched-on own sets and catalogue sets), read from the real
// pelorin-agent's state and from a state of the same form.
Item {
    id: root
    width: 1000
    height: 800

    Component {
        id: listComponent
        ConnectionList { width: 270; height: 560 }
    }
    Component {
        id: exitComponent
        ExitStatusView { width: 700; height: 650 }
    }

    TestCase {
        name: "DirectCounts"
        when: windowShown

        function cleanup() {
            RealAgentHarness.stop()
            AgentHarness.stop()
            AgentHarness.setAutoRestart(true)
        }
        function listSubtitle() {
            const list = createTemporaryObject(listComponent, root)
            waitForRendering(list)
            return findChild(findChild(list, "row_direct"), "subtitle").text
        }
        function exitEntries() {
            const view = createTemporaryObject(exitComponent, root, { connectionId: "" })
            return findChild(view, "directEntries").text
        }
        function call(name, args) {
            let answer = null
            Agent.call(name, args, (result, failure) => { answer = { result: result, failure: failure } })
            tryVerify(() => answer !== null, 30000, name)
            verify(!answer.failure, name + ": " + JSON.stringify(answer.failure))
            return answer.result
        }
        function ownSets() {
            const direct = Agent.configuration.direct
            return direct && direct.ownSets ? direct.ownSets : []
        }

        function test_theRealAgentsOwnSetsAreCounted() {
            verify(RealAgentHarness.start({}))
            tryVerify(() => Agent.linkReady && Agent.hasState, 30000, "the agent's first state")
            compare(listSubtitle(), "Список пуст")
            compare(exitEntries(), "нет")

            call("directSets.saveOwn", { name: "Дача", text: "192.0.2.0/24\ndacha.example\nmail.example" })
            tryVerify(() => ownSets().length === 1, 30000, "the own set in the agent's state")
            compare(Agent.configuration.directList.addresses.length, 0, "the agent keeps no flat list")
            compare(listSubtitle(), "3 записи мимо выхода")
            compare(exitEntries(), "сетей и адресов — 1, доменов — 2")

            call("directSets.setOwn", { id: String(ownSets()[0].id), enabled: false })
            tryVerify(() => ownSets().length === 1 && ownSets()[0].enabled === false, 30000)
            compare(listSubtitle(), "Список пуст")
            compare(exitEntries(), "нет")
        }

        // The sets of the cached catalogue count while switched on; an entry
        // in two sets counts once.
        function test_catalogueSetsThatAreOnAreCounted() {
            const state = AgentHarness.fixture("connectionsStatuses")
            const direct = state.configuration.direct
            const entry = (value) => ({ value: value, comment: "" })
            const set = (id, entries) => ({ id: id, revision: 1, updatedAt: 1767000000, name: id,
                                             nameEn: id, description: "", descriptionEn: "",
                                             entries: entries.map(entry) })
            direct.catalog = { country: "RU", fetchedAt: 1767000000,
                               sets: [set("ru-banks", ["bank.example", "198.51.100.0/24", "192.0.2.128/25"]),
                                      set("ru-gov", ["gov.example"])] }
            direct.enabledCatalogSets = ["ru-banks"]
            AgentHarness.applyState(state)
            // The fixture's own set holds 198.51.100.0/24 already.
            compare(listSubtitle(), "7 записей мимо выхода")
            compare(exitEntries(), "сетей и адресов — 4, доменов — 3")

            direct.ownSets[0].enabled = false
            AgentHarness.applyState(state)
            compare(listSubtitle(), "3 записи мимо выхода")
            compare(exitEntries(), "сетей и адресов — 2, доменов — 1")
        }
    }
}
