import QtQuick
import QtTest
import Pelorin
import PelorinTesting

// The first start, a connection added through the add menu, and the exit
// from a pasted text by the keyboard alone: Tab to each control, Space or
// Return on it, typed text, Escape to close.
Item {
    id: root
    width: 400
    height: 300

    JourneyCase {
        id: journey
        name: "KeyboardOnly"
        host: root
        journeyName: "keyboard-only"

        function cleanup() { closeWindow() }

        // Tab to a field, then the text typed (the field is empty).
        function typeByKeys(name, text) {
            tabTo(name)
            AgentHarness.typeText(window, text)
        }
        function savedId(kind, title) {
            const saved = (JourneyHarness.profilesFile()[kind] || []).filter(p => p.name === title)
            return saved.length === 1 ? String(saved[0].id).toUpperCase() : ""
        }

        function test_firstStartByKeyboard() {
            openWindow("ru")
            const connections = pane("connections")
            tryCompare(connections, "mode", "empty", 30000)
            press("newProfileButton")
            const wizard = connections.wizard
            tryVerify(() => wizard.opened, 30000)
            press("choiceInternal")
            tryVerify(() => wizard.profileForm.loaded, 30000)
            press("wizNext")
            tryCompare(wizard, "step", "gateway", 30000)
            typeByKeys("wizName", "Офис")
            typeByKeys("wizHost", JourneyHarness.gateway())
            press("wizNext")
            tryCompare(wizard, "step", "login", 30000)
            typeByKeys("wizUsername", "cert")
            typeByKeys("wizPassword", "lab-password")
            press("wizNext")
            tryCompare(wizard, "step", "routes", 30000)
            typeByKeys("wizAddresses", "10.0.0.0/24")
            press("wizNext")
            tryCompare(wizard, "step", "names", 30000)
            typeByKeys("wizDomains", "intranet.corp.test")
            press("wizNext")
            tryCompare(wizard, "step", "review", 30000)
            picture("review")
            press("wizNext")
            tryVerify(() => !wizard.opened, 30000, "the wizard closes")
            let id = ""
            tryVerify(() => (id = savedId("profiles", "Офис")) !== "", 30000)
            shown("trustButton")
            picture("certificate")
            tabTo("trustButton")
            keyClick(Qt.Key_Space)
            waitFor(() => row(id) && row(id).tone === "good", 90000,
                    () => "connected: " + (row(id) ? row(id).subtitle : ""))
            const ping = inClient("ping -c 1 -W 5 10.0.0.1")
            compare(ping.status, 0, ping.output)
            press("probeButton")
            const report = shown("probeReport")
            picture("route-probe")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !report.visible || report.width === 0 || !findChild(window.contentItem.parent, "probeReport").visible,
                      30000, "Escape closes the route check")
        }

        // The focus is in the named item, and it is not the only one that
        // shows the wizard's focus frame: the picture shows where typing goes.
        function focusedOn(name) {
            tryVerify(() => focusIn(name), 30000, "the focus in " + name + ", not in "
                      + (window.activeFocusItem ? window.activeFocusItem.objectName : "nothing"))
        }

        // Tab to "Добавить", Return: the menu opens on its first entry, and
        // Return chooses it. In the wizard Return goes on from each field
        // (and stays, showing what is missing, where the step is wanting),
        // a list keeps Return for its line breaks and goes on by Ctrl+Return,
        // and every step begins with the focus on its first field; the review
        // on its "Добавить". Once the wizard has closed, the menu opens on its
        // first entry again.
        function test_addThroughTheMenuByKeys_data() {
            return languages()
        }
        function test_addThroughTheMenuByKeys(data) {
            openWindow(data.lang, true)
            const connections = pane("connections")
            tryCompare(connections, "mode", "split", 30000)
            const add = shown("addButton")
            tabTo("addButton")
            keyClick(Qt.Key_Return)
            const menu = item("addMenu", connections)
            tryVerify(() => menu.opened, 30000, "the add menu")
            const first = menu.itemAt(0)
            compare(first.objectName, "addProfileItem")
            tryVerify(() => first.highlighted && menu.currentIndex === 0, 30000, "the menu's first entry current")
            picture("menu-by-keys")
            keyClick(Qt.Key_Return)
            tryVerify(() => connections.wizard && connections.wizard.opened, 30000, "the wizard")
            const wizard = connections.wizard
            tryVerify(() => !menu.visible, 30000)
            tryCompare(wizard, "step", "intro", 30000)
            tryVerify(() => wizard.profileForm.loaded, 30000)
            focusedOn("wizNext")
            keyClick(Qt.Key_Return)

            tryCompare(wizard, "step", "gateway", 30000)
            focusedOn("wizName")
            picture("gateway-begins-at-the-name")
            const title = t("Офис у клавиш", "Keyboard office")
            AgentHarness.typeText(window, title)
            // Return with the name alone: the step stays, says the address
            // is missing and takes the focus there, so the address typed
            // next goes into it, not into the name.
            keyClick(Qt.Key_Return)
            const host = item("wizHost", wizard.contentItem)
            tryVerify(() => wizard.session.showErrors && !wizard.busy && host.errors.length > 0, 30000,
                      "the missing address shown")
            compare(wizard.step, "gateway")
            compare(host.errors, [t("Укажите адрес шлюза FortiGate", "Enter the FortiGate gateway address")])
            focusedOn("wizHost")
            picture("gateway-address-missing")
            AgentHarness.typeText(window, JourneyHarness.gateway())
            compare(item("wizName", wizard.contentItem).text, title)
            compare(host.text, JourneyHarness.gateway())
            keyClick(Qt.Key_Return)

            tryCompare(wizard, "step", "login", 30000)
            focusedOn("wizUsername")
            // Return with no login: the step stays and says what is missing.
            keyClick(Qt.Key_Return)
            const username = item("wizUsername", wizard.contentItem)
            tryVerify(() => wizard.session.showErrors && !wizard.busy && username.errors.length > 0, 30000,
                      "the missing login shown")
            compare(wizard.step, "login")
            compare(username.errors, [t("Укажите логин", "Enter the username")])
            focusedOn("wizUsername")
            picture("login-missing")
            AgentHarness.typeText(window, "cert")
            // Return with the login alone: the focus goes on to the password.
            keyClick(Qt.Key_Return)
            const password = item("wizPassword", wizard.contentItem)
            tryVerify(() => wizard.session.showErrors && !wizard.busy && password.errors.length > 0, 30000,
                      "the missing password shown")
            compare(wizard.step, "login")
            compare(password.errors, [t("Укажите пароль", "Enter the password")])
            focusedOn("wizPassword")
            picture("password-missing")
            AgentHarness.typeText(window, "lab-password")
            compare(username.text, "cert")
            keyClick(Qt.Key_Return)

            tryCompare(wizard, "step", "routes", 30000)
            focusedOn("wizAddresses")
            // Networks of their own: the lab's connection holds 10.0.0.0/24.
            AgentHarness.typeText(window, "10.0.2.0/24")
            keyClick(Qt.Key_Return)
            AgentHarness.typeText(window, "10.0.3.5")
            const addresses = item("wizAddresses", wizard.contentItem)
            compare(addresses.text, "10.0.2.0/24\n10.0.3.5")
            wait(500)
            compare(wizard.step, "routes")
            picture("routes-line-break")
            keyClick(Qt.Key_Return, Qt.ControlModifier)

            waitFor(() => wizard.step === "names", 30000,
                    () => "Ctrl+Return goes on from the list: " + JSON.stringify(addresses.errors))
            focusedOn("wizDomains")
            AgentHarness.typeText(window, "wiki.keys.test")
            keyClick(Qt.Key_Tab)
            focusedOn("wizDns")
            keyClick(Qt.Key_Return)

            tryCompare(wizard, "step", "review", 30000)
            focusedOn("wizNext")
            compare(wizard.nextButton.text, t("Добавить", "Add"))
            picture("review-begins-at-add")
            keyClick(Qt.Key_Return)
            tryVerify(() => !wizard.visible, 30000, "the wizard closes")
            let id = ""
            tryVerify(() => (id = savedId("profiles", title)) !== "", 30000, "the saved connection")
            const saved = JourneyHarness.profilesFile().profiles.filter(p => p.name === title)[0]
            compare(saved.username, "cert")
            // "Подключить сразу" was on: the service has it switched on.
            tryVerify(() => serviceSession(id) && serviceSession(id).enabled === true, 30000,
                      "the new connection on in the service")
            tryVerify(() => add.activeFocus, 30000, "the focus back on the add button")

            // The menu, opened again once the wizard has closed, starts on
            // its first entry once more.
            keyClick(Qt.Key_Return)
            tryVerify(() => menu.opened, 30000, "the add menu again")
            tryVerify(() => first.highlighted && menu.currentIndex === 0, 30000, "the first entry current again")
            picture("menu-again")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !menu.visible, 30000)
            tryVerify(() => add.activeFocus, 30000, "the focus on the add button")
        }

        // An exit typed in by keys: Return on a step that still wants
        // something stays, says what, and takes the focus into the field
        // that misses it; what is typed next goes there.
        function test_wantingExitStepsTakeTheFocusToWhatIsMissing_data() {
            return languages()
        }
        function test_wantingExitStepsTakeTheFocusToWhatIsMissing(data) {
            openWindow(data.lang, true)
            const connections = pane("connections")
            tryCompare(connections, "mode", "split", 30000)
            shown("addButton")
            tabTo("addButton")
            keyClick(Qt.Key_Return)
            const menu = item("addMenu", connections)
            tryVerify(() => menu.opened, 30000, "the add menu")
            for (let i = 0; i < 6 && !(menu.currentIndex >= 0 && menu.itemAt(menu.currentIndex).objectName === "addExitItem"); ++i)
                keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            tryVerify(() => connections.wizard && connections.wizard.opened, 30000, "the wizard")
            const wizard = connections.wizard
            tryCompare(wizard, "step", "start", 30000)
            tabTo("choiceManual")
            keyClick(Qt.Key_Return)

            tryCompare(wizard, "step", "server", 30000)
            focusedOn("wizServerHost")
            AgentHarness.typeText(window, "203.0.113.10")
            keyClick(Qt.Key_Return)
            const key = item("wizServerKey", wizard.contentItem)
            tryVerify(() => wizard.session.showErrors && !wizard.busy && key.errors.length > 0, 30000,
                      "the missing server key shown")
            compare(wizard.step, "server")
            compare(key.errors, [t("Вставьте публичный ключ сервера", "Paste the server public key")])
            focusedOn("wizServerKey")
            picture("server-key-missing")
            const serverKey = /PublicKey\s*=\s*(\S+)/.exec(JourneyHarness.wireGuardText())[1]
            AgentHarness.typeText(window, serverKey)
            compare(key.text, serverKey)
            compare(item("wizServerHost", wizard.contentItem).text, "203.0.113.10")
            keyClick(Qt.Key_Return)

            tryCompare(wizard, "step", "clientKey", 30000)
            focusedOn("wizPsk")
            keyClick(Qt.Key_Return)

            tryCompare(wizard, "step", "tunnel", 30000)
            focusedOn("wizTunnelAddress")
            // The offered address taken out, and Return from the DNS field:
            // the focus goes back up to the address.
            keySequence("ctrl+a")
            keyClick(Qt.Key_Delete)
            tabTo("wizExitDns")
            keyClick(Qt.Key_Return)
            const tunnel = item("wizTunnelAddress", wizard.contentItem)
            tryVerify(() => wizard.session.showErrors && !wizard.busy && tunnel.errors.length > 0, 30000,
                      "the missing tunnel address shown")
            compare(wizard.step, "tunnel")
            focusedOn("wizTunnelAddress")
            picture("tunnel-address-missing")
            AgentHarness.typeText(window, "10.66.66.9/32")
            compare(tunnel.text, "10.66.66.9/32")
            compare(item("wizExitDns", wizard.contentItem).text, "1.1.1.1, 1.0.0.1")
            keyClick(Qt.Key_Return)

            tryCompare(wizard, "step", "nameCountry", 30000)
            focusedOn("wizExitName")
            keyClick(Qt.Key_Return)
            tryCompare(wizard, "step", "review", 30000)
            focusedOn("wizNext")
            // Nothing is added: Escape, and the question answered.
            keyClick(Qt.Key_Escape)
            answer(wizard.closeDialog, wizard.closeDialog.acceptText)
            tryVerify(() => !wizard.visible, 30000, "the wizard closes")
            compare((JourneyHarness.profilesFile().exits || []).length, 1)
        }

        function test_exitFromPastedTextByKeyboard() {
            openWindow("ru")
            const connections = pane("connections")
            tryCompare(connections, "mode", "empty", 30000)
            Clipboard.setText(JourneyHarness.wireGuardText())
            press("newExitButton")
            const wizard = connections.wizard
            tryVerify(() => wizard.opened, 30000)
            press("choicePaste")
            tryCompare(wizard, "step", "nameCountry", 30000)
            typeByKeys("wizExitName", "Лаб-выход")
            press("wizNext")
            tryCompare(wizard, "step", "review", 30000)
            picture("exit-review")
            press("wizNext")
            tryVerify(() => !wizard.opened, 30000, "the wizard closes")
            let id = ""
            tryVerify(() => (id = savedId("exits", "Лаб-выход")) !== "", 30000)
            waitFor(() => row(id) && row(id).tone === "good", 90000,
                    () => "connected: " + (row(id) ? row(id).subtitle : ""))
            tryVerify(() => {
                const shake = JourneyHarness.inService("wg show pelorin-wg latest-handshakes").output.trim().split(/\s+/)
                return shake.length === 2 && Number(shake[1]) > 0
            }, 60000, "the handshake")
            const lookup = inClient("dig +short +time=3 +tries=2 @10.66.66.1 echo.lab.test A")
            compare(lookup.output.trim(), "10.66.66.1", lookup.output)
            picture("exit-connected")
            // The switch by the keyboard: off.
            tabTo("headerSwitch")
            keyClick(Qt.Key_Space)
            waitFor(() => row(id).tone === "idle", 60000, () => "off: " + row(id).subtitle)
            tryVerify(() => serviceSession(id) && serviceSession(id).enabled === false, 30000)
            picture("exit-off")
            // The idle exit's hint takes two lines and runs into the row
            // under it: its row keeps a one-line height.
            const idle = shown("idleText")
            const dnsRow = shownChild(idle.parent.parent.parent, "dnsRow") || shown("dnsRow")
            const idleBottom = idle.mapToItem(null, 0, idle.height).y
            const dnsTop = dnsRow.mapToItem(null, 0, 0).y
            verify(idleBottom <= dnsTop + 1, "hint ends at " + idleBottom + ", the DNS row starts at " + dnsTop)
        }
    }
}
