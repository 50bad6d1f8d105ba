import QtQuick
import QtTest
import PelorinTesting
import "../settings/transferFormat.js" as Transfer

TestCase {
    name: "TransferFormat"

    function cleanup() { AgentHarness.setLanguage("ru") }

    function test_localPath_data() {
        return [
            { tag: "cyrillic escape", url: "file:///home/u/%D0%9A.json", path: "/home/u/К.json" },
            { tag: "drive", url: "file:///C:/Users/u/a.json", path: "C:/Users/u/a.json" },
            { tag: "host", url: "file://host/a", path: "" },
            { tag: "plain path", url: "/home/u/a", path: "/home/u/a" },
            { tag: "backslashes", url: "C:\\Users\\u", path: "C:/Users/u" },
            { tag: "relative", url: "relative/a", path: "" },
            { tag: "malformed escape", url: "file:///tmp/50%.json", path: "/tmp/50%.json" },
            { tag: "reserved escapes", url: "file:///tmp/a%2Fb%23c%3Fd%25e+f", path: "/tmp/a/b#c?d%e+f" },
            { tag: "missing", url: undefined, path: "" },
        ]
    }
    function test_localPath(data) {
        compare(Transfer.localPath(data.url), data.path)
    }

    function test_fileUrlRoundTrip() {
        compare(Transfer.fileUrl("/tmp/a b#1?.json"), "file:///tmp/a%20b%231%3F.json")
        compare(Transfer.fileUrl("C:\\a"), "file:///C:/a")
        compare(Transfer.fileUrl("C:/a"), "file:///C:/a")
        compare(Transfer.fileUrl(""), "file://")
        for (const p of ["/tmp/a b#1?.json", "/home/u/Отчёт 50%.json", "C:\\x\\y z", "/a/b+c;d"])
            compare(Transfer.localPath(Transfer.fileUrl(p)), Transfer.normalizedPath(p))
    }

    function test_names() {
        compare(Transfer.baseName("/a/b/"), "")
        compare(Transfer.dirName("/a"), "/")
        compare(Transfer.dirName("a"), "/")
        compare(Transfer.dirName("C:/a"), "C:/")
        compare(Transfer.dirName("/a/b/"), "/a/b")
        compare(Transfer.exportFileName(new Date(2027, 2, 5)), "Пелорин 2027-03-05.pelorin.json")
    }

    function test_withDefaultSuffix_data() {
        return [
            { tag: "no extension", path: "/home/u/backup", out: "/home/u/backup.pelorin.json" },
            { tag: "extension", path: "/home/u/backup.json", out: "/home/u/backup.json" },
            { tag: "leading dot only", path: "/x/.profile", out: "/x/.profile.pelorin.json" },
            { tag: "dot in the folder", path: "/x/a.b/c", out: "/x/a.b/c.pelorin.json" },
            { tag: "folder", path: "/x/", out: "/x/" },
            { tag: "drive", path: "C:\\x\\backup", out: "C:\\x\\backup.pelorin.json" },
            { tag: "empty", path: "", out: "" },
        ]
    }
    function test_withDefaultSuffix(data) {
        compare(Transfer.withDefaultSuffix(data.path, "pelorin.json"), data.out)
    }

    function test_errors_data() {
        return [
            { tag: "export write", fn: "exportError", message: "Файл не записан: диск полон", title: "Файл не записан", text: "диск полон" },
            { tag: "export other", fn: "exportError", message: "нет места", title: "Экспорт не выполнен", text: "нет места" },
            { tag: "export missing", fn: "exportError", message: undefined, title: "Экспорт не выполнен", text: "" },
            { tag: "import kept with a line break", fn: "importOpenError",
              message: "Файл не прочитан: плохой JSON. Текущие настройки не изменились.\n",
              title: "Файл не принят", text: "Файл не прочитан: плохой JSON. Текущие настройки не изменились.\n" },
            { tag: "import read", fn: "importOpenError", message: "Файл не прочитан: нет доступа", title: "Файл не прочитан", text: "нет доступа" },
            { tag: "import missing", fn: "importOpenError", message: null, title: "Файл не прочитан", text: "" },
        ]
    }
    function test_errors(data) {
        const e = Transfer[data.fn](data.message)
        compare(e.title, data.title)
        compare(e.text, data.text)
    }

    function test_fortiTitles() {
        compare(Transfer.fortiProblemsTitle(0), "Файлы не приняты")
        compare(Transfer.fortiProblemsTitle(2), "Часть файлов не принята")
    }

    function test_english() {
        verify(AgentHarness.setLanguage("en"))
        const e = Transfer.exportError("The file was not written: x")
        compare(e.title, "File not written")
        compare(e.text, "x")
        compare(Transfer.exportFileName(new Date(2026, 9, 10)), "Pelorin 2026-10-10.pelorin.json")
        AgentHarness.setLanguage("ru")
        const r = Transfer.exportError("The file was not written: x")
        compare(r.title, "Экспорт не выполнен")
        compare(r.text, "The file was not written: x")
    }
}
