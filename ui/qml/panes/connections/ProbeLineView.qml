import QtQuick
import Pelorin
import "connectionFormat.js" as Fmt

// One line of a route-probe report on a plate tinted by its verdict: the
// target, where its route leads, what was expected, and a note.
Rectangle {
    id: plate

    property var line: ({})
    readonly property var _line: line && typeof line === "object" ? line : {}
    readonly property string verdict: Fmt.has(_line.verdict) ? String(_line.verdict) : "skipped"
    readonly property color verdictColor: {
        const key = Fmt.verdictColorKey(verdict)
        return key === "green" ? Theme.green : key === "orange" ? Theme.orange : key === "red" ? Theme.red : Theme.textSecondary
    }
    readonly property bool hasInterface: Fmt.has(_line.interface)
    readonly property string interfaceText: hasInterface ? String(_line.interface) : qsTr("нет маршрута")

    implicitWidth: 400
    implicitHeight: content.implicitHeight + 24
    radius: Theme.radiusCallout
    color: Theme.withAlpha(verdictColor, Theme.reportRowAlpha)
    Accessible.role: Accessible.StaticText
    Accessible.name: (Fmt.has(_line.label) ? String(_line.label) : "")
                     + (Fmt.has(_line.address) ? " " + String(_line.address) : "") + ": " + interfaceText
    Accessible.description: Fmt.has(_line.note) ? String(_line.note) : ""

    component LineText: TextEdit {
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        textFormat: TextEdit.PlainText
        selectionColor: Theme.selection
        Accessible.ignored: true
    }

    Row {
        id: content
        x: 12
        y: 12
        width: plate.width - 24
        spacing: 12

        Item {
            width: 20
            height: 20
            Icon {
                objectName: "verdictIcon"
                anchors.centerIn: parent
                name: Fmt.verdictIcon(plate.verdict)
                size: 16
                color: plate.verdictColor
            }
        }
        Column {
            width: content.width - 32
            spacing: 4
            Flow {
                width: parent.width
                spacing: 8
                LineText {
                    objectName: "probeLabel"
                    text: Fmt.has(plate._line.label) ? String(plate._line.label) : ""
                    color: Theme.text
                    font.pixelSize: Theme.fontBody
                    font.weight: Theme.weightSemibold
                }
                LineText {
                    objectName: "probeAddress"
                    visible: Fmt.has(plate._line.address)
                    text: visible ? String(plate._line.address) : ""
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontBody
                    font.family: Theme.monoFamily
                }
            }
            Flow {
                width: parent.width
                spacing: 6
                Icon {
                    name: "arrow-right"
                    size: 13
                    color: Theme.textTertiary
                }
                LineText {
                    objectName: "probeInterface"
                    text: plate.interfaceText
                    color: Theme.text
                    font.pixelSize: Theme.fontCallout
                    font.weight: Theme.weightMedium
                    font.family: plate.hasInterface ? Theme.monoFamily : Theme.fontFamily
                }
                LineText {
                    objectName: "probeGateway"
                    visible: Fmt.has(plate._line.gateway)
                    text: visible ? qsTr("через %1").arg(String(plate._line.gateway)) : ""
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontCallout
                }
                LineText {
                    objectName: "probeExpected"
                    visible: Fmt.has(plate._line.expected)
                    text: visible ? qsTr("· ожидается %1").arg(String(plate._line.expected)) : ""
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontCallout
                }
            }
            LineText {
                objectName: "probeNote"
                width: parent.width
                visible: Fmt.has(plate._line.note) && String(plate._line.note) !== ""
                text: visible ? String(plate._line.note) : ""
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                color: Theme.textSecondary
                font.pixelSize: Theme.fontCaption
            }
        }
    }
}
