import QtQuick
import QtQuick.Dialogs
import QtQuick.Templates as T
import Pelorin
import "../../settings/transferFormat.js" as Transfer

// Asks for one file to open, several to open or one to write, and hands
// out full local paths. Before a file is written over it always asks,
// unless the desktop's own dialog (which asks itself) confirmed that very
// name; where no dialog opens it asks for a typed path. While the file
// dialog is open the window behind it is dimmed and takes no key or click,
// as behind every dialog of the window. In Qt Quick's own dialog the file
// to write is the folder shown and the name in its name field, which keeps
// the offered or typed name as the user moves through folders.
Item {
    id: picker

    property string kind: "open"
    property string title: ""
    property string message: ""
    property string acceptText: qsTr("Открыть")
    property var nameFilters: []
    property string suggestedName: ""
    property string defaultSuffix: ""
    readonly property alias dialog: fileDialog
    readonly property alias prompt: pathPrompt
    readonly property alias replaceDialog: replaceDialog
    readonly property alias moreDialog: moreDialog
    readonly property bool active: fileDialog.visible || pathPrompt.visible || replaceDialog.visible
                                   || replacePath !== "" || moreDialog.visible || collected.length > 0
    property string replacePath: ""
    property bool confirmReplace: false
    property bool singleSelection: false
    property var collected: []
    // Qt Quick's dialog when it writes a file: the dialog, its name field,
    // the folder it shows, and the name to write there (offered, typed, or
    // that of a file chosen in its list). The dialog itself forgets the name
    // when its folder changes, and reads a typed name as part of an address
    // ("#", "?" and "%" then mean something else), so the name is kept here.
    property QtObject _nameDialog: null
    property Item _nameField: null
    property string _nameFolder: ""
    property string _saveName: ""
    property bool _repairing: false

    signal picked(var paths)
    signal canceled()

    visible: false
    width: 0
    height: 0

    function _home() {
        return App.homePath ? String(App.homePath) : ""
    }
    function folderUrl() {
        return Transfer.fileUrl(_home() !== "" ? _home() : "/")
    }
    function open() {
        if (active)
            return
        collected = []
        _openDialog(folderUrl(), Transfer.fileUrl(_home() + "/" + (kind === "save" ? suggestedName : "")))
    }
    function openPrompt() {
        pathPrompt.openWith(kind === "save" && suggestedName !== "" ? _home() + "/" + suggestedName : "")
    }
    function _openDialog(folder, file) {
        _nameDialog = null
        _nameField = null
        _saveName = kind === "save" ? Transfer.baseName(Transfer.localPath(file)) : ""
        fileDialog.fileMode = kind === "save" ? FileDialog.SaveFile : kind === "openMany" ? FileDialog.OpenFiles : FileDialog.OpenFile
        fileDialog.currentFolder = folder
        fileDialog.currentFile = file
        // The window is held first: the file dialog shows over the hold.
        fileDialogHold.keyboardHolder = null
        fileDialogHold.open()
        fileDialog.open()
        const quickDialog = !App.platformFileDialog
        confirmReplace = kind === "save" && quickDialog
        singleSelection = kind === "openMany" && (quickDialog || collected.length > 0)
        if (fileDialog.visible)
            _holdQuickDialog()
        else
            fileDialogHold.close()
        openingCheck.restart()
    }
    // Qt Quick's own file dialog, where the desktop offers none: the item of
    // the window's overlay that shows a file list, or null.
    function quickDialogItem() {
        const overlay = T.Overlay.overlay
        if (!overlay)
            return null
        for (let i = 0; i < overlay.children.length; ++i) {
            const item = overlay.children[i]
            if (item.visible && _find(item, "fileDialogListView"))
                return item
        }
        return null
    }
    // Qt Quick's dialog is made to behave as the window's own: a press beside
    // it leaves it open, the keyboard stays in it, and its filter names show
    // whole (its list of them is as wide as the widest) and readable (its
    // rows mark the current one with a light tint, under which the window's
    // light text on the accent colour would vanish).
    function _holdQuickDialog() {
        const item = quickDialogItem()
        if (!item)
            return
        const popup = App.popupOf(item)
        if (popup)
            popup.closePolicy = T.Popup.CloseOnEscape
        // The current row's text in the window's own text colour, set on
        // each of its controls: the rows it makes later take it from them.
        _findWhere(item, it => {
            if (it.palette)
                it.palette.highlightedText = Theme.text
            return false
        })
        const filters = _findWhere(item, it => it.implicitContentWidthPolicy !== undefined)
        if (filters)
            _fitFilters(filters)
        fileDialogHold.keyboardHolder = item
        if (kind === "save" && popup) {
            _nameField = _find(item, "fileNameTextField")
            _nameFolder = String(popup.currentFolder)
            _nameDialog = popup
        }
    }
    // The user typed in the name field.
    function _nameTyped() {
        if (_nameField)
            _saveName = String(_nameField.text)
    }
    // The dialog's choice changed in the folder the name belongs to. A file
    // of the list gives its name; a folder of it shows its own name in the
    // field, which is not a name to write. A typed name the dialog made an
    // address of (text that is no file address) is made again, whole.
    function _selectionChanged() {
        if (!_nameDialog || _repairing || String(_nameDialog.currentFolder) !== _nameFolder)
            return
        const text = String(_nameDialog.selectedFile)
        if (text === "")
            return
        if (!text.startsWith("file:")) {
            _selectName()
            return
        }
        const path = Transfer.localPath(text)
        if (App.fileExists(path))
            _saveName = Transfer.baseName(path)
    }
    // The dialog moved to another folder: the name comes back, now in it.
    function _folderChanged() {
        if (!_nameDialog)
            return
        _nameFolder = String(_nameDialog.currentFolder)
        _selectName()
    }
    // The dialog's choice, and with it its name field (which shows the
    // chosen file's name): the name in the folder shown.
    function _selectName() {
        if (_saveName === "")
            return
        _repairing = true
        _nameDialog.selectedFile = Transfer.fileUrl(_inFolder(Transfer.localPath(_nameFolder), _saveName))
        _repairing = false
    }
    function _inFolder(folder, name) {
        if (name.startsWith("/"))
            return name
        return folder.endsWith("/") ? folder + name : folder + "/" + name
    }
    // What the file dialog chose; for kind "save" through Qt Quick's dialog,
    // the name kept here in the folder it shows.
    function _chosenFile(url) {
        if (!_nameDialog || _saveName === "")
            return url
        return _inFolder(Transfer.localPath(String(_nameDialog.currentFolder)), _saveName)
    }
    // The list of filter names as wide as the widest, also where its
    // drop-down shows the current one in semibold, inside rows with 12
    // pixels of padding on each side.
    function _fitFilters(box) {
        box.implicitContentWidthPolicy = T.ComboBox.WidestText
        const font = box.font
        boldMetrics.font = font.pixelSize > 0
            ? Qt.font({ family: font.family, pixelSize: font.pixelSize, weight: Font.DemiBold })
            : Qt.font({ family: font.family, pointSize: font.pointSize, weight: Font.DemiBold })
        let widest = 0
        for (let i = 0; i < box.count; ++i)
            widest = Math.max(widest, boldMetrics.advanceWidth(box.textAt(i)))
        const missing = Math.ceil(widest) + 2 * 12 + 1 - box.implicitWidth
        if (missing > 0)
            box.rightPadding = box.rightPadding + missing
    }
    // Qt Quick's own dialog puts its name field's cursor at the end, which
    // hides the start of a long name: the name shows from its start.
    function nameField() {
        return _find(quickDialogItem(), "fileNameTextField")
    }
    function _find(item, name) {
        return _findWhere(item, it => it.objectName === name)
    }
    function _findWhere(item, test) {
        if (!item)
            return null
        if (test(item))
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = _findWhere(item.children[i], test)
            if (found)
                return found
        }
        return null
    }
    function _showNameFromStart() {
        const field = nameField()
        if (field && field.cursorPosition !== undefined)
            field.cursorPosition = 0
    }
    function _pathsOf(urls) {
        const paths = []
        for (const url of urls) {
            const path = Transfer.localPath(url)
            if (path !== "")
                paths.push(path)
        }
        return paths
    }
    function _accepted(urls) {
        const paths = _pathsOf(urls)
        if (paths.length === 0) {
            collected = []
            canceled()
            return
        }
        if (kind === "save") {
            const chosen = paths[0]
            const path = Transfer.withDefaultSuffix(chosen, defaultSuffix)
            // The desktop's dialog asked about the name it returned; a name
            // it never saw (the suffix added here) or Qt Quick's dialog,
            // which never asks, gets the question here.
            const dialogAsked = !confirmReplace && path === chosen
            if (!dialogAsked && App.fileExists(path)) {
                replacePath = path
                replaceDialog.title = qsTr("Заменить файл «%1»?").arg(Transfer.baseName(path))
                replaceDialog.text = qsTr("Файл с таким именем уже есть в папке «%1». Замена перезапишет его содержимое.").arg(Transfer.dirName(path))
                replaceDialog.open()
                return
            }
            picked([path])
            return
        }
        if (kind === "openMany" && (singleSelection || collected.length > 0)) {
            _collect(paths)
            return
        }
        picked(paths)
    }
    function _collect(paths) {
        const next = collected.slice()
        for (const p of paths) {
            if (next.indexOf(p) < 0)
                next.push(p)
        }
        collected = next
        _askMore()
    }
    function _askMore() {
        moreDialog.title = qsTr("Выбрано файлов: %1").arg(collected.length)
        moreDialog.text = collected.map(p => "«" + Transfer.baseName(p) + "»").join("\n") + "\n\n"
            + qsTr("Это окно выбора файла берёт по одному файлу. Выберите ещё один или продолжайте с выбранными.")
        moreDialog.open()
    }
    function _submitted(paths) {
        const all = collected.slice()
        for (const p of paths) {
            if (all.indexOf(p) < 0)
                all.push(p)
        }
        collected = []
        picked(all)
    }
    function _rejected() {
        if (collected.length > 0) {
            _askMore()
            return
        }
        canceled()
    }

    FileDialog {
        id: fileDialog
        objectName: "fileDialog"
        title: picker.title
        acceptLabel: picker.acceptText
        rejectLabel: qsTr("Отмена")
        nameFilters: picker.nameFilters
        defaultSuffix: picker.defaultSuffix
        // A picker made before its window finds it all the same.
        parentWindow: picker.Window.window
        onAccepted: {
            fileDialogHold.close()
            picker._accepted(picker.kind === "openMany" ? selectedFiles : [picker._chosenFile(selectedFile)])
        }
        onRejected: {
            fileDialogHold.close()
            picker._rejected()
        }
        // Closed before the opening check ran: it opened, and no prompt
        // takes its place.
        onVisibleChanged: {
            if (visible)
                return
            openingCheck.stop()
            fileDialogHold.close()
        }
    }
    Connections {
        target: picker._nameDialog
        ignoreUnknownSignals: true
        function onCurrentFolderChanged() { picker._folderChanged() }
        function onSelectedFileChanged() { picker._selectionChanged() }
    }
    Connections {
        target: picker._nameField
        function onTextEdited() { picker._nameTyped() }
    }
    // The window behind the file dialog: dimmed, taking no key or click.
    // Qt Quick's own dialog shows over it and holds the keyboard in its
    // place; a desktop's dialog is a window of its own.
    ModalDialog {
        id: fileDialogHold
        objectName: "fileDialogHold"
        width: 0
        height: 0
        background: null
        header: null
        footer: null
        contentItem: Item {}
        // Escape while it has the keyboard itself.
        onRejected: {
            if (fileDialog.visible)
                fileDialog.reject()
        }
    }
    FontMetrics { id: boldMetrics }
    Timer {
        id: openingCheck
        interval: 0
        onTriggered: {
            if (!fileDialog.visible) {
                fileDialogHold.close()
                picker.openPrompt()
            } else {
                picker._showNameFromStart()
            }
        }
    }
    ConfirmDialog {
        id: replaceDialog
        objectName: "replaceDialog"
        acceptText: qsTr("Заменить")
        destructive: true
        onAccepted: {
            const path = picker.replacePath
            picker.replacePath = ""
            picker.picked([path])
        }
        onRejected: {
            const path = picker.replacePath
            picker.replacePath = ""
            picker._openDialog(Transfer.fileUrl(Transfer.dirName(path)), Transfer.fileUrl(path))
        }
    }
    ConfirmDialog {
        id: moreDialog
        objectName: "moreDialog"
        property int choice: 0
        dialogWidth: 460
        buttons: [{ text: qsTr("Отмена"), role: "cancel" }, { text: qsTr("Выбрать ещё…"), role: "accept" },
                  { text: picker.acceptText, role: "accept" }]
        onButtonClicked: (role, index) => { choice = index }
        onClosed: {
            const chosen = choice
            choice = 0
            if (chosen === 2) {
                const all = picker.collected
                picker.collected = []
                picker.picked(all)
            } else if (chosen === 1) {
                const last = picker.collected[picker.collected.length - 1]
                const folder = Transfer.dirName(last)
                picker._openDialog(Transfer.fileUrl(folder), Transfer.fileUrl(folder + "/"))
            } else {
                picker.collected = []
                picker.canceled()
            }
        }
    }
    PathPromptDialog {
        id: pathPrompt
        objectName: "pathPrompt"
        title: picker.title
        message: picker.message
        acceptText: picker.acceptText
        defaultSuffix: picker.defaultSuffix
        multi: picker.kind === "openMany"
        saving: picker.kind === "save"
        onSubmitted: paths => picker._submitted(paths)
        onCanceled: {
            picker.collected = []
            picker.canceled()
        }
    }
}
