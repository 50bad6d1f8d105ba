import QtQuick
import Pelorin

// The window's holder of the settings export and import: the sidebar's
// buttons stand on every tab, so their flows live as long as the window.
// Neither flow is on the window's first frame: each is made when first
// used (makeExportFlow(), makeImportFlow()), when prepare() has it made on
// a later turn of the event loop, or, for the import, as soon as the agent holds a file
// waiting for its confirmation. Until then exportFlow and importFlow are
// null.
Item {
    id: host

    readonly property QtObject exportFlow: exportMaker.object
    readonly property QtObject importFlow: importMaker.object
    readonly property bool exportBusy: exportFlow !== null && exportFlow.busy
    readonly property bool importBusy: importFlow !== null && importFlow.busy
    readonly property bool busy: exportBusy || importBusy

    signal imported()

    visible: false
    width: 0
    height: 0

    function makeExportFlow() {
        return exportMaker.make()
    }
    function makeImportFlow() {
        return importMaker.make()
    }
    function prepare() {
        exportMaker.prepare()
        importMaker.prepare()
    }
    // While one flow runs, neither starts again (the window's buttons are
    // disabled then too).
    function exportSettings() {
        if (busy)
            return
        const flow = makeExportFlow()
        if (flow)
            flow.start()
    }
    function importSettings() {
        if (busy)
            return
        const flow = makeImportFlow()
        if (flow)
            flow.start()
    }
    function _importIfPending() {
        if (Agent.hasPendingImport)
            makeImportFlow()
    }

    // A file already waiting in the agent is asked about by the import flow
    // once it exists.
    Component.onCompleted: _importIfPending()

    LazyObject {
        id: exportMaker
        source: Qt.resolvedUrl("ExportFlow.qml")
        host: host
        properties: ({ objectName: "exportFlow" })
    }
    LazyObject {
        id: importMaker
        source: Qt.resolvedUrl("ImportFlow.qml")
        host: host
        properties: ({ objectName: "importFlow" })
        onMade: object => object.imported.connect(host.imported)
    }
    Connections {
        target: Agent
        enabled: importMaker.object === null
        function onPendingImportChanged() { host._importIfPending() }
    }
}
