import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// The segmented switch at the top of the logs tab. It reports the user's
// choice with activated(); the owner decides and sets `current`.
Item {
    id: viewSwitch

    property var sections: []
    property string current: ""
    property string accessibleName: qsTr("Вид журнала")

    signal activated(string id)

    function indexOfSection(id) {
        for (let i = 0; i < sections.length; ++i) {
            if (sections[i].id === id)
                return i
        }
        return -1
    }
    function _step(delta) {
        if (sections.length === 0)
            return
        const i = indexOfSection(current)
        const next = Math.max(0, Math.min(sections.length - 1, (i < 0 ? 0 : i) + delta))
        if (sections[next].id === current)
            return
        activated(sections[next].id)
        const segment = segments.itemAt(next)
        if (segment)
            segment.forceActiveFocus(Qt.TabFocusReason)
    }

    implicitHeight: 28
    implicitWidth: row.implicitWidth + 4
    Accessible.role: Accessible.PageTabList
    Accessible.name: accessibleName

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusButton
        color: Theme.hoverItem
    }

    Row {
        id: row
        anchors.centerIn: parent
        Repeater {
            id: segments
            model: viewSwitch.sections
            AbstractButton {
                id: segment
                required property var modelData
                required property int index
                readonly property bool isCurrent: modelData.id === viewSwitch.current
                objectName: "viewSegment_" + modelData.id
                text: modelData.title
                height: 24
                implicitHeight: 24
                implicitWidth: Math.max(78, label.implicitWidth + 28)
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.PageTab
                Accessible.name: text
                Accessible.selected: isCurrent
                Keys.onLeftPressed: event => { event.accepted = true; viewSwitch._step(-1) }
                Keys.onRightPressed: event => { event.accepted = true; viewSwitch._step(1) }
                Keys.onReturnPressed: event => { event.accepted = true; viewSwitch.activated(modelData.id) }
                Keys.onEnterPressed: event => { event.accepted = true; viewSwitch.activated(modelData.id) }
                onClicked: viewSwitch.activated(modelData.id)
                background: Rectangle {
                    radius: Theme.radiusButton - 1
                    color: segment.isCurrent ? Theme.accent : segment.hovered ? Theme.hoverItem : "transparent"
                    border.width: segment.visualFocus ? 2 : 0
                    border.color: segment.isCurrent ? Theme.textOnAccent : Theme.accent
                }
                contentItem: Text {
                    id: label
                    text: segment.text
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Theme.fontBody
                    font.weight: segment.isCurrent ? Theme.weightMedium : Font.Normal
                    color: segment.isCurrent ? Theme.textOnAccent : Theme.text
                    Accessible.ignored: true
                }
            }
        }
    }
}
