import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Pelorin

// The "Добавить" button at the foot of the connections list and its menu,
// which opens upwards: a new internal connection, an import of openfortivpn
// profiles, a new exit. It only emits requests; the host acts.
Item {
    id: control

    property bool createEnabled: Agent.connected
    property bool importEnabled: Agent.connected
    readonly property alias menu: menu
    readonly property alias button: addButton

    signal newProfileRequested()
    signal importRequested()
    signal newExitRequested()

    implicitWidth: addButton.implicitWidth
    implicitHeight: addButton.implicitHeight

    component AddItem: MenuItem {
        id: item
        property string iconName: ""
        implicitHeight: 30
        padding: 0
        hoverEnabled: true
        Accessible.role: Accessible.MenuItem
        Accessible.name: text
        background: Rectangle {
            radius: Theme.radiusMenuItem
            color: item.highlighted && item.enabled ? Theme.hoverItem : "transparent"
        }
        contentItem: Row {
            spacing: 8
            Item { width: 4; height: 1 }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: item.iconName
                size: 14
                color: item.enabled ? Theme.textSecondary : Theme.textTertiary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: item.text
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontBody
                color: item.enabled ? Theme.text : Theme.textTertiary
                Accessible.ignored: true
            }
        }
    }

    AppButton {
        id: addButton
        objectName: "addButton"
        text: qsTr("Добавить")
        iconName: "plus"
        Accessible.name: qsTr("Добавить подключение")
        ToolTip.text: qsTr("Новая внутренняя сеть, импорт профилей openfortivpn или выход в интернет")
        // The menu opens over the hint: it goes while the menu is open.
        ToolTip.visible: hovered && !menu.visible
        // A press that closes the open menu must not open it again.
        property bool _menuWasOpen: false
        // Whether the press came from the pointer (Space presses too).
        property bool _pointerPress: false
        onPressed: {
            _menuWasOpen = menu.visible
            _pointerPress = pointer.active
        }
        onClicked: {
            const byPointer = _pointerPress
            _pointerPress = false
            if (_menuWasOpen) {
                _menuWasOpen = false
                return
            }
            control.openMenu(!byPointer)
        }
        PointHandler { id: pointer }
    }

    // Opened from the keyboard (Return, Enter or Space on the button), the
    // menu starts on its first entry that can be chosen, so that Return
    // chooses it; opened by the pointer, on none, as desktop menus do. The
    // menu would otherwise keep whichever entry was current or focused last.
    property bool _openedByKeys: false
    function openMenu(byKeys) {
        _openedByKeys = byKeys
        if (menu.visible)
            _placeCurrent()
        else
            menu.open()
    }
    function _placeCurrent() {
        let first = -1
        for (let i = 0; _openedByKeys && first < 0 && i < menu.count; ++i) {
            const entry = menu.itemAt(i)
            if (entry && entry.enabled && entry.visible)
                first = i
        }
        menu.currentIndex = first
    }

    Menu {
        id: menu
        objectName: "addMenu"
        parent: addButton
        x: 0
        y: -height - 6
        width: 276
        padding: 4
        modal: true
        dim: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        T.Overlay.modal: Item {}
        background: Rectangle {
            radius: Theme.radiusCallout - 2
            color: Theme.card
            border.width: 1
            border.color: Theme.separator
        }
        onOpened: control._placeCurrent()
        onClosed: addButton.forceActiveFocus(Qt.TabFocusReason)

        AddItem {
            objectName: "addProfileItem"
            text: qsTr("Внутренняя сеть (FortiGate)")
            iconName: "building"
            enabled: control.createEnabled
            onTriggered: control.newProfileRequested()
        }
        AddItem {
            objectName: "importItem"
            text: qsTr("Импорт профилей openfortivpn…")
            iconName: "import"
            enabled: control.importEnabled
            onTriggered: control.importRequested()
        }
        AddItem {
            objectName: "addExitItem"
            text: qsTr("Выход в интернет (WireGuard)")
            iconName: "globe"
            enabled: control.createEnabled
            onTriggered: control.newExitRequested()
        }
    }
}
