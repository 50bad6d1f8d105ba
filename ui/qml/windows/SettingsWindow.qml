import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "../panes/transfer"

// The one main window: the tabs in a side column, the service banners, the
// tray hint and the pane of the current tab, with the notice stack over its
// corner. Every tab change, close and quit passes the leave guard; the shell
// shows and hides the window, which never closes itself.
ApplicationWindow {
    id: window

    readonly property var tabs: [
        { id: "connections", title: qsTr("Подключения"), icon: "network", pane: "ConnectionsPane" },
        { id: "watchdog", title: qsTr("Регламент"), icon: "checklist", pane: "WatchdogPane" },
        { id: "logs", title: qsTr("Журналы"), icon: "doc-search", pane: "LogsPane" },
        { id: "preferences", title: qsTr("Настройки"), icon: "gear", pane: "PreferencesPane" }
    ]
    property string currentTab: "connections"
    property string selectedConnectionId: ""
    property string selectedConnectionSection: ""
    property var leaveGuard: null
    readonly property alias formsGuard: formsGuard
    readonly property alias paneArea: paneArea
    readonly property alias noticeStack: notices
    readonly property alias transfers: transferHost
    readonly property bool transferring: transferHost.busy

    signal exportRequested()
    signal importRequested()

    function tabIndex(id) {
        for (let i = 0; i < tabs.length; ++i) {
            if (tabs[i].id === id)
                return i
        }
        return -1
    }

    function guardedLeave(reason, proceed) {
        if (typeof leaveGuard === "function" && leaveGuard(reason, proceed))
            return
        if ((reason === "close" || reason === "quit") && formsGuard.guard(reason, proceed))
            return
        proceed()
    }

    function selectTab(id) {
        if (tabIndex(id) < 0 || id === currentTab)
            return
        guardedLeave("tab", () => { window.currentTab = id })
    }

    function navigate(tab, connectionId) {
        navigateTo(tab, connectionId, "")
    }

    function navigateTo(tab, connectionId, section) {
        const tabId = tab ? String(tab) : ""
        const id = connectionId ? String(connectionId) : ""
        if (tabId !== "")
            selectTab(tabId)
        if (id === "")
            return
        selectedConnectionSection = section ? String(section) : ""
        if (selectedConnectionId === id && currentTab === "connections"
                && (tabId === "" || tabId === "connections"))
            selectedConnectionId = ""
        selectedConnectionId = id
    }

    function requestQuit() {
        let asked = true
        guardedLeave("quit", () => {
            asked = false
            App.quit()
        })
        return asked
    }

    function _quitByKey() {
        guardedLeave("quit", () => App.quit())
    }

    width: Theme.windowWidth
    height: Theme.windowHeight
    minimumWidth: Theme.windowMinWidth
    minimumHeight: Theme.windowMinHeight
    visible: false
    title: qsTr("Пелорин")
    color: Theme.sidebar
    font.pixelSize: Theme.fontBody
    palette.window: Theme.window
    palette.windowText: Theme.text
    palette.base: Theme.field
    palette.alternateBase: Theme.cardAlt
    palette.text: Theme.text
    palette.button: Theme.card
    palette.buttonText: Theme.text
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.textOnAccent
    palette.toolTipBase: Theme.card
    palette.toolTipText: Theme.text
    palette.placeholderText: Theme.textTertiary
    palette.mid: Theme.separator
    palette.dark: Theme.separator
    palette.light: Theme.card

    onExportRequested: transferHost.exportSettings()
    onImportRequested: transferHost.importSettings()

    onClosing: close => {
        close.accepted = false
        if (!App.hasTray)
            guardedLeave("close", () => App.closeWindow())
        else
            App.closeWindow()
    }

    Component.onCompleted: {
        _makeGatewayPause()
        const pending = App.takeNavigation()
        if (pending && ((pending.tab || "") !== "" || (pending.connectionId || "") !== ""))
            navigate(pending.tab || "", pending.connectionId || "")
    }

    Connections {
        target: App
        function onNavigationRequested(tab, connectionId) { window.navigate(tab, connectionId) }
    }

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: window._quitByKey()
    }
    Shortcut {
        sequence: "Ctrl+1"
        context: Qt.WindowShortcut
        onActivated: window.selectTab("connections")
    }
    Shortcut {
        sequence: "Ctrl+2"
        context: Qt.WindowShortcut
        onActivated: window.selectTab("watchdog")
    }
    Shortcut {
        sequence: "Ctrl+3"
        context: Qt.WindowShortcut
        onActivated: window.selectTab("logs")
    }
    Shortcut {
        sequences: ["Ctrl+5", "Ctrl+,"]
        context: Qt.WindowShortcut
        onActivated: window.selectTab("preferences")
    }

    SharedToolTip {
        objectName: "sharedToolTip"
    }
    // The gateway's question is rare: its dialog is made when the first one
    // arrives and then kept.
    LazyObject {
        id: gatewayPause
        source: Qt.resolvedUrl("../panes/connections/GatewayPauseDialog.qml")
        host: window
    }
    Connections {
        target: Agent
        enabled: gatewayPause.object === null
        function onGatewayPromptChanged() { window._makeGatewayPause() }
    }
    function _makeGatewayPause() {
        const prompt = Agent.gatewayPrompt
        if (prompt && prompt.id !== undefined && prompt.id !== null && String(prompt.id) !== "")
            gatewayPause.make()
    }
    // The settings file's flows outlive every pane: their buttons stand on
    // every tab. They are made on a turn of the event loop after the first
    // frame, or at once when used before that.
    TransferHost {
        id: transferHost
        objectName: "transfers"
        onImported: window.selectedConnectionId = ""
    }
    Connections {
        target: window
        enabled: transferHost.exportFlow === null || transferHost.importFlow === null
        // Not before the frame that shows the agent's first state, which
        // matters more; then on the next turn of the event loop, so that
        // the frame is not held up.
        function onFrameSwapped() {
            if (Agent.hasState || (Agent.status !== "connecting" && Agent.status !== "ready"))
                Qt.callLater(transferHost.prepare)
        }
    }
    UnsavedFormsGuard {
        id: formsGuard
        objectName: "formsGuard"
        onFormRequested: connectionId => window.navigateTo("connections", connectionId, "profile")
    }

    RowLayout {
        objectName: "frame"
        anchors.fill: parent
        spacing: 0

        Item {
            id: sidebar
            objectName: "sidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: Theme.sidebarWidth
            Layout.minimumWidth: Theme.sidebarMinWidth
            Layout.maximumWidth: Theme.sidebarMaxWidth

            ColumnLayout {
                id: sideColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 2

                RepeaterColumn {
                    spacing: 2
                    model: window.tabs
                    SidebarItem {
                        required property var modelData
                        objectName: "tab_" + modelData.id
                        width: parent ? parent.width : 0
                        text: modelData.title
                        iconName: modelData.icon
                        selected: window.currentTab === modelData.id
                        onClicked: window.selectTab(modelData.id)
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }

                AppButton {
                    objectName: "exportButton"
                    Layout.fillWidth: true
                    kind: "quiet"
                    iconName: "export"
                    text: qsTr("Экспортировать…")
                    busy: transferHost.exportBusy
                    enabled: !window.transferring
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    readonly property string hint: qsTr("Сохранить все настройки, пароли и ключи в файл .pelorin.json")
                    ToolTip.text: hint
                    Accessible.description: busy ? qsTr("Идёт передача настроек…") : ""
                    onClicked: window.exportRequested()
                }
                AppButton {
                    objectName: "importButton"
                    Layout.fillWidth: true
                    kind: "quiet"
                    iconName: "import"
                    text: qsTr("Импортировать…")
                    busy: transferHost.importBusy
                    enabled: !window.transferring && Agent.linkReady
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    readonly property string hint: Agent.linkReady
                        ? qsTr("Заменить настройки содержимым файла .pelorin.json")
                        : qsTr("Импорт выключает подключения через службу, а она сейчас не отвечает")
                    ToolTip.text: hint
                    Accessible.description: busy ? qsTr("Идёт передача настроек…") : ""
                    onClicked: window.importRequested()
                }
            }
        }

        Item {
            id: content
            objectName: "content"
            Layout.fillWidth: true
            Layout.fillHeight: true

            // The plate: its top-left corner is rounded, the others run past
            // the window's edges.
            Rectangle {
                id: plate
                x: 0
                y: 0
                width: parent.width + Theme.radiusPlate
                height: parent.height + Theme.radiusPlate
                radius: Theme.radiusPlate
                color: Theme.window
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                ServiceBanner {
                    id: banner
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.bannerPadding
                    Layout.rightMargin: Theme.bannerPadding
                    Layout.topMargin: visible ? 10 : 0
                    onOpenSettingsRequested: window.selectTab("preferences")
                }

                // Made the first time it is shown, then kept.
                LazyItem {
                    id: trayHint
                    objectName: "trayHint"
                    shown: App.trayHintVisible
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.bannerPadding
                    Layout.rightMargin: Theme.bannerPadding
                    Layout.topMargin: visible ? 10 : 0
                    sourceComponent: Component {
                        Callout {
                            tone: "warning"
                            text: qsTr("Значок Пелорина не виден")
                            detail: qsTr("В вашей оболочке нет области уведомлений с поддержкой StatusNotifierItem (AppIndicator). В GNOME установите расширение AppIndicator (пакет gnome-shell-extension-appindicator), включите его в приложении «Расширения» и войдите в систему заново. В других оболочках добавьте на панель область уведомлений с поддержкой StatusNotifier (для Xfce — плагин xfce4-statusnotifier-plugin).")

                            AppButton {
                                objectName: "trayHintDismiss"
                                kind: "secondary"
                                text: qsTr("Больше не показывать")
                                onClicked: App.dismissTrayHint()
                            }
                        }
                    }
                }

                // The panes, one loader per tab; a pane is made the first
                // time its tab is shown and then kept. From outside the area
                // reads as the loader of the current tab.
                Item {
                    id: paneArea
                    objectName: "paneLoader"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true

                    property Loader current: null
                    readonly property Item item: current ? current.item : null
                    readonly property url source: current ? current.source : ""
                    readonly property int status: current ? current.status : Loader.Null

                    function loaderOf(id) {
                        for (let i = 0; i < loaders.count; ++i) {
                            const loader = loaders.itemAt(i)
                            if (loader && loader.tabId === id)
                                return loader
                        }
                        return null
                    }

                    Repeater {
                        id: loaders
                        model: window.tabs
                        Loader {
                            id: loader
                            required property var modelData
                            readonly property string tabId: modelData.id
                            objectName: "pane_" + modelData.id
                            anchors.fill: parent
                            active: false
                            visible: window.currentTab === tabId
                            source: Qt.resolvedUrl("../panes/" + modelData.pane + ".qml")

                            function reveal() {
                                if (window.currentTab !== tabId)
                                    return
                                active = true
                                paneArea.current = loader
                            }

                            onLoaded: {
                                if ("selectedConnectionSection" in item)
                                    item.selectedConnectionSection = Qt.binding(() => window.selectedConnectionSection)
                                if ("selectedConnectionId" in item)
                                    item.selectedConnectionId = Qt.binding(() => window.selectedConnectionId)
                            }
                            Component.onCompleted: reveal()

                            Connections {
                                target: window
                                function onCurrentTabChanged() { loader.reveal() }
                            }
                        }
                    }
                }
            }

            // Drawn above the panes, which paint up to their edges.
            Rectangle {
                objectName: "plateFrame"
                x: 0
                y: 0
                width: plate.width
                height: plate.height
                radius: Theme.radiusPlate
                color: "transparent"
                border.width: 1
                border.color: Theme.separator
            }

            NoticeStack {
                id: notices
                objectName: "noticeStack"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 14
                width: Math.min(Theme.noticeMaxWidth, content.width - 28)
            }
        }
    }
}
