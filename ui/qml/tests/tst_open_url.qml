import QtQuick
import QtTest
import "../components/openUrl.js" as OpenUrl

TestCase {
    name: "OpenUrl"

    function test_isAllowed_data() {
        const logs = ["/home/u/.local/state/pelorin/logs/"]
        return [
            { tag: "https in capitals", url: "HTTPS://example.org/help", folders: [], allowed: true },
            { tag: "http", url: "http://example.org", folders: [], allowed: true },
            { tag: "log file", url: "file:///home/u/.local/state/pelorin/logs/ui.log", folders: logs, allowed: true },
            { tag: "log folder itself", url: "file:///home/u/.local/state/pelorin/logs", folders: logs, allowed: true },
            { tag: "file outside the folders", url: "file:///etc/passwd", folders: logs, allowed: false },
            { tag: "file without folders", url: "file:///home/u/x", folders: undefined, allowed: false },
            { tag: "climbing out", url: "file:///home/u/.local/state/pelorin/logs/../../../../.ssh/id_ed25519", folders: logs, allowed: false },
            { tag: "encoded climb", url: "file:///home/u/.local/state/pelorin/logs/%2e%2e/x", folders: logs, allowed: false },
            { tag: "neighbour folder", url: "file:///home/u/.local/state/pelorin/logs-old/x", folders: logs, allowed: false },
            { tag: "line feed", url: "http://example.org/\nx", folders: [], allowed: false },
            { tag: "tab", url: "http://exa\tmple.org", folders: [], allowed: false },
            { tag: "delete", url: "http://example.org/\u007f", folders: [], allowed: false },
            { tag: "leading space", url: " http://example.org", folders: [], allowed: false },
            { tag: "single slash", url: "file:/etc/passwd", folders: ["/"], allowed: false },
            { tag: "mailto", url: "mailto:a@example.org", folders: [], allowed: false },
            { tag: "empty", url: "", folders: [], allowed: false },
            { tag: "missing", url: undefined, folders: [], allowed: false },
        ]
    }

    function test_isAllowed(data) {
        compare(OpenUrl.isAllowed(data.url, data.folders), data.allowed)
    }

    function test_refusedIsNotOpened() {
        compare(OpenUrl.openExternal("smb://server/share"), false)
    }
}
