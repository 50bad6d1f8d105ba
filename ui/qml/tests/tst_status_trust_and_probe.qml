import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 900
    height: 700

    readonly property string office: "00000000-0000-4000-8000-000000000001"
    readonly property string branch: "00000000-0000-4000-8000-000000000003"

    // Stands for the editor's form controller: it records what the box asks.
    Component {
        id: formComponent
        QtObject {
            property bool loaded: true
            property var calls: []
            function flush() {
                calls = calls.concat(["flush"])
                Agent.call("edit.update", { target: { kind: "profile", id: root.branch } })
            }
            function adopt(edit) { calls = calls.concat(["adopt"]) }
            function reload() { calls = calls.concat(["reload"]) }
        }
    }
    Component {
        id: boxComponent
        Column {
            property alias box: trustBox
            width: 700
            Rectangle { width: parent.width; height: 10 }
            CertificateTrustBox { id: trustBox }
        }
    }
    Component {
        id: probeComponent
        RouteProbeDialog {}
    }
    Component {
        id: lineComponent
        ProbeLineView { width: 500 }
    }

    TestCase {
        name: "TrustAndProbe"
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
        function makeBox(props) {
            const holder = createTemporaryObject(boxComponent, root)
            for (const key in props)
                holder.box[key] = props[key]
            return holder.box
        }

        function test_wrapping_data() {
            return [
                { tag: "300 gives 16", width: 300, lines: 2 },
                { tag: "299 gives 8", width: 299, lines: 4 },
                { tag: "150 gives 8", width: 150, lines: 4 },
                { tag: "149 gives 4", width: 149, lines: 8 },
            ]
        }
        function test_wrapping(data) {
            const box = makeBox({ connectionId: branch })
            // value = width - 28 - label - 12; fingerprint = value - 32
            box.parent.width = data.width + 32 + 28 + box.labelWidth + 12
            compare(box.fingerprintWidth, data.width)
            const lines = box.fingerprintLines.split("\n")
            compare(lines.length, data.lines)
            for (const line of lines)
                verify(!line.endsWith(":"))
        }

        function test_formatting() {
            const box = makeBox({ connectionId: branch })
            compare(box.formatFingerprint("ab".repeat(32)), "AB:".repeat(31) + "AB")
            for (const odd of ["a".repeat(63), "g".repeat(64), "1".repeat(40)])
                compare(box.formatFingerprint(odd), odd)
            compare(box.wrapPairs("ab:cd:ef", 2), "ab:cd\nef")
            compare(box.wrapPairs("abc:d", 2), "abc:d")
            box.parent.width = 100
            compare(box.valueWidth, 0)
            compare(box.fingerprintWidth, 0)
        }

        function test_oddFingerprintStaysOnOneLine() {
            const s = state()
            const odd = "a".repeat(63)
            s.snapshot.sessions.find(x => x.id === branch).certificateSHA256 = odd
            AgentHarness.applyState(s)
            const box = makeBox({ connectionId: branch })
            verify(box.visible)
            const text = findChild(box, "trustFingerprint")
            compare(text.text, odd)
            compare(text.wrapMode, TextEdit.NoWrap)
            compare(text.Accessible.name, "Отпечаток SHA-256: " + odd)
        }

        function test_wholeSectionMode() {
            const s = state()
            s.configuration.profiles.find(p => p.id === office).trustedCertificates = ["cd".repeat(32)]
            AgentHarness.applyState(s)
            const box = makeBox({ connectionId: office.toLowerCase(), showCheck: true, onlyWhenUntrusted: false })
            verify(box.visible)
            verify(!box.untrusted)
            compare(findChild(box, "trustCheckText").text, "системные корневые и доверенные отпечатки: 1")
            verify(!findChild(box, "trustFingerprintRow").visible)
            const editorMode = makeBox({ connectionId: office })
            verify(!editorMode.visible)
            const fresh = makeBox({ connectionId: "", showCheck: true, onlyWhenUntrusted: false })
            compare(findChild(fresh, "trustCheckText").text, "по системным корневым сертификатам")
        }

        function test_untrustedWithoutFingerprintIsNotUntrusted() {
            const s = state()
            s.snapshot.sessions.find(x => x.id === branch).certificateSHA256 = ""
            AgentHarness.applyState(s)
            const box = makeBox({ connectionId: branch })
            verify(!box.visible)
            box.trust()
            verify(!box.busy)
        }

        function test_updateLeavesBeforeTrust() {
            startWith(state(), { "connection.trustCertificate": { ok: { outcome: "saved", edit: {
                target: { kind: "profile", id: branch }, profile: { isNew: false, profile: {} } } }, delayMs: 300 } })
            const form = createTemporaryObject(formComponent, root)
            const box = makeBox({ connectionId: branch, form: form })
            let trusted = 0
            box.trusted.connect(() => ++trusted)
            waitForRendering(box)
            mouseClick(findChild(box, "trustButton"))
            verify(box.busy)
            mouseClick(findChild(box, "trustButton"))
            box.trust()
            tryVerify(() => !box.busy, 10000)
            compare(AgentHarness.sentCommands(), ["edit.update", "connection.trustCertificate"])
            compare(AgentHarness.requests().find(r => r.cmd === "connection.trustCertificate").args.sha256, "ab".repeat(32))
            compare(form.calls, ["flush", "adopt"])
            compare(trusted, 1)
        }

        function test_replies_data() {
            return [
                { tag: "failed", rule: { ok: { outcome: "failed", message: "Подключение уже удалено" } },
                  error: "Подключение уже удалено", calls: ["flush"], trusted: 0 },
                { tag: "invalid", rule: { ok: { outcome: "invalid" } },
                  error: "Отпечаток не добавлен.", calls: ["flush"], trusted: 0 },
                { tag: "error", rule: { error: { code: "timeout", message: "Агент не ответил на команду за 90 с" } },
                  error: "Агент не ответил на команду за 90 с", calls: ["flush"], trusted: 0 },
                { tag: "saved without edit", rule: { ok: { outcome: "saved" } }, error: "", calls: ["flush", "reload"], trusted: 1 },
            ]
        }
        function test_replies(data) {
            startWith(state(), { "connection.trustCertificate": data.rule })
            const form = createTemporaryObject(formComponent, root)
            const box = makeBox({ connectionId: branch, form: form })
            let trusted = 0
            box.trusted.connect(() => ++trusted)
            box.trust()
            tryVerify(() => !box.busy, 10000)
            compare(box.errorText, data.error)
            const error = findChild(box, "trustError")
            compare(error.visible, data.error !== "")
            compare(error.color, Theme.red)
            compare(form.calls, data.calls)
            compare(trusted, data.trusted)
            if (data.error !== "") {
                // The next try clears the message at once.
                box.trust()
                compare(box.errorText, "")
                tryVerify(() => !box.busy, 10000)
            }
        }

        function test_noLinkNoTrust() {
            const s = state()
            s.link = { kind: "connecting" }
            AgentHarness.applyState(s)
            const box = makeBox({ connectionId: branch })
            verify(!findChild(box, "trustButton").enabled)
        }

        function test_probeOnePerOpening() {
            startWith(state(), { "connection.probe": { ok: AgentHarness.fixture("connectionsProbeReport"), delayMs: 200 } })
            const sheet = createTemporaryObject(probeComponent, root, { connectionId: office, title: "Офис" })
            sheet.open()
            tryVerify(() => sheet.opened)
            verify(findChild(sheet.contentItem, "probeWaiting").visible)
            verify(findChild(sheet.header, "probeSpinner").visible)
            verify(!findChild(sheet.footer, "retryButton").enabled)
            verify(!findChild(sheet.footer, "copyReportButton").visible)
            tryVerify(() => sheet.hasReport, 10000)
            compare(AgentHarness.sentCommands(), ["connection.probe"])
            compare(findChild(sheet.contentItem, "probeSummary").text, "Маршруты в порядке")
            compare(findChild(sheet.contentItem, "probePhysical").text, "Проводное подключение (eth0) 192.0.2.2 через 192.0.2.1")
            verify(findChild(sheet.footer, "copyReportButton").visible)
            verify(findChild(sheet.footer, "doneButton").activeFocus)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !sheet.visible)
            compare(sheet.probeResult, null)
            sheet.open()
            tryVerify(() => sheet.hasReport, 10000)
            compare(AgentHarness.sentCommands(), ["connection.probe", "connection.probe"])
        }

        function test_retryKeepsTheOldReport() {
            startWith(state(), { "connection.probe": { sequence: [
                { ok: AgentHarness.fixture("connectionsProbeReport") },
                { error: { code: "failed", message: "<b>x</b><img src=x>" }, delayMs: 400 } ] } })
            const sheet = createTemporaryObject(probeComponent, root, { connectionId: office })
            sheet.open()
            tryVerify(() => sheet.hasReport, 10000)
            const copy = findChild(sheet.footer, "copyReportButton")
            mouseClick(findChild(sheet.footer, "retryButton"))
            verify(sheet.running)
            verify(!findChild(sheet.contentItem, "probeWaiting").visible)
            verify(findChild(sheet.contentItem, "probeReport").visible)
            verify(copy.visible)
            mouseClick(copy)
            verify(Clipboard.text.startsWith("Маршруты в порядке\nСервер: 198.51.100.2 \u2192 eth0 через 192.0.2.1"))
            compare(copy.text, "Скопировано")
            tryVerify(() => !sheet.running, 10000)
            verify(!copy.visible)
            const error = findChild(sheet.contentItem, "probeError")
            verify(error.visible)
            compare(error.detail, "<b>x</b><img src=x>")
            verify(findChild(sheet.footer, "retryButton").enabled)
        }

        function test_staleAnswerIsDropped() {
            startWith(state(), { "connection.probe": { sequence: [
                { ok: { summary: "первый" }, delayMs: 400 }, { ok: { summary: "второй" }, delayMs: 800 } ] } })
            const sheet = createTemporaryObject(probeComponent, root, { connectionId: office })
            sheet.open()
            tryVerify(() => sheet.opened)
            sheet.close()
            tryVerify(() => !sheet.visible)
            sheet.open()
            wait(600)
            compare(sheet.probeResult, null)
            verify(findChild(sheet.contentItem, "probeWaiting").visible)
            tryVerify(() => sheet.hasReport, 10000)
            compare(findChild(sheet.contentItem, "probeSummary").text, "второй")
        }

        function test_withoutAgent() {
            AgentHarness.stop()
            const sheet = createTemporaryObject(probeComponent, root, { connectionId: office })
            sheet.open()
            verify(sheet.probeResult === null)
            tryVerify(() => sheet.probeResult !== null)
            const error = findChild(sheet.contentItem, "probeError")
            verify(error.visible)
            compare(error.text, "Проверка не выполнена")
            compare(error.detail, "Нет связи с агентом")
        }

        function test_emptyReply() {
            startWith(state(), { "connection.probe": { ok: {} } })
            const sheet = createTemporaryObject(probeComponent, root, { connectionId: office })
            sheet.open()
            tryVerify(() => sheet.hasReport, 10000)
            compare(findChild(sheet.contentItem, "probeSummary").text, "")
            verify(!findChild(sheet.contentItem, "probeForeign").visible)
            const physical = findChild(sheet.contentItem, "probePhysical")
            compare(physical.text, "нет Wi-Fi и Ethernet")
            compare(physical.color, Theme.orange)
            verify(findChild(sheet.footer, "copyReportButton").visible)
            sheet.copyReport()
            compare(Clipboard.text, "\nФизическая сеть: нет")
        }

        function test_clickOutsideKeepsTheSheetAndKeysScroll() {
            const report = AgentHarness.fixture("connectionsProbeReport")
            for (let i = 0; i < 20; ++i)
                report.lines.push({ label: "Адрес " + i, address: "198.51.100." + i, interface: "eth0", verdict: "ok", note: "" })
            report.foreignFullTunnel = ["0.0.0.0/1 dev tun9", "128.0.0.0/1 dev tun9"]
            startWith(state(), { "connection.probe": { ok: report } })
            const sheet = createTemporaryObject(probeComponent, root, { connectionId: office })
            sheet.open()
            tryVerify(() => sheet.hasReport, 10000)
            compare(findChild(sheet.contentItem, "probeForeign").detail, "0.0.0.0/1 dev tun9\n128.0.0.0/1 dev tun9")
            const done = findChild(sheet.footer, "doneButton")
            tryVerify(() => done.activeFocus)
            const page = sheet.page
            tryVerify(() => page.contentHeight > page.height)
            const steps = [[Qt.Key_Down, y => y === 40], [Qt.Key_End, y => y === page.contentHeight - page.height],
                           [Qt.Key_Up, y => y === page.contentHeight - page.height - 40], [Qt.Key_Home, y => y === 0],
                           [Qt.Key_PageDown, y => y > 40], [Qt.Key_PageUp, y => y === 0]]
            for (const [key, check] of steps) {
                keyClick(key)
                verify(check(page.contentY), "key " + key + " left the page at " + page.contentY)
                verify(sheet.visible)
            }
            mouseClick(root, 5, 5)
            verify(sheet.visible)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !sheet.visible)
        }

        function test_lines_data() {
            return [
                { tag: "empty", line: {}, icon: "minus-circle", iface: "нет маршрута", name: ": нет маршрута", note: false },
                { tag: "odd verdict", line: { label: "A", verdict: "<b>x</b>", interface: "eth0" }, icon: "minus-circle",
                  iface: "eth0", name: "A: eth0", note: false },
                { tag: "problem", line: { label: "DNS", address: "10.0.0.53", verdict: "problem", note: "<b>x</b><img src=x>" },
                  icon: "x-octagon", iface: "нет маршрута", name: "DNS 10.0.0.53: нет маршрута", note: true },
                { tag: "null address", line: { label: "B", address: null, verdict: "ok", interface: "wg0", note: "" },
                  icon: "check-circle", iface: "wg0", name: "B: wg0", note: false },
            ]
        }
        function test_lines(data) {
            const line = createTemporaryObject(lineComponent, root, { line: data.line })
            compare(findChild(line, "verdictIcon").name, data.icon)
            compare(findChild(line, "probeInterface").text, data.iface)
            compare(line.Accessible.name, data.name)
            compare(findChild(line, "probeNote").visible, data.note)
            if (data.note)
                compare(findChild(line, "probeNote").text, data.line.note)
            compare(findChild(line, "probeAddress").visible, data.line.address !== undefined && data.line.address !== null)
        }

        function test_gatewayWithoutInterface() {
            const line = createTemporaryObject(lineComponent, root, { line: { label: "C", gateway: "192.0.2.1", verdict: "warning" } })
            compare(findChild(line, "probeInterface").text, "нет маршрута")
            compare(findChild(line, "probeGateway").text, "через 192.0.2.1")
            compare(line.verdictColor, Theme.orange)
        }

        function test_englishSheet() {
            AgentHarness.setLanguage("en")
            AgentHarness.stop()
            const sheet = createTemporaryObject(probeComponent, root, { connectionId: office })
            sheet.open()
            tryVerify(() => sheet.probeResult !== null)
            compare(findChild(sheet.contentItem, "probeError").text, "Check failed")
            compare(findChild(sheet.footer, "doneButton").text, "Done")
            AgentHarness.setLanguage("ru")
        }
    }
}
