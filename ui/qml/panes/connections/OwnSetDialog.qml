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
    // The entries as plain records, one array per group in the model's
    // order: the duplicate check and the composed text read these, not the
    // model row by row.
    property var _networks: []
    property var _domains: []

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
    function _entryAt(index) {
        return index < networkCount ? _networks[index] : _domains[index - networkCount]
    }
    function removeEntry(index) {
        if (index < 0 || index >= entryModel.count)
            return
        if (index < networkCount) {
            _networks.splice(index, 1)
            networkCount -= 1
        } else {
            _domains.splice(index - networkCount, 1)
        }
        entryModel.remove(index)
        errorLine.clear()
    }
    // Typing in an entry's field: the model's row and its record.
    function editEntry(index, role, text) {
        if (index < 0 || index >= entryModel.count)
            return
        entryModel.setProperty(index, role, text)
        const entry = _entryAt(index)
        entry[role] = text
        entry.typed = true
        if (role === "value")
            errorLine.clear()
    }
    // Networks go in after the networks already listed, domains at the end;
    // each group in one call.
    function _insert(networks, domains) {
        if (networks.length > 0) {
            entryModel.insert(networkCount, networks)
            _networks = _networks.concat(networks)
            networkCount = _networks.length
        }
        if (domains.length > 0) {
            entryModel.append(domains)
            _domains = _domains.concat(domains)
        }
    }
    // The value an entry is saved with, lower-cased: the duplicate check
    // compares these.
    function _keyOf(entry) {
        return (entry.typed === true ? entry.value.trim() : entry.value).toLowerCase()
    }
    function hasValue(value) {
        const want = String(value).trim().toLowerCase()
        for (const group of [_networks, _domains]) {
            for (let i = 0; i < group.length; ++i) {
                if (_keyOf(group[i]) === want)
                    return true
            }
        }
        return false
    }
    // The keys that occur more than once, sorted, each once. Sorting is done
    // by the engine in one call, so a paste of thousands of values needs no
    // object keyed by value (the engine would take each key into its table
    // of names).
    function _repeatedKeys(keys) {
        const sorted = keys.slice().sort()
        const repeated = []
        for (let i = 1; i < sorted.length; ++i) {
            if (sorted[i] === sorted[i - 1] && sorted[i] !== repeated[repeated.length - 1])
                repeated.push(sorted[i])
        }
        return repeated
    }
    // The position of key in the sorted list, or -1.
    function _findKey(sorted, key) {
        let low = 0
        let high = sorted.length - 1
        while (low <= high) {
            const middle = (low + high) >> 1
            const at = sorted[middle]
            if (at === key)
                return middle
            if (at < key)
                low = middle + 1
            else
                high = middle - 1
        }
        return -1
    }
    // Adds typed or pasted entries; a comment after "#" goes to every
    // value of its line. Values already listed, in any letter case, are
    // left out, as are later repeats within the text.
    function addEntries(text) {
        const rows = Fmt.splitCommented(text)
        const listed = []
        for (const group of [_networks, _domains]) {
            for (let i = 0; i < group.length; ++i)
                listed.push(_keyOf(group[i]))
        }
        const keys = new Array(rows.length)
        for (let i = 0; i < rows.length; ++i)
            keys[i] = rows[i].value.toLowerCase()
        // Only a key met more than once needs to be followed: the first of
        // it is taken, later ones are left out.
        const repeated = _repeatedKeys(listed.concat(keys))
        const taken = new Array(repeated.length).fill(false)
        if (repeated.length > 0) {
            for (let i = 0; i < listed.length; ++i) {
                const at = _findKey(repeated, listed[i])
                if (at >= 0)
                    taken[at] = true
            }
        }
        const isNetwork = Fmt.isNetworkValue
        const networks = []
        const domains = []
        for (let i = 0; i < rows.length; ++i) {
            if (repeated.length > 0) {
                const at = _findKey(repeated, keys[i])
                if (at >= 0) {
                    if (taken[at])
                        continue
                    taken[at] = true
                }
            }
            const row = rows[i]
            row.network = isNetwork(row.value)
            if (row.network)
                networks.push(row)
            else
                domains.push(row)
        }
        _insert(networks, domains)
        errorLine.clear()
    }
    function addFromField() {
        if (addInput.text.trim() === "")
            return
        addEntries(addInput.text)
        addInput.text = ""
        errorLine.clear()
    }
    // Parsed values and comments are trimmed already; only what was typed
    // into an entry's fields (`typed`) may need it.
    function _composeInto(lines, group) {
        for (let i = 0; i < group.length; ++i) {
            const entry = group[i]
            const typed = entry.typed === true
            const value = typed ? entry.value.trim() : entry.value
            if (value === "")
                continue
            const comment = typed ? entry.comment.trim() : entry.comment
            lines.push(comment === "" ? value : value + "  # " + comment)
        }
    }
    // Networks first, then domains, each group in the order its entries
    // were added.
    function composeText() {
        const lines = []
        _composeInto(lines, _networks)
        _composeInto(lines, _domains)
        return lines.join("\n")
    }
    function openFor(set) {
        setId = set && Fmt.has(set.id) ? String(set.id) : ""
        setName = set && Fmt.has(set.name) ? String(set.name) : ""
        nameInput.text = setName
        entryModel.clear()
        _networks = []
        _domains = []
        networkCount = 0
        addInput.text = ""
        const blocks = Fmt.splitDirectText(set && Fmt.has(set.text) ? String(set.text) : "")
        const rows = (block, network) => {
            if (block === "")
                return []
            return block.split("\n").map(line => {
                const parsed = parseLine(line)
                return { value: parsed.value, comment: parsed.comment, network: network }
            })
        }
        _insert(rows(blocks.networks, true), rows(blocks.domains, false))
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
        // A group without entries has no section: its heading stands in the
        // header or the footer. Both stay in place and fold away, since a
        // view that changes its header or footer lays itself out at once.
        header: EmptyGroup { network: true }
        footer: EmptyGroup { network: false }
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
                onEdited: dialog.editEntry(entryRow.index, "value", text)
            }
            FieldText {
                objectName: "ownEntryComment_" + entryRow.index
                Layout.fillWidth: true
                label: qsTr("Комментарий")
                placeholderText: qsTr("Комментарий")
                enabled: !dialog.locked
                Component.onCompleted: text = entryRow.comment
                onEdited: dialog.editEntry(entryRow.index, "comment", text)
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
    component EmptyGroup: Item {
        id: emptyGroup
        property bool network: true
        readonly property bool shown: (network ? dialog.networkCount : dialog.domainCount) === 0
        width: listView.width
        height: shown ? emptyHeading.implicitHeight : 0
        visible: shown
        GroupHeading {
            id: emptyHeading
            network: emptyGroup.network
            named: emptyGroup.shown
        }
    }
    component GroupHeading: ColumnLayout {
        id: heading
        property bool network: true
        // A folded-away heading gives up its names to the section's.
        property bool named: true
        readonly property string key: network ? "networks" : "domains"
        readonly property int size: network ? dialog.networkCount : dialog.domainCount
        width: listView.width
        spacing: 6
        Item { implicitHeight: heading.network ? 0 : 8; visible: !heading.network }
        Text {
            objectName: heading.named ? "ownSetGroup_" + heading.key : ""
            text: qsTr("%1: %2").arg(heading.network ? qsTr("Адреса и сети") : qsTr("Домены")).arg(heading.size)
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: Theme.fontCaption
            font.weight: Theme.weightSemibold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: heading.named ? "ownSetEmpty_" + heading.key : ""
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
