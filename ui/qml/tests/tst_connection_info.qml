import QtQuick
import QtQuick.Window
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 200
    height: 200

    readonly property string office: "00000000-0000-4000-8000-000000000001"
    readonly property string exitId: "00000000-0000-4000-8000-000000000011"
    readonly property string newExit: "00000000-0000-4000-8000-000000000902"

    Component {
        id: infoComponent
        ConnectionInfo {}
    }
    Component {
        id: windowComponent
        Window {
            property alias watch: watch
            width: 50
            height: 50
            WindowShown { id: watch }
        }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }
    WindowShown { id: looseWatch }

    TestCase {
        name: "ConnectionInfo"
        when: windowShown

        property var drafts: null
        function init() {
            if (!drafts)
                drafts = AgentHarness.fixture("connectionsDrafts")
            AgentHarness.applyState(drafts)
        }
        function copy() { return JSON.parse(JSON.stringify(drafts)) }
        function cleanup() {
            AgentHarness.stop()
        }

        function spiesOn(info) {
            const names = ["row", "session", "config", "stale", "formExists", "formNew", "formDirty",
                           "formName", "formCountry"]
            return names.map(name => createTemporaryObject(spyComponent, root,
                                                           { target: info, signalName: name + "Changed" }))
        }

        function test_emptyIdKnowsNothing() {
            const info = createTemporaryObject(infoComponent, root, { connectionId: "" })
            compare(JSON.stringify([info.row, info.session, info.config]), "[{},{},{}]")
            verify(!info.formExists && !info.formNew && !info.formDirty && !info.stale)
            compare(info.formName, "")
            verify(!info.known)
        }

        function test_lowerCaseIdFindsTheSameRecords() {
            const upper = createTemporaryObject(infoComponent, root, { connectionId: office })
            const lower = createTemporaryObject(infoComponent, root, { connectionId: office.toLowerCase() })
            compare(lower.key, office)
            compare(lower.row.title, "Офис")
            compare(JSON.stringify(lower.row), JSON.stringify(upper.row))
            compare(lower.session.status, "connected")  // the fixture's session id is lower case
            compare(JSON.stringify(lower.session), JSON.stringify(upper.session))
            compare(lower.config.host, "vpn1.example.com")
            verify(lower.formExists && lower.formDirty && !lower.formNew)
            compare(lower.formName, "Офис")
            verify(lower.isSaved)
        }

        function test_pushThatChangesNothingHereNotifiesNothing() {
            const info = createTemporaryObject(infoComponent, root, { connectionId: office })
            const spies = spiesOn(info)
            const state = copy()
            // Another connection's row, session and form change; so do the
            // snapshot, configuration and edit members as a whole.
            state.rows[1].statusText = "Подключено"
            state.rows[1].status = "connected"
            state.snapshot.sessions[1].attempts = 9
            state.configuration.exits[0].name = "Другое имя"
            state.edits[1].exit.profile.name = "Черновик"
            AgentHarness.applyState(state)
            for (const spy of spies)
                compare(spy.count, 0, spy.signalName)
            // A change of its own row does notify, once.
            state.rows[0].metrics = "99 мс"
            AgentHarness.applyState(state)
            compare(spies[0].count, 1)
            for (let i = 1; i < spies.length; ++i)
                compare(spies[i].count, 0, spies[i].signalName)
        }

        function test_newExitDraftUntilSaved() {
            const info = createTemporaryObject(infoComponent, root, { connectionId: newExit, kind: "exit" })
            verify(info.formExists && info.formNew)
            verify(!info.isSaved && info.isNewDraft && info.known)
            compare(info.formCountry, "NL")
            compare(info.editKind, "exit")
            const state = copy()
            state.edits[1].exit.profile.name = "Амстердам"
            AgentHarness.applyState(state)
            compare(info.formName, "Амстердам")
            // Saved: the row arrives and the form is no longer new.
            state.rows.push({ id: newExit, kind: "exit", title: "Амстердам", isOn: false, status: "disconnected",
                              statusText: "Отключено", tone: "idle" })
            state.edits[1].exit.isNew = false
            AgentHarness.applyState(state)
            verify(info.isSaved && !info.isNewDraft)
        }

        function test_kindChoosesExitsOrProfiles() {
            const asExit = createTemporaryObject(infoComponent, root, { connectionId: exitId, kind: "exit" })
            compare(asExit.config.endpointPort, 51820)
            const asInternal = createTemporaryObject(infoComponent, root, { connectionId: exitId, kind: "strange" })
            compare(JSON.stringify(asInternal.config), "{}")
            compare(asInternal.editKind, "profile")
            verify(asInternal.hasRow)  // rows are one list
        }

        function test_staleAndLostLink() {
            const info = createTemporaryObject(infoComponent, root,
                                               { connectionId: "00000000-0000-4000-8000-000000000005" })
            verify(info.stale)
            AgentHarness.stop()
            verify(!info.stale && !info.hasRow && !info.known)
            compare(JSON.stringify(info.session), "{}")
        }

        function test_windowShown() {
            verify(looseWatch.value)
            const window = createTemporaryObject(windowComponent, root)
            verify(!window.watch.value)
            window.show()
            tryVerify(() => window.watch.value)
            window.showMinimized()
            tryVerify(() => !window.watch.value)
            window.showNormal()
            tryVerify(() => window.watch.value)
            window.hide()
            tryVerify(() => !window.watch.value)
        }
    }
}
