import QtQuick
import QtQuick.Layouts
import Pelorin
import "../settings"
import "sync"
import "../components/openUrl.js" as OpenUrl

// The Settings tab: about the program, the application switches and
// settings sync. Every change applies at once through an agent command.
Item {
    id: pane

    property string selectedConnectionId: ""
    readonly property alias page: page
    readonly property alias tearDown: tearDownRow
    readonly property alias autostart: autostartRow
    readonly property alias sync: syncSection
    readonly property alias licensesError: licensesError

    readonly property string version: {
        const fromAgent = Agent.app.version
        if (fromAgent !== undefined && fromAgent !== null && String(fromAgent) !== "")
            return String(fromAgent)
        return App.version
    }
    readonly property bool autostartSupported: {
        const supported = Agent.app.launchAtLoginSupported
        if (Agent.capabilities.length > 0)
            return Agent.capabilities.indexOf("launchAtLogin") >= 0 && supported !== false
        return supported === true
    }
    readonly property string licensesPath: "/usr/share/doc/pelorin/licenses"
    readonly property url licensesUrl: licensesPath.startsWith("/") ? "file://" + licensesPath
                                                                     : "file:///" + licensesPath
    // How the pane opens a folder: true when the system took the request.
    property var openUrl: function (url) {
        return OpenUrl.openExternal(String(url), [pane.licensesPath])
    }

    function openLicenses() {
        licensesError.clear()
        if (openUrl(licensesUrl) !== true)
            licensesError.show(qsTr("Не удалось открыть каталог с текстами лицензий: %1").arg(licensesPath))
    }

    PrefsPage {
        id: page
        objectName: "prefsPage"
        anchors.fill: parent
        label: qsTr("Настройки")

        FormSection {
            objectName: "aboutSection"
            width: page.column.width
            title: qsTr("О программе")
            footer: qsTr("Обновления приходят через менеджер пакетов (apt).")

            FieldRow {
                label: qsTr("Версия")
                ValueText {
                    objectName: "versionValue"
                    label: qsTr("Версия")
                    text: pane.version
                }
            }
            FieldRow {
                label: qsTr("Открытые компоненты")
                SmallButton {
                    id: licensesButton
                    objectName: "licensesButton"
                    Layout.alignment: Qt.AlignRight
                    text: qsTr("Лицензии…")
                    Accessible.name: qsTr("Открыть каталог с лицензиями открытых компонентов")
                    onClicked: pane.openLicenses()
                }
                InlineError {
                    id: licensesError
                    objectName: "licensesError"
                    Layout.fillWidth: true
                    dedupe: false
                }
            }
        }

        FormSection {
            objectName: "appSection"
            width: page.column.width
            title: qsTr("Приложение")

            PrefSwitchRow {
                id: tearDownRow
                objectName: "tearDownRow"
                label: qsTr("Гасить подключения при выходе")
                description: qsTr("Выключено — служба держит туннели и после «Выйти» в меню значка.")
                command: "settings.tearDownOnQuit"
                stateValue: Agent.configuration.tearDownOnQuit === true
            }
            PrefSwitchRow {
                id: autostartRow
                objectName: "autostartRow"
                visible: pane.autostartSupported
                label: qsTr("Открывать Пелорин при входе в систему")
                command: "settings.launchAtLogin"
                stateValue: Agent.app.launchAtLogin === true
            }
        }

        SyncSection {
            id: syncSection
            objectName: "syncSection"
            width: page.column.width
        }
    }
}
