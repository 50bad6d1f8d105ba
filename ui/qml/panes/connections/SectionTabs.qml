import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// The segmented switch of a saved connection's card sections. Controlled:
// it highlights `current` and only emits `activated`; the host writes back.
Item {
    id: tabs

    property var sections: []
    property string current: ""
    readonly property alias segments: segmentRow

    signal activated(string id)

    function indexOfSection(id) {
        for (let i = 0; i < sections.length; ++i) {
            if (sections[i].id === id)
                return i
        }
        return -1
    }

    function step(delta) {
        let index = indexOfSection(current)
        if (index < 0)
            index = 0
        index = Math.max(0, Math.min(sections.length - 1, index + delta))
        if (sections.length === 0 || sections[index].id === current)
            return
        activated(sections[index].id)
        const segment = segmentRepeater.itemAt(index)
        if (segment)
            segment.forceActiveFocus(Qt.TabFocusReason)
    }

    implicitHeight: 28
    implicitWidth: segmentRow.implicitWidth + 4
    Accessible.role: Accessible.PageTabList
    Accessible.name: qsTr("Разделы подключения")

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusButton
        color: Theme.hoverItem
    }

    Row {
        id: segmentRow
        anchors.centerIn: parent
        Repeater {
            id: segmentRepeater
            model: tabs.sections
            SegmentButton {
                id: segment
                required property var modelData
                isCurrent: modelData.id === tabs.current
                objectName: "section_" + modelData.id
                text: modelData.title
                onClicked: tabs.activated(modelData.id)
                Keys.onReturnPressed: tabs.activated(modelData.id)
                Keys.onEnterPressed: tabs.activated(modelData.id)
                Keys.onLeftPressed: tabs.step(-1)
                Keys.onRightPressed: tabs.step(1)
            }
        }
    }
}
