import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Pelorin
import PelorinTesting

// The hints of the interface's buttons: resting the pointer on a button that
// has one shows it, in the shared tool tip, with the button's own text.
Item {
    id: root
    width: 900
    height: 700

    readonly property string office: "00000000-0000-4000-8000-000000000001"
    readonly property string branch: "00000000-0000-4000-8000-000000000003"
    readonly property string site: "00000000-0000-4000-8000-000000000004"

    Component {
        id: addMenuComponent
        Item {
            width: 600
            height: 500
            AddMenu { x: 20; y: 20 }
        }
    }
    Component {
        id: narrowHeaderComponent
        ConnectionHeader { width: 499 }
    }
    Component {
        id: statusComponent
        InternalStatusView { width: 700; height: 650 }
    }
    Component {
        id: trustBoxComponent
        Column {
            width: 700
            CertificateTrustBox { connectionId: root.branch }
        }
    }

    TestCase {
        name: "ButtonTips"
        when: windowShown

        function init() {
            AgentHarness.applyState(AgentHarness.fixture("connectionsStatuses"))
        }
        function cleanup() {
            mouseMove(root, root.width - 1, root.height - 1)
        }

        function test_restingShowsTheHint_data() {
            return [
                { tag: "add button", component: addMenuComponent, props: {}, button: "addButton",
                  tip: "Новая внутренняя сеть, импорт профилей openfortivpn или выход в интернет" },
                { tag: "route button of a narrow card header", component: narrowHeaderComponent,
                  props: { connectionId: root.office }, button: "probeButton", tip: "" },
                { tag: "connect now of a paused connection", component: statusComponent,
                  props: { connectionId: root.site }, button: "connectNowButton",
                  tip: "Подключиться здесь. Если шлюз держит другое устройство, Пелорин спросит, на сколько поставить его на паузу." },
                { tag: "trust in the status view", component: statusComponent,
                  props: { connectionId: root.branch }, button: "trustButton",
                  tip: "Отпечаток попадёт в профиль, подключение включится снова" },
                { tag: "trust box", component: trustBoxComponent, props: {}, button: "trustButton",
                  tip: "Отпечаток попадёт в профиль, подключение включится снова" },
            ]
        }
        function test_restingShowsTheHint(data) {
            const host = createTemporaryObject(data.component, root, data.props)
            waitForRendering(host)
            const button = findChild(host, data.button)
            verify(button && button.visible, data.button)
            const tip = button.ToolTip.toolTip
            verify(!tip.visible)
            // The narrow header's route button shows only its glyph: the hint
            // is the only text it has.
            const expected = data.tip !== "" ? data.tip : host.probeTip
            if (data.tip === "") {
                compare(button.text, "")
                verify(expected.startsWith("Проверить маршрут:"), expected)
            }
            mouseMove(button, button.width / 2, button.height / 2)
            tryVerify(() => tip.visible, 5000, "the hint of " + data.button)
            compare(tip.text, expected)
            mouseMove(root, root.width - 1, root.height - 1)
            tryVerify(() => !tip.visible, 5000)
        }
    }
}
