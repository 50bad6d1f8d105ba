import QtQuick
import QtQuick.Window

// Whether the window holding this item is shown to a person: visible, not
// minimised, and the application neither hidden nor suspended. A window
// hidden in the tray keeps its screens loaded; clocks, endless animations and
// periodic rereads ask this before they run. True while not in a window.
Item {
    readonly property bool value: {
        const window = Window.window
        if (!window)
            return true
        return window.visible && window.visibility !== Window.Minimized
                && Qt.application.state !== Qt.ApplicationHidden
                && Qt.application.state !== Qt.ApplicationSuspended
    }

    width: 0
    height: 0
    visible: false
    Accessible.ignored: true
}
