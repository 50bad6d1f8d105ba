import QtQuick
import QtQuick.Window
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 900
    height: 700

    readonly property string office: "00000000-0000-4000-8000-000000000001"
    readonly property string stock: "00000000-0000-4000-8000-000000000002"
    readonly property string branch: "00000000-0000-4000-8000-000000000003"
    readonly property string site: "00000000-0000-4000-8000-000000000004"
    readonly property string archive: "00000000-0000-4000-8000-000000000005"
    readonly property string exitId: "00000000-0000-4000-8000-000000000011"
    readonly property string spare: "00000000-0000-4000-8000-000000000012"

    Component {
        id: pageWindow
        Window {
            property alias page: windowPage
            width: 300
            height: 300
            StatusPage { id: windowPage; anchors.fill: parent }
        }
    }
    Component {
        id: internalComponent
        InternalStatusView { width: 700; height: 650 }
    }
    Component {
        id: exitComponent
        ExitStatusView { width: 700; height: 650 }
    }
    Component {
        id: domainComponent
        DomainStatusRow { width: 600 }
    }
    Component {
        id: valueComponent
        StatusValue {}
    }
    Component {
        id: warningsComponent
        WarningsSection { width: 600 }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "StatusViews"
        when: windowShown

        property var statuses: null
        function init() {
            if (!statuses)
                statuses = AgentHarness.fixture("connectionsStatuses")
            AgentHarness.applyState(statuses)
        }
        function cleanup() {
            AgentHarness.stop()
        }
        function state() { return JSON.parse(JSON.stringify(statuses)) }
        function startWith(s, commands) {
            AgentHarness.start({ state: s, commands: commands || {} })
            tryVerify(() => Agent.hasState && Agent.linkReady, 10000)
        }
        function value(view, rowName) {
            const row = findChild(view, rowName)
            return findChild(row, "value") || row
        }

        function test_clockOfAPageMadeWhileHidden() {
            const window = createTemporaryObject(pageWindow, root)
            const page = window.page
            const ticker = findChild(page, "statusTicker") || page.resources.find(r => r.objectName === "statusTicker")
            const made = page.now
            verify(!page.windowShown)
            verify(!ticker.running)
            wait(1200)
            compare(page.now, made)
            window.show()
            tryVerify(() => page.windowShown)
            verify(page.now >= made + 1.1)
            verify(ticker.running)
            const shownAt = page.now
            tryVerify(() => page.now > shownAt, 2500)
            window.hide()
            tryVerify(() => !ticker.running)
            // Stopped by the host: the clock stands, yet showing refreshes it.
            page.ticking = false
            const before = page.now
            wait(1100)
            window.show()
            tryVerify(() => page.now > before)
            verify(!ticker.running)
        }

        function test_statusValueTints_data() {
            return [
                { tag: "failure", tint: "failure", colour: "#FF3B30" },
                { tag: "red", tint: "red", colour: "#FF3B30" },
                { tag: "idle", tint: "idle", colour: "#6B6B72" },
                { tag: "good", tint: "good", colour: "#34C759" },
                { tag: "unknown", tint: "purple", colour: "#1D1D1F" },
            ]
        }
        function test_statusValueTints(data) {
            ThemeWatcher.setMode("light")
            const v = createTemporaryObject(valueComponent, root, { tint: data.tint, text: "<b>x</b><img src=x>" })
            compare(v.color, Qt.color(data.colour))
            compare(v.text, "<b>x</b><img src=x>")
            compare(v.textFormat, TextEdit.PlainText)
            ThemeWatcher.setMode("auto")
        }

        function test_physicalRow() {
            const view = createTemporaryObject(exitComponent, root, { connectionId: exitId })
            compare(value(view, "physicalRow").text, "Проводное подключение (eth0) 192.0.2.2 через 192.0.2.1")
            AgentHarness.applyState(AgentHarness.fixture("connectionsNoPhysical"))
            compare(value(view, "physicalRow").text, "нет Wi-Fi и Ethernet")
            compare(value(view, "physicalRow").tint, "orange")
            const noSnapshot = state()
            delete noSnapshot.snapshot
            AgentHarness.applyState(noSnapshot)
            verify(!findChild(view, "physicalRow").visible)
        }

        function test_stateOfAServiceThatDoesNotAnswer_data() {
            return [
                { tag: "exit", component: exitComponent, id: exitId },
                { tag: "internal", component: internalComponent, id: office },
            ]
        }
        function test_stateOfAServiceThatDoesNotAnswer(data) {
            const s = state()
            delete s.snapshot
            s.link = { kind: "unreachable", message: "служба не ответила за 20 с" }
            const row = s.rows.find(r => r.id === data.id)
            row.status = "connected"
            row.isOn = true
            row.statusText = "Нет связи со службой"
            row.tone = "idle"
            AgentHarness.applyState(s)
            const view = createTemporaryObject(data.component, root, { connectionId: data.id })
            const cell = value(view, "tunnelRow_state")
            compare(cell.text, "Нет связи со службой")
            compare(cell.tint, "secondary")
            // Nothing else claims a check under way: the service's state is
            // not known.
            const ip = findChild(view, "externalIp")
            if (ip)
                compare(ip.text, "\u2014")
        }

        function test_exitStatuses_data() {
            return [
                { tag: "connected without address", status: "connected", ip: null, text: "проверяется…", tint: "secondary" },
                { tag: "reconnecting without address", status: "reconnecting", ip: null, text: "\u2014", tint: "secondary" },
                { tag: "connected with address", status: "connected", ip: "203.0.113.12", text: "203.0.113.12", tint: "" },
            ]
        }
        function test_exitStatuses(data) {
            const s = state()
            const session = s.snapshot.sessions.find(x => x.id === exitId)
            session.status = data.status
            if (data.ip === null)
                delete session.externalIPv4
            AgentHarness.applyState(s)
            const view = createTemporaryObject(exitComponent, root, { connectionId: exitId })
            const ip = findChild(view, "externalIp")
            compare(ip.text, data.text)
            compare(ip.tint, data.tint)
            compare(ip.mono, data.ip !== null)
            verify(findChild(view, "serverActiveRow").visible)
            verify(!findChild(view, "serverIdleRow").visible)
        }

        function test_exitWaitingOrOff() {
            const s = state()
            s.rows.find(r => r.id === spare).isOn = true
            s.rows.find(r => r.id === spare).note = "Ждёт, пока освободится другой выход"
            AgentHarness.applyState(s)
            const view = createTemporaryObject(exitComponent, root, { connectionId: spare })
            verify(!view.isActive)
            compare(findChild(view, "idleText").text, "Выход включён и ждёт своей очереди: причина — выше.")
            verify(findChild(view, "noteCallout").visible)
            compare(findChild(view, "noteCallout").tone, "warning")
            compare(value(view, "serverIdleRow").text, "203.0.113.13:51820")
            s.rows.find(r => r.id === spare).isOn = false
            AgentHarness.applyState(s)
            compare(findChild(view, "idleText").text,
                    "Включите выход переключателем вверху. Включение гасит другой выход, если он был включён.")
            compare(findChild(view, "directEntries").text, "сетей и адресов — 3, доменов — 2")
        }

        function test_exitActiveRows() {
            const view = createTemporaryObject(exitComponent, root, { connectionId: exitId })
            verify(view.isActive)
            compare(findChild(view, "handshake").text, "1 мин назад")
            compare(value(view, "serverActiveRow").text, "203.0.113.12:51820")
            compare(findChild(view, "dnsValue").text, "127.0.0.1 \u2192 1.1.1.1, 1.0.0.1")
            compare(findChild(view, "dnsSub").text, "через wg0")
            verify(!findChild(view, "tunnelRow_ping").visible)
            compare(findChild(findChild(view, "tunnelRow_since"), "value").text, "1 д 1 ч")
            const spy = createTemporaryObject(spyComponent, root, { target: view, signalName: "openDirectListRequested" })
            waitForRendering(view)
            mouseClick(findChild(view, "openDirectList"))
            compare(spy.count, 1)
        }

        function test_emptyExit() {
            AgentHarness.stop()
            const view = createTemporaryObject(exitComponent, root, { connectionId: exitId })
            compare(view.status, "disconnected")
            compare(value(view, "serverIdleRow").text, ":")
            compare(findChild(view, "directEntries").text, "нет")
            verify(!findChild(view, "physicalRow").visible)
        }

        function test_internalConnected() {
            const view = createTemporaryObject(internalComponent, root, { connectionId: office })
            verify(view.isActive)
            verify(findChild(view, "tunnelRow_ping").visible)  // the watchdog shows pings
            compare(findChild(findChild(view, "tunnelRow_ping"), "value").text, "12 мс")
            compare(findChild(view, "dnsValue").text, "10.1.0.53")
            compare(findChild(view, "dnsSub").text, "прислал шлюз")
            compare(findChild(view, "ipv4Value").text, "10.1.0.0/16")
            compare(view.domainStatuses.length, 3)
            const rows = [0, 1, 2].map(i => findChild(view, "domainStatus_" + i))
            compare(findChild(rows[0], "domainValue").text, "10.1.0.10\n10.1.0.11")
            compare(findChild(rows[1], "domainValue").text, "<b>x</b><img src=x>")
            compare(findChild(rows[1], "domainValue").tint, "orange")
            compare(findChild(rows[2], "domainValue").text, "ещё не резолвился")
            // Below the IPv4 row every domain row has its separator, the first too.
            tryVerify(() => rows.every(r => findChild(r, "separator").visible))
            verify(!findChild(view, "domainsListRow").visible)
            verify(findChild(view, "certificateBottom").visible)
            verify(!findChild(view, "certificateTop").visible)
            // A push changing only the ping leaves the domain rows in place.
            const s = state()
            s.snapshot.sessions[0].ping = { reply: { _0: 30 } }
            AgentHarness.applyState(s)
            verify(findChild(view, "domainStatus_0") === rows[0])
            compare(findChild(findChild(view, "tunnelRow_ping"), "value").text, "30 мс")
        }

        function test_internalReconnectingCountsDown() {
            const s = state()
            s.snapshot.sessions.find(x => x.id === stock).nextAttempt = Date.now() / 1000 + 30
            AgentHarness.applyState(s)
            const view = createTemporaryObject(internalComponent, root, { connectionId: stock })
            const sub = findChild(findChild(view, "tunnelRow_state"), "sub")
            verify(sub.visible)
            verify(/^3 попытки, следующая через \d+ с$/.test(sub.text), sub.text)
            const first = sub.text
            tryVerify(() => sub.text !== first, 3000)  // the page clock counts down
            compare(findChild(view, "warningText").text, "Шлюз отвечает медленно")
            verify(findChild(view, "domainsListRow").visible)
        }

        function test_internalPausedAndStale() {
            const view = createTemporaryObject(internalComponent, root, { connectionId: site })
            const note = findChild(view, "noteCallout")
            verify(note.visible)
            compare(note.tone, "progress")
            verify(findChild(view, "connectNowButton").visible)
            verify(!findChild(view, "fixLoginButton").visible)
            verify(findChild(view, "idleText").visible)
            compare(value(view, "gatewayIdleRow").text, "vpn4.example.com:443")
            const stale = createTemporaryObject(internalComponent, root, { connectionId: archive })
            verify(findChild(stale, "staleCallout").visible)
            compare(findChild(findChild(stale, "tunnelRow_state"), "value").text, "Шлюз молчит")
            compare(findChild(stale, "dnsValue").text, "не нужен: доменов нет")
            compare(value(stale, "domainsNoneRow").text, "нет")
        }

        // A refused sign-in is not retried: the card says only what the
        // plate says, with no hint of a connection waiting for its turn.
        function test_refusedLoginWaitsForNoTurn() {
            const s = state()
            const refused = "Шлюз не принял логин или пароль. Повторов нет: исправьте пароль и включите подключение снова."
            const row = s.rows.find(r => r.id === site)
            Object.assign(row, { status: "authFailed", isOn: true, tone: "failure", statusText: "Ошибка входа", note: refused })
            Object.assign(s.snapshot.sessions.find(x => x.id === site),
                          { status: "authFailed", enabled: true, detail: refused })
            AgentHarness.applyState(s)
            const view = createTemporaryObject(internalComponent, root, { connectionId: site })
            const note = findChild(view, "noteCallout")
            verify(note.visible)
            compare(note.text, refused)
            verify(findChild(view, "fixLoginButton").visible)
            verify(!findChild(view, "idleText").parent.visible)
            // A connection that waits for its turn keeps the hint.
            Object.assign(row, { status: "paused", tone: "idle", statusText: "Пауза" })
            s.snapshot.sessions.find(x => x.id === site).status = "paused"
            AgentHarness.applyState(s)
            verify(findChild(view, "idleText").parent.visible)
            verify(!findChild(view, "fixLoginButton").visible)
        }

        function test_sessionWinsOverRow() {
            const s = state()
            s.rows.find(r => r.id === site).status = "paused"
            s.snapshot.sessions.find(x => x.id === site).status = "connected"
            AgentHarness.applyState(s)
            const view = createTemporaryObject(internalComponent, root, { connectionId: site })
            verify(view.isActive)
            verify(!findChild(view, "connectNowButton").visible)
            // For the fix-login button the row wins.
            s.rows.find(r => r.id === site).status = "authFailed"
            s.snapshot.sessions.find(x => x.id === site).status = "connecting"
            AgentHarness.applyState(s)
            verify(findChild(view, "fixLoginButton").visible)
        }

        function test_connectNowTwiceSendsOne() {
            startWith(state(), { "connection.setEnabled": { ok: {}, delayMs: 400 } })
            const view = createTemporaryObject(internalComponent, root, { connectionId: site })
            const button = findChild(view, "connectNowButton")
            waitForRendering(view)
            verify(button.enabled)
            mouseClick(button)
            verify(button.busy && !button.enabled)
            mouseClick(button)
            Agent.toggle(site, true)
            tryVerify(() => !view.switching, 10000)
            compare(AgentHarness.sentCommands().filter(c => c === "connection.setEnabled").length, 1)
        }

        function test_untrustedCertificateAtTheTop() {
            const view = createTemporaryObject(internalComponent, root, { connectionId: branch })
            const top = findChild(view, "certificateTop")
            verify(top.visible)
            verify(!findChild(view, "certificateBottom").visible)
            verify(top.y < findChild(view, "tunnelSection").y)
            compare(value(top, "certSubject").text, "CN=vpn3.example.com")
            compare(value(top, "certFingerprint").text.split("\n").length, 4)
            compare(findChild(top, "copyFingerprint").copyText, "ab".repeat(32))
            verify(findChild(top, "trustButton").visible)
            const s = state()
            s.snapshot.sessions.find(x => x.id === branch).certificateIssuer = ""
            s.snapshot.sessions.find(x => x.id === branch).certificateSubject = "<b>x</b><img src=x>"
            AgentHarness.applyState(s)
            verify(!findChild(top, "certIssuer").visible)
            compare(value(top, "certSubject").text, "<b>x</b><img src=x>")
            s.configuration.profiles.find(p => p.id === branch).trustedCertificates = ["cd".repeat(32)]
            AgentHarness.applyState(s)
            compare(value(top, "certCheck").text, "системные корневые и доверенные отпечатки: 1")
        }

        function test_trustFromTheStatusView_data() {
            return [
                { tag: "failed", reply: { ok: { outcome: "failed", message: "Сертификат изменился, проверьте ещё раз" } },
                  error: "Сертификат изменился, проверьте ещё раз", asks: false },
                { tag: "error", reply: { error: { code: "notFound", message: "Подключение не найдено" } },
                  error: "Подключение не найдено", asks: false },
                { tag: "saved", reply: { ok: { outcome: "saved" } }, error: "", asks: false },
                { tag: "saved, gateway held", reply: { ok: { outcome: "saved", ask: {
                      id: "00000000-0000-4000-8000-000000000003", title: "Шлюз занят", message: "Шлюз держит ноутбук",
                      holder: "ноутбук", choices: [{ choice: "oneHour", title: "Час" }] } } },
                  error: "", asks: true },
            ]
        }
        function test_trustFromTheStatusView(data) {
            const rule = JSON.parse(JSON.stringify(data.reply))
            rule.delayMs = 300
            startWith(state(), { "connection.trustCertificate": rule })
            const view = createTemporaryObject(internalComponent, root, { connectionId: branch })
            const button = findChild(view, "trustButton")
            waitForRendering(view)
            mouseClick(button)
            verify(view.trusting)
            mouseClick(button)
            view.trust()
            tryVerify(() => !view.trusting, 10000)
            compare(view.trustError, data.error)
            compare(findChild(view, "trustError").visible, data.error !== "")
            compare(findChild(view, "trustError").color, Theme.red)
            const trusts = AgentHarness.requests().filter(r => r.cmd === "connection.trustCertificate")
            compare(trusts.length, 1)
            compare(trusts[0].args.sha256, "ab".repeat(32))
            compare(Agent.gatewayPrompt.id === branch, data.asks)
            Agent.dismissGatewayPrompt()
        }

        function test_answerAfterTheViewIsGone() {
            startWith(state(), { "connection.trustCertificate": { ok: { outcome: "failed", message: "нет" }, delayMs: 300 } })
            const view = internalComponent.createObject(root, { connectionId: branch })
            view.trust()
            view.destroy()
            wait(600)
            compare(AgentHarness.sentCommands(), ["connection.trustCertificate"])
        }

        function test_domainRows() {
            const empty = createTemporaryObject(domainComponent, root, { status: {} })
            compare(findChild(empty, "domainName").text, "")
            compare(findChild(empty, "domainValue").text, "ещё не резолвился")
            compare(findChild(empty, "domainValue").tint, "secondary")
            verify(!findChild(empty, "problemIcon").visible)
            const both = createTemporaryObject(domainComponent, root,
                                               { status: { name: "a.example", addresses: ["192.0.2.1"], problem: "<b>x</b><img src=x>" } })
            compare(findChild(both, "domainValue").text, "<b>x</b><img src=x>")
            verify(findChild(both, "problemIcon").visible)
            const emptyProblem = createTemporaryObject(domainComponent, root,
                                                       { status: { name: "a.example", addresses: ["192.0.2.1", "192.0.2.2"], problem: "" } })
            compare(findChild(emptyProblem, "domainValue").text, "192.0.2.1\n192.0.2.2")
            verify(findChild(emptyProblem, "domainValue").mono)
            verify(!findChild(emptyProblem, "problemIcon").visible)
        }

        function test_warnings() {
            const none = createTemporaryObject(warningsComponent, root, { warnings: [] })
            verify(!none.visible)
            const three = createTemporaryObject(warningsComponent, root, { warnings: ["один", "<b>два</b>", "три"] })
            verify(three.visible)
            const lines = [0, 1, 2].map(i => three.lines.itemAt(i))
            tryVerify(() => lines[2].y > lines[1].y)
            compare(lines.map(line => findChild(line, "separator").visible), [false, true, true])
            compare(findChild(lines[1], "warningText").text, "<b>два</b>")
        }

        function test_englishStatus() {
            AgentHarness.setLanguage("en")
            const view = createTemporaryObject(exitComponent, root, { connectionId: spare })
            compare(findChild(view, "idleText").text,
                    "Turn the exit node on with the switch at the top. Turning it on turns off the other exit node if it was on.")
            compare(findChild(view, "directEntries").text, "networks and addresses — 3, domains — 2")
            AgentHarness.setLanguage("ru")
        }
    }
}
