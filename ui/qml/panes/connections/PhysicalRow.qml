import QtQuick
import Pelorin
import "connectionFormat.js" as Fmt

// The physical network (Wi-Fi or Ethernet) that bypass routes use, shown
// while the agent's state holds a snapshot.
FieldRow {
    id: row

    property var physical: Agent.snapshot.physical
    readonly property string summary: Fmt.physicalSummary(physical)

    objectName: "physicalRow"
    label: qsTr("Физическая сеть")
    visible: Agent.hasSnapshot

    StatusValue {
        objectName: "value"
        mono: false
        text: row.summary !== "" ? row.summary : qsTr("нет Wi-Fi и Ethernet")
        tint: row.summary !== "" ? "" : "orange"
    }
}
