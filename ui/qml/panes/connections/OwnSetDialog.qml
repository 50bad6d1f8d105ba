import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "../sync"
import "../../settings"
import "exitFormat.js" as Fmt

// One of the user's own direct sets: a name and entries in two groups,
// addresses and networks first, then domains. Edits stay here until
// "Сохранить"; the host sends the set and reports back through finish().
SyncDialog {
    id: dialog

    property string setId: ""
    property string setName: ""
    property bool busy: false
    property bool deleting: false
    readonly property alias entries: entryModel
    readonly property alias nameField: nameInput
    readonly property alias addField: addInput
    readonly property alias addButton: addButtonItem
    readonly property alias error: errorLine
    readonly property alias saveButton: saveButtonItem
    readonly property alias confirmDelete: confirmDelete
    readonly property bool locked: busy || deleting
    // The list keeps networks before domains; these count each group.
    property int networkCount: 0
    readonly property int domainCount: entryModel.count - networkCount

    signal submitted(string id, string name, string text)
    signal deleteRequested(string id)

    objectName: "ownSetDialog"
    dialogWidth: 600
    title: setId === "" ? qsTr("Новый набор") : qsTr("Набор")
    closePolicy: locked ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)

    function parseLine(line) {
        const text = String(line)
        const hash = text.indexOf("#")
        return hash < 0 ? { value: text.trim(), comment: "" }
                        : { value: text.slice(0, hash).trim(), comment: text.slice(hash + 1).trim() }
    }
    function count(network) {
        return network ? networkCount : domainCount
    }
    function removeEntry(index) {
        if (index < 0 || index >= entryModel.count)
            return
        if (entryModel.get(index).network)
            networkCount -= 1
        entryModel.remove(index)
        errorLine.clear()
    }
    // Networks go in after the networks already listed, domains at the end.
    function _insert(rows) {
        const networks = rows.filter(r => r.network)
        const others = rows.filter(r => !r.network)
        if (networks.length > 0) {
            entryModel.insert(networkCount, networks)
            networkCount += networks.length
        }
        if (others.length > 0)
            entryModel.append(others)
    }
    function hasValue(value) {
        const want = String(value).toLowerCase()
        for (let i = 0; i < entryModel.count; ++i) {
            if (String(entryModel.get(i).value).toLowerCase() === want)
                return true
        }
        return false
    }
    // Adds typed or pasted entries; a comment after "#" goes to every
    // value of its line. Values already listed, in any letter case, are
    // left out. The rows are built once for the whole paste.
    function addEntries(text) {
        const seen = ({})
        for (let i = 0; i < entryModel.count; ++i)
            seen[String(entryModel.get(i).value).toLowerCase()] = true
        const rows = []
        for (const line of String(text).split(/\r?\n/)) {
            const parsed = parseLine(line)
            for (const value of Fmt.splitEntries(parsed.value)) {
                const key = value.toLowerCase()
                if (seen[key])
                    continue
                seen[key] = true
                rows.push({ value: value, comment: parsed.comment, network: Fmt.isNetworkValue(value) })
            }
        }
        _insert(rows)
        errorLine.clear()
    }
    function addFromField() {
        if (addInput.text.trim() === "")
            return
        addEntries(addInput.text)
        addInput.text = ""
        errorLine.clear()
    }
    // The list already holds networks before domains, each group in the
    // order its entries were added.
    function composeText() {
        const lines = []
        for (let i = 0; i < entryModel.count; ++i) {
            const e = entryModel.get(i)
            const value = String(e.value).trim()
            if (value === "")
                continue
            const comment = String(e.comment).trim()
            lines.push(comment !== "" ? value + "  # " + comment : value)
        }
        return lines.join("\n")
    }
    function openFor(set) {
        setId = set && Fmt.has(set.id) ? String(set.id) : ""
        setName = set && Fmt.has(set.name) ? String(set.name) : ""
        nameInput.text = setName
        entryModel.clear()
        networkCount = 0
        addInput.text = ""
        const blocks = Fmt.splitDirectText(set && Fmt.has(set.text) ? String(set.text) : "")
        const rows = []
        for (const pair of [[blocks.networks, true], [blocks.domains, false]]) {
            if (pair[0] === "")
                continue
            for (const line of pair[0].split("\n")) {
                const parsed = parseLine(line)
                rows.push({ value: parsed.value, comment: parsed.comment, network: pair[1] })
            }
        }
        _insert(rows)
        errorLine.clear()
        busy = false
        deleting = false
        open()
    }
    function finish(failure) {
        busy = false
        deleting = false
        const text = Fmt.has(failure) ? String(failure) : ""
        if (text === "") {
            close()
            return
        }
        errorLine.show(text)
    }
    function submit() {
        if (locked || nameInput.text.trim() === "")
            return
        errorLine.clear()
        addFromField()
        busy = true
        submitted(setId, nameInput.text, composeText())
    }
    // Deleting an own set spreads to the user's other devices through sync:
    // it is asked first, and the dialog stays locked while it runs.
    function askDelete() {
        if (locked || setId === "")
            return
        confirmDelete.open()
    }
    function doDelete() {
        if (locked || setId === "")
            return
        deleting = true
        errorLine.clear()
        deleteRequested(setId)
    }

    onOpened: nameInput.inputItem.forceActiveFocus(Qt.OtherFocusReason)

    ListModel { id: entryModel }

    FieldText {
        id: nameInput
        objectName: "ownSetName"
        Layout.fillWidth: true
        label: qsTr("Название")
        placeholderText: qsTr("Название")
        enabled: !dialog.locked
        onEdited: errorLine.clear()
        onAccepted: addInput.inputItem.forceActiveFocus(Qt.TabFocusReason)
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        FieldText {
            id: addInput
            objectName: "ownSetAdd"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            mono: true
            label: qsTr("Адрес, сеть или домен")
            placeholderText: qsTr("Адрес, сеть или домен")
            enabled: !dialog.locked
            onEdited: errorLine.clear()
            onAccepted: dialog.addFromField()
        }
        AppButton {
            id: addButtonItem
            objectName: "ownSetAddButton"
            Layout.alignment: Qt.AlignTop
            kind: "secondary"
            text: qsTr("Добавить")
            enabled: !dialog.locked && addInput.text.trim() !== ""
            onClicked: dialog.addFromField()
        }
    }
    // One list, networks first: only the rows in view are built, so a
    // paste of thousands of entries stays quick.
    ListView {
        id: listView
        objectName: "ownSetEntries"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(130, Math.min(300, contentHeight))
        clip: true
        spacing: 6
        boundsBehavior: Flickable.StopAtBounds
        model: entryModel
        ScrollBar.vertical: ScrollBar {}
        section.property: "network"
        section.criteria: ViewSection.FullString
        section.delegate: GroupHeading {
            required property string section
            network: section === "true"
        }
        header: dialog.networkCount === 0 ? emptyNetworks : null
        footer: dialog.domainCount === 0 ? emptyDomains : null
        delegate: RowLayout {
            id: entryRow
            required property int index
            required property string value
            required property string comment
            width: ListView.view ? ListView.view.width : 0
            spacing: 6
            FieldText {
                objectName: "ownEntryValue_" + entryRow.index
                Layout.preferredWidth: 200
                Layout.fillWidth: false
                mono: true
                label: qsTr("Адрес, сеть или домен")
                enabled: !dialog.locked
                Component.onCompleted: text = entryRow.value
                onEdited: {
                    entryModel.setProperty(entryRow.index, "value", text)
                    errorLine.clear()
                }
            }
            FieldText {
                objectName: "ownEntryComment_" + entryRow.index
                Layout.fillWidth: true
                label: qsTr("Комментарий")
                placeholderText: qsTr("Комментарий")
                enabled: !dialog.locked
                Component.onCompleted: text = entryRow.comment
                onEdited: entryModel.setProperty(entryRow.index, "comment", text)
            }
            AppButton {
                objectName: "ownEntryRemove_" + entryRow.index
                kind: "plain"
                iconName: "trash"
                enabled: !dialog.locked
                Accessible.name: qsTr("Удалить запись")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Удалить запись")
                onClicked: dialog.removeEntry(entryRow.index)
            }
        }
    }
    Component {
        id: emptyNetworks
        GroupHeading { network: true; width: ListView.view ? ListView.view.width : 0 }
    }
    Component {
        id: emptyDomains
        GroupHeading { network: false; width: ListView.view ? ListView.view.width : 0 }
    }
    component GroupHeading: ColumnLayout {
        id: heading
        property bool network: true
        readonly property string key: network ? "networks" : "domains"
        readonly property int size: network ? dialog.networkCount : dialog.domainCount
        width: listView.width
        spacing: 6
        Item { implicitHeight: heading.network ? 0 : 8; visible: !heading.network }
        Text {
            objectName: "ownSetGroup_" + heading.key
            text: qsTr("%1: %2").arg(heading.network ? qsTr("Адреса и сети") : qsTr("Домены")).arg(heading.size)
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: Theme.fontCaption
            font.weight: Theme.weightSemibold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "ownSetEmpty_" + heading.key
            visible: heading.size === 0
            text: qsTr("Записей нет")
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.fontCaption
        }
        Item { implicitHeight: 0 }
    }
    Text {
        Layout.fillWidth: true
        text: qsTr("Можно вставить сразу несколько записей: по одной в строке или через запятую. Комментарий пишется после «#». Домен покрывает и его поддомены.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.textSecondary
        font.pixelSize: Theme.fontCaption
    }
    InlineError {
        id: errorLine
        objectName: "ownSetError"
        Layout.fillWidth: true
        dedupe: false
    }

    actions: [
        AppButton {
            objectName: "ownSetDelete"
            kind: "danger"
            visible: dialog.setId !== ""
            enabled: !dialog.locked
            busy: dialog.deleting
            text: qsTr("Удалить набор")
            onClicked: dialog.askDelete()
        },
        AppButton {
            objectName: "ownSetCancel"
            kind: "secondary"
            enabled: !dialog.locked
            text: qsTr("Отмена")
            onClicked: dialog.close()
        },
        AppButton {
            id: saveButtonItem
            objectName: "ownSetSave"
            kind: "primary"
            enabled: !dialog.locked && nameInput.text.trim() !== ""
            busy: dialog.busy
            text: qsTr("Сохранить")
            onClicked: dialog.submit()
        }
    ]

    ConfirmDialog {
        id: confirmDelete
        objectName: "confirmDeleteSet"
        title: qsTr("Удалить набор «%1»?").arg(dialog.setName !== "" ? dialog.setName : nameInput.text)
        text: qsTr("Набор удалится и на других ваших устройствах, которые синхронизируют настройки.")
        acceptText: qsTr("Удалить набор")
        destructive: true
        onAccepted: dialog.doDelete()
    }
}
