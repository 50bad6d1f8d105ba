import QtQuick
import QtTest
import "../components/serviceFormat.js" as Fmt

TestCase {
    name: "ServiceFormat"

    readonly property string startGuidance: "Запустите её: sudo systemctl start pelorin-daemon. Если защита была снята после отказа службы: "
        + "sudo systemctl reset-failed pelorin-daemon && sudo systemctl restart pelorin-daemon."

    function span(command) {
        return "<span style=\"font-family:'Mono'; background-color:#FFFFFF;\">&nbsp;" + command + "&nbsp;</span>"
    }

    function test_escapeAndCapitalize() {
        compare(Fmt.escapeHtml("a & <b> \"q\""), "a &amp; &lt;b&gt; \"q\"")
        compare(Fmt.escapeHtml("&amp;"), "&amp;amp;")
        compare(Fmt.escapeHtml(undefined), "")
        compare(Fmt.escapeHtml(0), "0")
        compare(Fmt.capitalize("запустите"), "Запустите")
        compare(Fmt.capitalize(" x"), " x")
        compare(Fmt.capitalize(null), "")
    }

    function test_commandsIn_data() {
        return [
            { tag: "two commands", text: startGuidance, commands: ["sudo systemctl start pelorin-daemon",
              "sudo systemctl reset-failed pelorin-daemon && sudo systemctl restart pelorin-daemon"] },
            { tag: "bracket ends", text: "Добавьте пользователя в группу pelorin (sudo adduser $USER pelorin) и войдите в систему заново.",
              commands: ["sudo adduser $USER pelorin"] },
            { tag: "none", text: "Служба не отвечает.", commands: [] },
            { tag: "capital", text: "Sudo systemctl start x.", commands: [] },
            { tag: "missing", text: undefined, commands: [] },
            { tag: "across a line break", text: "sudo a\nb.", commands: ["sudo a\nb"] },
            { tag: "nothing after the space", text: "sudo .", commands: [] },
        ]
    }
    function test_commandsIn(data) {
        compare(Fmt.commandsIn(data.text), data.commands)
    }

    function test_richGuidance() {
        compare(Fmt.richGuidance("запустите её: sudo a & b. Готово.", "Mono", "#FFFFFF"),
                "Запустите её: " + span("sudo a &amp; b") + ". Готово.")
        compare(Fmt.richGuidance("<b>x</b> (sudo y )", "Mono", "#FFFFFF"),
                "&lt;b&gt;x&lt;/b&gt; (" + span("sudo y") + ")")
        // Nothing from the family or colour can leave the attribute.
        verify(Fmt.richGuidance("sudo y.", "Mono'\"><img src=x>", "#FFF").indexOf("<img") < 0)
    }

    function test_protectionBlocks_data() {
        const text = "Защита снята\n\nСлужба упала и не поднялась,\nтрафик идёт напрямую.\n\n"
            + "  • первый пункт\n  1. второй пункт\n \tтретий\n одиночный отступ\r\n"
        return [
            { tag: "headline dropped", headline: "Защита снята", text: text, blocks: [
                { kind: "para", text: "Служба упала и не поднялась, трафик идёт напрямую." },
                { kind: "item", text: "• первый пункт" }, { kind: "item", text: "1. второй пункт" },
                { kind: "item", text: "третий" }, { kind: "para", text: "одиночный отступ" }] },
            { tag: "missing headline drops the first line", headline: undefined, text: "A\nB", blocks: [
                { kind: "para", text: "B" }] },
            { tag: "other headline keeps it", headline: "Другое", text: "A\n\nB", blocks: [
                { kind: "para", text: "A" }, { kind: "para", text: "B" }] },
            { tag: "blank headline keeps it", headline: "  ", text: "A", blocks: [{ kind: "para", text: "A" }] },
            { tag: "CR LF", headline: "H", text: "H\r\nA\r\nB\r\n", blocks: [{ kind: "para", text: "A B" }] },
        ]
    }
    function test_protectionBlocks(data) {
        compare(JSON.stringify(Fmt.protectionBlocks(data.headline, data.text)), JSON.stringify(data.blocks))
    }

    function test_markCommands_data() {
        return [
            { tag: "whole text", text: "journalctl -u pelorin-daemon -n 50", out: span("journalctl -u pelorin-daemon -n 50") },
            { tag: "after a colon and space", text: "Причину сбоя покажет: journalctl -u x",
              out: "Причину сбоя покажет: " + span("journalctl -u x") },
            { tag: "glued to a letter", text: "xsudo y", out: "xsudo y" },
            { tag: "line feed after", text: "sudo y\nz", out: "sudo y\nz" },
        ]
    }
    function test_markCommands(data) {
        compare(Fmt.markCommands(data.text, "Mono", "#FFFFFF"), data.out)
    }

    function test_protectionHtml() {
        compare(Fmt.protectionHtml("H", "H", "Mono", "#FFFFFF"), "")
        compare(Fmt.protectionHtml("H", "H\n  1. a <b>: sudo x && y\nпара", "Mono", "#FFFFFF"),
                "<p style=\"margin:0 0 3px 14px;\">1. a &lt;b&gt;: " + span("sudo x &amp;&amp; y") + "</p>"
                + "<p style=\"margin:7px 0 3px 0;\">пара</p>")
    }
}
