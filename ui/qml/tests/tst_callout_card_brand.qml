import QtQuick
import QtQuick.Layouts
import QtTest
import Pelorin

Item {
    id: root
    width: 500
    height: 500

    Callout { id: bare; width: 300 }
    Callout { id: failure; tone: "failure"; y: 50; width: 300; text: "Журнал не читается"; detail: "нет доступа" }
    Callout { id: info; tone: "info"; y: 150; width: 300; text: "x" }
    Callout {
        id: markup; y: 200; width: 300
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

        function test_plainTextShownAsTyped() {
            compare(findChild(markup, "calloutText").textFormat, TextEdit.PlainText)
            compare(findChild(markup, "calloutDetail").textFormat, TextEdit.PlainText)
            compare(findChild(markup, "calloutText").text, "<b>x</b><img src=x>")
            compare(findChild(markup, "calloutDetail").getText(0, 100), "<b>x</b><img src=x>")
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
