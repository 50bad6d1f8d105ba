import QtQuick
import QtQuick.Layouts
import Pelorin
import "../../components/openUrl.js" as Url

// The connections view of the logs tab: a connection picker in the toolbar
// of a connection log, or an empty state while there are no connections.
Item {
    id: browser

    property string preferred: ""
    property bool active: visible
    property var opener: url => Url.openExternal(url, [logViewItem.dirPath])
    property string chosen: ""
    readonly property alias subjects: subjectsItem
    readonly property alias logView: logViewItem
    readonly property alias picker: pickerItem
    readonly property bool hasSubjects: subjectsItem.count > 0
    readonly property string currentId: {
        const items = subjectsItem.items
        if (chosen !== "" && subjectsItem.contains(chosen))
            return chosen.toUpperCase()
        if (preferred !== "" && subjectsItem.contains(preferred))
            return preferred.toUpperCase()
        return items.length > 0 ? items[0].id : ""
    }

    onPreferredChanged: chosen = ""

    function _refill() {
        pickerModel.clear()
        for (const s of subjectsItem.items)
            pickerModel.append({ key: s.id, title: s.title })
    }

    LogSubjects {
        id: subjectsItem
        onItemsChanged: browser._refill()
    }
    ListModel { id: pickerModel }
    Component.onCompleted: _refill()

    ConnectionLogView {
        id: logViewItem
        objectName: "connectionLogView"
        anchors.fill: parent
        visible: browser.hasSubjects
        connectionId: browser.currentId
        subjectName: subjectsItem.title(browser.currentId)
        active: browser.active && browser.visible && logViewItem._windowShown
        opener: browser.opener

        PickerCombo {
            id: pickerItem
            objectName: "connectionPicker"
            Layout.fillWidth: true
            Layout.preferredWidth: 240
            Layout.minimumWidth: 120
            Layout.maximumWidth: 240
            model: pickerModel
            textRole: "title"
            valueRole: "key"
            value: browser.currentId
            label: qsTr("Подключение")
            onPicked: v => browser.chosen = String(v)
        }
    }

    EmptyState {
        objectName: "noConnectionsEmpty"
        anchors.fill: parent
        visible: !browser.hasSubjects
        iconName: "doc-search"
        title: qsTr("Подключений нет")
        text: qsTr("У каждого подключения свой журнал: он появится, когда подключение включат.")
    }
}
