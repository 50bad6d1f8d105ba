import QtQuick

// The window's holder of the settings export and import: the sidebar's
// buttons stand on every tab, so their flows live as long as the window.
Item {
    id: host

    readonly property bool busy: exporter.busy || importer.busy
    readonly property alias exportFlow: exporter
    readonly property alias importFlow: importer

    signal imported()

    visible: false
    width: 0
    height: 0

    function exportSettings() {
        exporter.start()
    }
    function importSettings() {
        importer.start()
    }

    ExportFlow {
        id: exporter
        objectName: "exportFlow"
    }
    ImportFlow {
        id: importer
        objectName: "importFlow"
        onImported: host.imported()
    }
}
