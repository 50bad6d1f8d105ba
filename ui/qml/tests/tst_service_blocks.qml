import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 600
    height: 900

    readonly property string noServiceGuidance: "запустите её: sudo systemctl start pelorin-daemon. Если защита была снята после отказа службы: "
        + "sudo systemctl reset-failed pelorin-daemon && sudo systemctl restart pelorin-daemon."
    readonly property string noticeText: "<b>x</b><img src=x> Защита снята\n\nСлужба упала.\n  1. Перезапустите службу: sudo systemctl restart pelorin-daemon"

    ServiceBanner { id: banner; width: 560 }
    ServiceStateBlock {
        id: ownBlock
        y: 600
        width: 500
        kind: "noAccess"
        title: "<b>x</b><img src=x>"
        guidance: "Добавьте пользователя в группу pelorin (sudo adduser $USER pelorin) и войдите в систему заново."
    }

    function stateWith(extra) {
        const state = { link: { kind: "ready" } }
        for (const key in extra)
            state[key] = extra[key]
        return state
    }

    TestCase {
        name: "ServiceBlocks"
        when: windowShown

        function cleanupTestCase() { AgentHarness.stop() }
        function shownNames() {
            const names = []
            for (let i = 0; i < banner.children.length; ++i) {
                const child = banner.children[i]
                if (child.visible && child.objectName !== "")
                    names.push(child.objectName)
            }
            return names
        }
        function startWith(extra, commands) {
            AgentHarness.start({ state: root.stateWith(extra), commands: commands || {} })
            tryVerify(() => Agent.hasState, 5000)
        }

        function test_ownBlockerLooks() {
            ThemeWatcher.setMode("light")
            compare(ownBlock.commands, ["sudo adduser $USER pelorin"])
            compare(findChild(ownBlock, "serviceTitle").text, "<b>x</b><img src=x>")
            verify(ownBlock.detail.indexOf("background-color:#FFFFFF") > 0)
            verify(ownBlock.Accessible.description.indexOf("&nbsp;") < 0)
            verify(ownBlock.Accessible.description.indexOf("<") < 0 || ownBlock.Accessible.description.indexOf("<span") < 0)
            mouseClick(findChild(ownBlock, "serviceCopyCommand"))
            compare(Clipboard.text, "sudo adduser $USER pelorin")
            ownBlock.titleOnly = true
            compare(ownBlock.detail, "")
            verify(!findChild(ownBlock, "serviceCopyCommand").visible)
            ownBlock.titleOnly = false
            ownBlock.compact = true
            compare(ownBlock.tone, "warning")
            verify(findChild(ownBlock, "serviceOpenSettings").visible)
            compare(findChild(ownBlock, "serviceRetry").kind, "primary")
            ownBlock.compact = false
            ThemeWatcher.setMode("dark")
            verify(ownBlock.detail.indexOf("background-color:" + Theme.cardAlt.toString()) > 0)
            ThemeWatcher.setMode("auto")
        }

        function test_unreachableLead() {
            ownBlock.kind = "unreachable"
            ownBlock.guidance = "служба не отвечает"
            verify(ownBlock.detail.startsWith("Подключения, которые держит служба, продолжают работать, но управлять ими нельзя. Служба"))
            ownBlock.guidance = ""
            compare(ownBlock.detail, "")
            ownBlock.kind = "noAccess"
        }

        function test_retryOnceAndItsError() {
            startWith({ blocker: { kind: "noService", title: "Служба не запущена", guidance: root.noServiceGuidance } },
                      { "service.reconnect": { delayMs: 300, error: { code: "x", message: "Служба молчит" } } })
            const block = findChild(banner, "blockerCallout").item
            const retry = findChild(block, "serviceRetry")
            mouseClick(retry)
            mouseClick(retry)
            block.retry()
            verify(block.retrying)
            tryCompare(block, "retryError", "Служба молчит", 3000)
            compare(AgentHarness.countOf("service.reconnect"), 1)
            verify(findChild(block, "serviceRetryError").visible)
            block.retry()
            compare(block.retryError, "")
            tryVerify(() => !block.retrying, 3000)
            compare(AgentHarness.countOf("service.reconnect"), 2)
            compare(block.commands[0], "sudo systemctl start pelorin-daemon")
        }

        function test_protectionCopiesTheWholeText() {
            startWith({ protectionNotice: { headline: "<b>x</b><img src=x> Защита снята", text: root.noticeText } })
            const block = findChild(banner, "protectionBlock")
            verify(block.visible)
            compare(findChild(block, "protectionHeadline").text, "<b>x</b><img src=x> Защита снята")
            compare(findChild(block, "protectionHeadline").textFormat, Text.PlainText)
            verify(block.item.html.indexOf("<img") < 0)
            mouseClick(findChild(block, "protectionCopy"))
            compare(Clipboard.text, root.noticeText)
        }

        function test_blocksAndOrder_data() {
            const notice = { headline: "Защита снята", text: "Защита снята\nтекст" }
            return [
                { tag: "nothing", extra: {}, shown: [] },
                { tag: "notice, noAccess and both problems", extra: {
                    protectionNotice: notice, blocker: { kind: "noAccess", title: "Нет доступа", guidance: "sudo x." },
                    problems: { storage: "Файл повреждён", secretsStorage: "Нет хранилища" } },
                  shown: ["protectionBlock", "blockerCallout", "storageCallout", "secretsCallout"], titleOnly: false },
                { tag: "notice with noService", extra: {
                    protectionNotice: notice, blocker: { kind: "noService", title: "Не запущена", guidance: "sudo x." } },
                  shown: ["protectionBlock", "blockerCallout"], titleOnly: true },
                { tag: "empty storage problem", extra: { problems: { storage: "" } }, shown: [] },
            ]
        }
        function test_blocksAndOrder(data) {
            startWith(data.extra)
            compare(shownNames(), data.shown)
            compare(banner.visible, data.shown.length > 0)
            if (data.titleOnly !== undefined)
                compare(findChild(banner, "blockerCallout").item.titleOnly, data.titleOnly)
            if (data.shown.length === 4) {
                tryVerify(() => {
                    const items = data.shown.map(n => findChild(banner, n))
                    return items[1].y - (items[0].y + items[0].height) === 8
                })
                banner.compact = true
                compare(shownNames(), ["protectionBlock", "blockerCallout"])
                banner.compact = false
            }
        }

        function test_stoppedAgentHasItsOwnTextAndRetry() {
            AgentHarness.setAutoRestart(false)
            AgentHarness.start({ state: root.stateWith({}), exitAfterHello: 3, exitTimes: 1 })
            tryCompare(Agent, "status", "stopped", 5000)
            AgentHarness.setAutoRestart(true)
            verify(!Agent.hasState)
            compare(shownNames(), ["agentCallout"])
            const callout = findChild(banner, "agentCallout").item
            compare(callout.text, "Нет связи с агентом")
            // Nothing restarts a stopped agent: the text does not say so.
            verify(callout.detail.indexOf("перезапускает") < 0)
            verify(callout.detail.startsWith("Агент не запущен."))
            mouseClick(findChild(callout, "agentRetry"))
            tryVerify(() => Agent.connected, 5000)
            tryVerify(() => !banner.visible, 3000)
        }

        // In English the callout, and why the link lost the agent, read
        // in English.
        function test_lostAgentInEnglish() {
            AgentHarness.setLanguage("en")
            AgentHarness.start({ state: root.stateWith({}), exitAfterHello: 3, exitTimes: 1 })
            tryCompare(Agent, "status", "lost", 5000)
            const callout = findChild(banner, "agentCallout").item
            const text = callout.text
            const detail = callout.detail
            AgentHarness.setLanguage("ru")
            compare(text, "No connection to the agent")
            compare(detail, "The interface restarts the agent by itself. The agent exited (code 3)")
            tryVerify(() => Agent.connected, 5000)
        }

        function test_lostAgentRetry() {
            AgentHarness.start({ state: root.stateWith({}), exitAfterHello: 3, exitTimes: 1 })
            tryCompare(Agent, "status", "lost", 5000)
            const callout = findChild(banner, "agentCallout").item
            verify(callout.visible)
            verify(callout.detail.startsWith("Интерфейс перезапускает агента сам. "))
            mouseClick(findChild(callout, "agentRetry"))
            tryVerify(() => Agent.connected, 5000)
            tryVerify(() => !banner.visible, 3000)
        }
    }
}
