import QtQuick
import QtQuick.Templates as T
import Pelorin

// A destructive confirmation, opened, for screenshots.
Rectangle {
    color: Theme.window
    implicitWidth: 560
    implicitHeight: 300

    // The opened dialog, as it is drawn (the screen test's picture).
    readonly property Item dialogItem: dialog.background ? dialog.background.parent : null

    ConfirmDialog {
        id: dialog
        title: qsTr("Удалить подключение «Офис»?")
        text: qsTr("Подключение и его пароль будут удалены с этого компьютера.")
        acceptText: qsTr("Удалить")
        destructive: true
    }
    // Opened once the gallery stands in a window.
    readonly property bool _inWindow: Window.window !== null
    function _show() {
        if (!_inWindow || !T.Overlay.overlay)
            return
        dialog.parent = T.Overlay.overlay
        dialog.open()
    }
    on_InWindowChanged: _show()
    Component.onCompleted: _show()
}
