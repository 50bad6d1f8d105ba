import QtQuick
import QtQuick.Layouts
import Pelorin

// Connection badges of every kind and tone, flat and tiled, and status dots.
Rectangle {
    color: Theme.window
    implicitWidth: 560
    implicitHeight: grid.implicitHeight + 40

    GridLayout {
        id: grid
        x: 20
        y: 20
        columns: 5
        columnSpacing: 18
        rowSpacing: 18
        Repeater {
            model: [
                { kind: "internal", flag: "", flat: true }, { kind: "exit", flag: "🇳🇱", flat: true },
                { kind: "exit", flag: "", flat: true }, { kind: "direct", flag: "", flat: true },
                { kind: "internal", flag: "", flat: false }, { kind: "exit", flag: "🇳🇱", flat: false },
            ]
            delegate: Repeater {
                required property var modelData
                readonly property var entry: modelData
                model: ["", "idle", "progress", "good", "failure"]
                ConnectionBadge {
                    required property string modelData
                    size: 46
                    kind: entry.kind
                    flag: entry.flag
                    flat: entry.flat
                    tone: modelData
                }
            }
        }
        Repeater {
            model: ["idle", "progress", "good", "failure"]
            StatusDot { required property string modelData; tone: modelData; size: 10 }
        }
    }
}
