import QtQuick
import QtQuick.Layouts
import QtTest
import Pelorin

Item {
    id: root
    width: 500
    height: 1100

    Callout { id: bare; width: 300 }
    Callout { id: failure; tone: "failure"; y: 50; width: 300; text: "Журнал не читается"; detail: "нет доступа" }
    Callout { id: info; tone: "info"; y: 150; width: 300; text: "x" }
    Callout {
        id: markup; y: 200; width: 300
        text: "<b>x</b><img src=x>"
        detail: "<b>x</b><img src=x>"
    }
    Callout {
        id: selectableMarkup; y: 250; width: 300
        selectable: true
        text: "<b>x</b><img src=x>"
        detail: "<b>x</b><img src=x>"
    }
    Callout {
        id: rich; y: 300; width: 300
        richDetail: true
        detail: "Выполните <b>sudo x</b><img src=\"http://127.0.0.1/x.png\"><a href=\"http://example.org\">y</a>"
        AppButton { text: "Повторить" }
    }
    Card { id: card; x: 320; padding: 12; Rectangle { implicitWidth: 50; implicitHeight: 20 } }
    Card { id: flush; x: 320; y: 100; Rectangle { implicitWidth: 50; implicitHeight: 20 } }
    BrandMark { id: brand; x: 400; y: 400 }

    TestCase {
        name: "CalloutCardBrand"
        when: windowShown

        function test_tones_data() {
            return [
                { tag: "warning", callout: bare, glyph: "exclamation-triangle", color: "orange" },
                { tag: "failure", callout: failure, glyph: "x-octagon", color: "red" },
                { tag: "info", callout: info, glyph: "info-circle", color: "blue" },
            ]
        }
        function test_tones(data) {
            compare(findChild(data.callout, "calloutIcon").name, data.glyph)
            compare(data.callout._color, Theme[data.color])
            compare(data.callout.color.a.toFixed(2), "0.10")
        }

        function test_glyphAloneIs39High() {
            compare(bare.implicitHeight, 39)
            verify(!findChild(bare, "calloutActions").visible)
        }

        // Read-only lines are plain Text, selectable ones TextEdits; both
        // show the text as typed.
        function test_plainTextShownAsTyped_data() {
            return [
                { tag: "read only", callout: markup, selectable: false },
                { tag: "selectable", callout: selectableMarkup, selectable: true },
            ]
        }
        function test_plainTextShownAsTyped(data) {
            const text = findChild(data.callout, "calloutText")
            const detail = findChild(data.callout, "calloutDetail")
            compare(text.textFormat, TextEdit.PlainText)
            compare(detail.textFormat, TextEdit.PlainText)
            compare(text.text, "<b>x</b><img src=x>")
            compare(detail.text, "<b>x</b><img src=x>")
            compare(typeof detail.getText === "function", data.selectable)
            if (data.selectable) {
                compare(detail.getText(0, 100), "<b>x</b><img src=x>")
                verify(text.selectByMouse && detail.selectByMouse)
            }
        }

        // Which kind of line a callout uses does not change how it looks.
        function test_readOnlyAndSelectableLookTheSame_data() {
            const hint = "В вашей оболочке нет области уведомлений с поддержкой StatusNotifierItem (AppIndicator). "
                + "В GNOME установите расширение AppIndicator (пакет gnome-shell-extension-appindicator)."
            return [
                { tag: "short", text: "Журнал не читается", detail: "нет доступа", width: 300 },
                { tag: "wrapped", text: "Значок Пелорина не виден", detail: hint, width: 280 },
                { tag: "wide", text: hint, detail: hint, width: 480 },
            ]
        }
        function test_readOnlyAndSelectableLookTheSame(data) {
            // Apart from each other and from the rest, over the same ground.
            const make = selectable => createTemporaryObject(lookComponent, root, {
                text: data.text, detail: data.detail, width: data.width, selectable: selectable,
                y: selectable ? 800 : 520 })
            const plain = make(false)
            const selectable = make(true)
            verify(findChild(plain, "calloutDetail").getText === undefined)
            compare(plain.implicitHeight, selectable.implicitHeight)
            waitForRendering(plain)
            verify(grabImage(plain).equals(grabImage(selectable)))
        }
        Component {
            id: lookComponent
            Callout {}
        }

        function test_richDetailKeepsOnlyInlineMarks() {
            const detail = findChild(rich, "calloutDetail")
            compare(detail.textFormat, TextEdit.RichText)
            compare(detail.getText(0, 1000), "Выполните sudo xy")
            verify(detail.text.indexOf("<img") < 0)
            verify(detail.text.indexOf("href") < 0)
            compare(rich.Accessible.description, "Выполните sudo xy")
            verify(findChild(rich, "calloutActions").visible)
        }

        function test_cardPadding() {
            compare(card.implicitWidth, 50 + 24)
            compare(card.implicitHeight, 20 + 24)
            compare(flush.implicitWidth, 50)
            compare(card.border.width, 1)
        }

        function test_brandMark() {
            compare(brand.implicitWidth, 34)
            const image = brand.children[0]
            compare(image.status, Image.Ready)
            compare(image.sourceSize.width, Math.ceil(34 * Screen.devicePixelRatio))
        }
    }
}
