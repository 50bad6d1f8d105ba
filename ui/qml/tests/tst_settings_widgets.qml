import QtQuick
import QtQuick.Layouts
import QtTest
import Pelorin
import PelorinTesting
import "../settings"

Item {
    id: root
    width: 600
    height: 600

    Component {
        id: iconValueComponent
        IconValue { height: 40 }
    }
    Component {
        id: cardComponent
        FormSection {
            property alias hiddenRow: hiddenRow
            property alias nextRow: nextRow
            property alias fieldRow: fieldRow
            width: 400
            PlainRow {
                id: hiddenRow
                visible: false
                Text { text: "a" }
            }
            PlainRow {
                id: nextRow
                Text { text: "b" }
            }
            FieldRow {
                id: fieldRow
                label: "c"
            }
        }
    }
    Component {
        id: valueComponent
        ValueText { width: 200 }
    }
    Component {
        id: smallComponent
        SmallButton { }
    }
    Component {
        id: destructiveComponent
        DestructiveButton { text: "Удалить данные на сайте…" }
    }

    TestCase {
        name: "SettingsWidgets"
        when: windowShown

        function measured(item) {
            return Math.ceil(item.textItem.contentWidth) + 2
        }

        function advanceOf(item, text) {
            const metrics = Qt.createQmlObject("import QtQuick; TextMetrics {}", item)
            metrics.font = item.textItem.font
            metrics.text = text
            return Math.ceil(metrics.advanceWidth) + 2
        }

        // "fit": the text is as wide as it needs; "fill": it takes what the
        // glyph leaves, at least 40, and wraps.
        function test_iconValueWidths_data() {
            return [
                { tag: "no glyph, long text", icon: "", width: 200, expect: "fill",
                  text: "Сверено с сайтом только что, все профили совпадают с данными на сайте" },
                { tag: "glyph, short text", icon: "check-circle", width: 300, expect: "fit", text: "Сверено" },
                { tag: "glyph, long text", icon: "clock", width: 200, expect: "fill",
                  text: "Ждём выгрузки на сайт после изменений на этом компьютере" },
                { tag: "glyph, too narrow", icon: "clock", width: 50, expect: "fill",
                  text: "Ждём выгрузки на сайт" },
            ]
        }
        function test_iconValueWidths(data) {
            const value = createTemporaryObject(iconValueComponent, root,
                                                { iconName: data.icon, text: data.text, width: data.width })
            const text = value.textItem
            const glyph = findChild(value, "valueIcon")
            const space = data.icon === "" ? 0 : 21
            compare(value.iconSpace, space)
            compare(glyph.visible, data.icon !== "")
            // The text always stands against the right edge.
            compare(text.x + text.width, value.width)
            if (data.expect === "fit") {
                compare(text.width, advanceOf(value, data.text))
                compare(text.lineCount, 1)
            } else {
                compare(text.width, Math.max(40, data.width - space))
                verify(text.lineCount > 1)
            }
            if (data.icon !== "") {
                compare(glyph.x + glyph.width, text.x - 6)
                // 13 px text: the 15 px glyph stands 2 px down.
                compare(glyph.y, Math.floor((text.font.pixelSize * 1.3 - 15) / 2 + 0.5) + 1)
            }
        }

        function test_emptyIconValueKeepsItsHeight() {
            const value = createTemporaryObject(iconValueComponent, root, { text: "" })
            compare(value.implicitHeight, 18)
        }

        function test_markupIsShownLiterally() {
            const value = createTemporaryObject(valueComponent, root, { text: "<b>x</b>" })
            compare(value.getText(0, value.length), "<b>x</b>")
            const icon = createTemporaryObject(iconValueComponent, root,
                                               { text: "<i>y</i>", iconName: "clock", width: 300 })
            compare(icon.textItem.getText(0, icon.textItem.length), "<i>y</i>")
        }

        function test_accessibleNames_data() {
            return [
                { tag: "no label", label: "", text: "1.2.3", name: "1.2.3" },
                { tag: "label", label: "Версия", text: "1.2.3", name: "Версия: 1.2.3" },
            ]
        }
        function test_accessibleNames(data) {
            const value = createTemporaryObject(valueComponent, root, { label: data.label, text: data.text })
            compare(value.Accessible.name, data.name)
            const icon = createTemporaryObject(iconValueComponent, root,
                                               { label: data.label, text: data.text, width: 300 })
            compare(icon.textItem.Accessible.name, data.name)
            // It follows the text.
            value.text = "2.0"
            icon.text = "2.0"
            compare(value.Accessible.name, data.label === "" ? "2.0" : data.label + ": 2.0")
            compare(icon.textItem.Accessible.name, value.Accessible.name)
        }

        function test_firstVisibleRowDrawsNoSeparator() {
            const card = createTemporaryObject(cardComponent, root)
            waitForRendering(card)
            verify(!findChild(card.nextRow, "separator").visible)
            verify(card.fieldRow.y > 0.5)
            // A row made visible above it pushes it down: now it draws one.
            card.hiddenRow.visible = true
            tryVerify(() => card.nextRow.y > 0.5)
            verify(findChild(card.nextRow, "separator").visible)
            verify(!findChild(card.hiddenRow, "separator").visible)
            compare(card.hiddenRow.implicitHeight, findChild(card.hiddenRow, "column").implicitHeight + 16)
        }

        function test_smallButtonSizes_data() {
            return [
                { tag: "plain", kind: "plain", inset: 6, minimum: 0 },
                { tag: "secondary", kind: "secondary", inset: 10, minimum: 72 },
                { tag: "primary", kind: "primary", inset: 10, minimum: 72 },
            ]
        }
        function test_smallButtonSizes(data) {
            const button = createTemporaryObject(smallComponent, root, { kind: data.kind, text: "Ок" })
            compare(button.implicitHeight, 24)
            compare(button.leftPadding, data.inset)
            compare(button.rightPadding, data.inset)
            compare(button.font.pixelSize, Theme.fontCallout)
            if (data.minimum > 0)
                compare(button.implicitWidth, 72)
            else
                verify(button.implicitWidth < 72)
        }

        function test_destructiveButtonByKeyboard_data() {
            return [
                { tag: "enabled, return", enabled: true, key: Qt.Key_Return, clicks: 1 },
                { tag: "enabled, enter", enabled: true, key: Qt.Key_Enter, clicks: 1 },
                { tag: "disabled, return", enabled: false, key: Qt.Key_Return, clicks: 0 },
                { tag: "disabled, enter", enabled: false, key: Qt.Key_Enter, clicks: 0 },
            ]
        }
        function test_destructiveButtonByKeyboard(data) {
            const button = createTemporaryObject(destructiveComponent, root, { enabled: data.enabled })
            const spy = createTemporaryObject(signalSpyComponent, root, { target: button, signalName: "clicked" })
            button.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(spy.count, data.clicks)
            const background = findChild(button, "destructiveBackground")
            const label = findChild(button, "destructiveLabel")
            compare(background.opacity, data.enabled ? 1 : 0.6)
            compare(label.opacity, data.enabled ? 1 : 0.55)
            compare(Qt.colorEqual(label.color, Theme.red), true)
            // Never a solid red fill.
            verify(!Qt.colorEqual(background.color, Theme.red))
            compare(button.Accessible.name, "Удалить данные на сайте…")
        }
    }
    Component {
        id: signalSpyComponent
        SignalSpy { }
    }
}
