import QtQuick
import QtTest
import Pelorin
import PelorinTesting

Item {
    id: root
    width: 300
    height: 300

    ConnectionBadge { id: badge }
    DirectBadge { id: direct; x: 100; size: 46 }

    TestCase {
        name: "ConnectionBadge"
        when: windowShown

        function init() {
            badge.flat = true
            badge.kind = "internal"
            badge.flag = ""
            badge.tone = ""
            badge.size = 28
        }

        function visibleNames() {
            const names = []
            for (let i = 0; i < badge.children.length; ++i) {
                const child = badge.children[i]
                if (child.visible && child.objectName !== "")
                    names.push(child.objectName)
            }
            return names.sort().join(",")
        }

        function test_whatShows_data() {
            const flagShown = Theme.emojiFamily !== ""
            return [
                { tag: "flat internal, no tone", flat: true, kind: "internal", flag: "", tone: "", shown: "flatDot" },
                { tag: "flat internal, progress", flat: true, kind: "internal", flag: "", tone: "progress", shown: "flatDot" },
                { tag: "flat exit without flag", flat: true, kind: "exit", flag: "", tone: "", shown: "flatGlobe" },
                { tag: "flat exit, flag, idle", flat: true, kind: "exit", flag: "🇳🇱", tone: "idle",
                  shown: flagShown ? "dotBox,flatFlag" : "dotBox,flatGlobe" },
                { tag: "flat direct with a tone", flat: true, kind: "direct", flag: "", tone: "good", shown: "flatDirect" },
                { tag: "flat other kind", flat: true, kind: "strange", flag: "", tone: "", shown: "" },
                { tag: "tile, no tone", flat: false, kind: "exit", flag: "", tone: "", shown: "tile,tileGlyph" },
                { tag: "tile, idle", flat: false, kind: "internal", flag: "", tone: "idle", shown: "dotBox,tile,tileGlyph" },
            ]
        }
        function test_whatShows(data) {
            badge.flat = data.flat
            badge.kind = data.kind
            badge.flag = data.flag
            badge.tone = data.tone
            compare(visibleNames(), data.shown)
        }

        function test_measures_data() {
            return [
                { tag: "flat 24", flat: true, size: 24, box: 11, at: 15.4 },
                { tag: "flat 46", flat: true, size: 46, box: 19.32, at: 31.28 },
                { tag: "tile 28", flat: false, size: 28, box: 10.84, at: 20.52 },
                { tag: "tile 46", flat: false, size: 46, box: 17.48, at: 34.04 },
            ]
        }
        function test_measures(data) {
            badge.flat = data.flat
            badge.size = data.size
            badge.kind = "exit"
            badge.tone = "good"
            const box = findChild(badge, "dotBox")
            fuzzyCompare(box.width, data.box, 0.001)
            fuzzyCompare(box.x, data.at, 0.001)
            compare(badge.width, data.size)
        }

        function test_offAndDotColours() {
            ThemeWatcher.setMode("light")
            badge.kind = "exit"
            badge.tone = "idle"
            compare(badge._flatOpacity, 0.45)
            compare(findChild(badge, "cornerDot").color, Theme.textTertiary)
            badge.tone = "good"
            compare(badge._flatOpacity, 1)
            compare(findChild(badge, "cornerDot").color, Theme.green)
            badge.tone = ""
            compare(badge._flatOpacity, 1)
            badge.flat = false
            badge.tone = "idle"
            compare(findChild(badge, "cornerDot").color, Theme.textSecondary)
            ThemeWatcher.setMode("auto")
        }

        // CTest runs this file twice: on the machine's fonts with the colour
        // emoji font installed, and once more with every such font hidden.
        // A flag shows in colour with the font and as the grey globe without.
        function test_flagFollowsTheEmojiFont_data() {
            return [
                { tag: "flat", flat: true, flagItem: "flatFlag", fallback: "flatGlobe" },
                { tag: "tile", flat: false, flagItem: "tileFlag", fallback: "tileGlyph" },
            ]
        }
        function test_flagFollowsTheEmojiFont(data) {
            const fonts = AppHarness.environment("PELORIN_TEST_EMOJI_FONT")
            if (fonts === "")
                skip("the run did not say whether an emoji font is installed")
            const present = fonts === "present"
            compare(Theme.emojiFamily, present ? "Noto Color Emoji" : "")
            badge.flat = data.flat
            badge.kind = "exit"
            badge.size = 46
            badge.flag = "🇳🇱"
            compare(findChild(badge, data.flagItem).visible, present)
            compare(findChild(badge, data.fallback).visible, !present)
            if (data.flat)
                compare(colouredPixels(), present, "the flag's red and blue")
        }
        // Whether the flat badge draws anything far from grey.
        function colouredPixels() {
            waitForRendering(badge)
            const image = grabImage(badge)
            for (let y = 0; y < image.height; ++y) {
                for (let x = 0; x < image.width; ++x) {
                    const c = image.pixel(x, y)
                    const spread = Math.max(c.r, c.g, c.b) - Math.min(c.r, c.g, c.b)
                    if (c.a > 0.5 && spread > 0.4)
                        return true
                }
            }
            return false
        }

        function test_directBadge() {
            compare(direct.kind, "direct")
            verify(findChild(direct, "flatDirect").visible)
            compare(findChild(direct, "flatDirect").size, 46)
            direct.flat = false
            compare(direct._from, Theme.directFrom)
            compare(findChild(direct, "tileGlyph").name, "arrow-up-right")
        }
    }
}
