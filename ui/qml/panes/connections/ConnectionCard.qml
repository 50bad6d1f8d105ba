import QtQuick
import Pelorin

// The card of the selected connection: header, section switch, a separator
// and the content of the section the host holds. A new connection shows its
// editor without the switch. The card never sets `section` itself; it asks
// with sectionRequested.
Item {
    id: card

    property string connectionId: ""
    property string kind: "internal"
    property string section: "status"
    property var countryNames: ({})
    property Component profileEditorComponent: null
    property Component exitEditorComponent: null
    property Component checksEditorComponent: null
    property Component logComponent: null

    readonly property alias info: info
    readonly property alias headerItem: header
    readonly property alias contentLoader: loader
    readonly property alias tabsItem: tabs
    readonly property alias probeDialog: probe
    readonly property bool isSaved: info.isSaved
    readonly property var sections: [
        { id: "status", title: qsTr("Состояние") },
        { id: "profile", title: qsTr("Профиль") },
        { id: "checks", title: qsTr("Проверки") },
        { id: "log", title: qsTr("Журнал") }
    ]
    property string effectiveSection: "status"
    property bool _focusLogin: false

    signal sectionRequested(string section)
    signal removed()
    signal saved(string id)
    signal directListRequested()

    function updateEffective() {
        if (!Agent.hasState)
            return
        const wanted = isSaved ? section : "profile"
        if (effectiveSection !== wanted)
            effectiveSection = wanted
    }

    function componentFor(name) {
        if (name === "status")
            return kind === "exit" ? exitStatusComponent : internalStatusComponent
        if (name === "checks")
            return checksEditorComponent ? checksEditorComponent : checksComponent
        if (name === "log")
            return logComponent ? logComponent : defaultLogComponent
        if (kind === "exit")
            return exitEditorComponent ? exitEditorComponent : exitEditorDefault
        return profileEditorComponent ? profileEditorComponent : profileEditorDefault
    }

    function wire(item) {
        if (!item)
            return
        if ("connectionId" in item)
            item.connectionId = Qt.binding(() => card.connectionId)
        if ("kind" in item)
            item.kind = Qt.binding(() => card.kind)
    }

    onSectionChanged: updateEffective()
    onIsSavedChanged: deferred.restart()
    Component.onCompleted: {
        info.refresh()
        updateEffective()
    }

    Connections {
        target: Agent
        function onHasStateChanged() { deferred.restart() }
    }

    // Waits a turn: on a broken link the Agent object empties its rows before
    // it says that it has no state, and the card must not react to the first.
    Timer {
        id: deferred
        interval: 0
        onTriggered: card.updateEffective()
    }

    ConnectionInfo {
        id: info
        connectionId: card.connectionId
        kind: card.kind
    }

    Component { id: internalStatusComponent; InternalStatusView {} }
    Component { id: exitStatusComponent; ExitStatusView {} }
    Component { id: checksComponent; ChecksEditor {} }
    Component { id: defaultLogComponent; ConnectionLog {} }
    Component { id: profileEditorDefault; ProfileEditor {} }
    Component { id: exitEditorDefault; ExitEditor {} }

    Column {
        id: top
        width: parent.width

        ConnectionHeader {
            id: header
            objectName: "cardHeader"
            width: parent.width
            connectionId: card.connectionId
            kind: card.kind
            countryNames: card.countryNames
            onProbeRequested: probe.open()
        }
        Item {
            width: parent.width
            height: card.isSaved ? tabs.implicitHeight + 10 : 0
            SectionTabs {
                id: tabs
                objectName: "sectionTabs"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: card.isSaved
                sections: card.sections
                current: card.section
                onActivated: id => card.sectionRequested(id)
            }
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.separator
        }
    }

    Loader {
        id: loader
        objectName: "cardContent"
        anchors.top: top.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        sourceComponent: card.componentFor(card.effectiveSection)
        onLoaded: {
            card.wire(item)
            if (card._focusLogin && typeof item.focusLogin === "function") {
                card._focusLogin = false
                item.focusLogin()
            }
        }
    }

    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onRemoved() { card.removed() }
        function onSaved(id) { card.saved(id) }
        function onOpenDirectListRequested() { card.directListRequested() }
        function onFixLoginRequested() {
            // The profile opens with the keyboard in its login field.
            card._focusLogin = true
            card.sectionRequested("profile")
        }
    }

    RouteProbeDialog {
        id: probe
        objectName: "routeProbe"
        connectionId: card.connectionId
        title: header.title
    }
}
