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
            SegmentButton {
                id: segment
                required property var modelData
                required property int index
                isCurrent: modelData.id === viewSwitch.current
                objectName: "viewSegment_" + modelData.id
                text: modelData.title
                Keys.onLeftPressed: event => { event.accepted = true; viewSwitch._step(-1) }
                Keys.onRightPressed: event => { event.accepted = true; viewSwitch._step(1) }
                Keys.onReturnPressed: event => { event.accepted = true; viewSwitch.activated(modelData.id) }
                Keys.onEnterPressed: event => { event.accepted = true; viewSwitch.activated(modelData.id) }
                onClicked: viewSwitch.activated(modelData.id)
            }
        }
    }
}
