import QtQuick
import QtQuick.Layouts
import QtTest
import Pelorin

Item {
    id: root
    width: 700
    height: 600

    readonly property var pingCheck: ({
        id: "ping", scope: "both", action: "переподключает",
        internal: { title: "Пинг шлюза", failure: "шлюз молчит" },
        exit: { title: "Пинг выхода", failure: "выход молчит" } })

    Component {
        id: generalComponent
        ColumnLayout {
            property alias row: row
            width: 600
            spacing: 0
            GeneralCheckRow { id: row; Layout.fillWidth: true; check: root.pingCheck; scopeLabel: "все" }
        }
    }
    Component {
        id: recoveryComponent
        ColumnLayout {
            property alias row: row
            width: 600
            spacing: 0
            RecoveryRow { id: row; Layout.fillWidth: true; title: "Мягкое"; details: "туннель заново"; isDefault: true }
        }
    }
    Component {
        id: tagComponent
        ScopeTag {}
    }

    TestCase {
        name: "WatchdogRows"
        when: windowShown

        function topIn(item, row) { return item.mapToItem(row, 0, 0).y }
        function bottomIn(item, row) { return item.mapToItem(row, 0, item.height).y }
        function sameColor(actual, expected, what) {
            fuzzyCompare(actual.r, expected.r, 0.01, what)
            fuzzyCompare(actual.g, expected.g, 0.01, what)
            fuzzyCompare(actual.b, expected.b, 0.01, what)
            fuzzyCompare(actual.a, expected.a, 0.01, what)
        }

        function test_scopeTagCapsule() {
            const tag = createTemporaryObject(tagComponent, root, { text: "FortiGate" })
            const label = tag.children[0]
            compare(tag.implicitWidth, label.implicitWidth + 12)
            compare(tag.implicitHeight, label.implicitHeight + 2)
            compare(tag.radius, tag.height / 2)
            sameColor(tag.color, Theme.withAlpha(Theme.textSecondary, 0.14), "fill")
            sameColor(label.color, Theme.textSecondary, "label")
            compare(label.font.pixelSize, Theme.fontCaption)
            compare(label.font.weight, Theme.weightSemibold)
            compare(tag.Accessible.role, Accessible.StaticText)
            compare(tag.Accessible.name, "FortiGate")
            verify(label.Accessible.ignored)
        }

        function test_generalRowLook() {
            const row = createTemporaryObject(generalComponent, root).row
            waitForRendering(row)
            const title = findChild(row, "checkTitle")
            const description = findChild(row, "checkDescription")
            const note = findChild(row, "checkNote")
            verify(note.visible)
            compare(topIn(title, row), 10)
            compare(row.implicitHeight, bottomIn(note, row) + 10)
            compare(title.mapToItem(row, 0, 0).x, 14)
            sameColor(note.color, Theme.textTertiary, "note")
            sameColor(description.color, Theme.textSecondary, "description")
            const tag = findChild(row, "scopeTag")
            compare(tag.text, "все")
            compare(tag.radius, tag.height / 2)
            compare(tag.x - (title.x + title.width), 6)
            for (const text of [title, description, note])
                verify(text.Accessible.ignored, text.objectName)
            compare(row.toggle, findChild(row, "checkSwitch"))
            compare(row.toggle.Accessible.name, "Пинг шлюза")
            compare(row.toggle.Accessible.role, Accessible.CheckBox)
            compare(row.toggle.mapToItem(row, row.toggle.width, 0).x, row.width - 14)
        }

        function test_recoveryRowLook() {
            const row = createTemporaryObject(recoveryComponent, root).row
            waitForRendering(row)
            const icon = findChild(row, "selectionIcon")
            const title = findChild(row, "recoveryTitle")
            const mark = findChild(row, "defaultMark")
            const details = findChild(row, "recoveryDetails")
            compare(icon.size, 17)
            compare(icon.mapToItem(row, 0, 0).x, 14)
            compare(topIn(icon, row), 11)
            compare(topIn(title, row), 10)
            compare(row.implicitHeight, bottomIn(details, row) + 10)
            compare(title.font.weight, Theme.weightMedium)
            sameColor(mark.color, Theme.textTertiary, "mark")
            sameColor(details.color, Theme.textSecondary, "details")
            compare(mark.x - (title.x + title.width), 6)
            compare(row.background.radius, Theme.radiusCard)
            for (const text of [title, mark, details])
                verify(text.Accessible.ignored, text.objectName)
            verify(icon.Accessible.ignored)
            compare(row.Accessible.role, Accessible.RadioButton)
            compare(row.Accessible.name, "Мягкое")
            compare(row.Accessible.description, "туннель заново")
        }

        function test_recoveryRowBackground() {
            const row = createTemporaryObject(recoveryComponent, root).row
            waitForRendering(row)
            sameColor(row.background.color, Qt.rgba(0, 0, 0, 0), "at rest")
            mouseMove(row, row.width / 2, row.height / 2)
            tryVerify(() => row.hovered)
            sameColor(row.background.color, Theme.hoverRow, "hovered")
            mousePress(row, row.width / 2, row.height / 2)
            verify(row.pressed)
            sameColor(row.background.color, Theme.hoverItem, "pressed")
            mouseRelease(row, row.width / 2, row.height / 2)
            sameColor(row.background.color, Theme.hoverRow, "released")
            mouseMove(root, 1, root.height - 1)
        }
    }
}
