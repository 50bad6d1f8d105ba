import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "../../components/keyScroll.js" as KeyScroll

// What the editors of a connection share: the agent's form for the chosen
// connection (opened again when it goes while the connection stays, given
// up when the connection is gone), the empty, opening and failed views, the
// scrolling form column under the lost-link note, the save bar, the delete
// question and its failure, and the retry of unread secrets. An editor puts
// its sections into `fields` and handles `saveRequested`; nothing is stored
// without the save button or Ctrl+S.
Item {
    id: frame

    // "profile" or "exit": the form's kind, which also names the stored
    // record the editor falls back on when the agent drops the form.
    property string formKind: "profile"
    property string connectionId: ""
    property int maxFormWidth: 760
    readonly property alias form: formController
    readonly property FormController controller: formController
    readonly property alias saveBar: saveBar
    readonly property bool formLoaded: formController.loaded
    readonly property alias formScroll: page
    readonly property alias formColumn: formColumn
    readonly property alias confirmDelete: confirmDelete
    readonly property alias deleteFailed: deleteFailed
    // The sections of the form, below the lost-link note.
    property alias fields: formColumn.data

    // The views without a form.
    property string emptyIcon: ""
    property string emptyTitle: ""
    property string emptyText: ""
    property string openingName: ""
    // The delete question; `deleteName` is the row's title when asked.
    property string deleteTitle: ""
    property string deleteText: ""
    property string deleteAcceptText: ""
    // While the delete runs, the form's closing is left to its answer.
    property bool closeWaitsForDelete: false
    // The field that takes the keyboard when a new form opens.
    property Item firstField: null
    // The form's fields by the names the agent's issues use, in form order.
    property var issueFields: []

    signal saved(string id)
    signal removed()
    // The save button or Ctrl+S.
    signal saveRequested()
    // Another connection is chosen: the editor forgets what it kept of the
    // last one.
    signal retargeting()
    // The agent's state came (again): the editor loads what it still lacks.
    signal stateArrived()

    property string _boundId: "\u0001"
    property string _removedId: ""
    property bool _deleting: false
    property bool _alive: true
    // The agent may drop and recreate a form in one breath (a settings
    // import): the decision waits a moment before reopening or giving up.
    property int closeSettleMs: 250
    property bool retrying: false
    property string retryError: ""
    property string deleteName: ""
    property string deleteError: ""

    readonly property int labelW: Math.min(Theme.formLabelWidth,
                                           Math.max(124, Math.floor(0.32 * formColumn.width + 0.5)))
    readonly property string secretsDetail: {
        const agentReason = Agent.problems && Agent.problems.secrets ? String(Agent.problems.secrets) : ""
        const reason = agentReason !== "" ? agentReason : retryError
        const tail = qsTr("Остальные поля можно сохранить: секреты останутся прежними.")
        return reason !== "" ? reason + " " + tail : tail
    }
    readonly property string view: connectionId === "" ? "empty"
                                  : formController.loaded ? "form"
                                  : formController.error !== "" ? "error" : "opening"

    implicitWidth: 640
    implicitHeight: 600
    Accessible.role: Accessible.Pane

    function retarget() {
        if (_boundId === connectionId)
            return
        formController.flush()
        formController.forget()
        closeTimer.stop()
        _boundId = connectionId
        _removedId = ""
        retryError = ""
        formController.error = ""
        retrying = false
        retargeting()
        formController.targetId = connectionId
        page.contentY = 0
        if (connectionId !== "")
            formController.open()
    }
    function emitRemoved() {
        if (_removedId === _boundId)
            return
        _removedId = _boundId
        removed()
    }
    function _closeHeld() {
        return _boundId === "" || _boundId === "\u0001" || (closeWaitsForDelete && _deleting)
    }
    function formClosed() {
        if (_closeHeld())
            return
        closeTimer.boundId = _boundId
        closeTimer.restart()
    }
    function _decideClosed() {
        if (_closeHeld() || closeTimer.boundId !== _boundId || formController.loaded || formController.opening)
            return
        const stored = !Agent.hasState ? ({}) : formKind === "exit" ? Agent.exitProfile(_boundId) : Agent.profile(_boundId)
        if (stored && Object.keys(stored).length > 0)
            formController.open()
        else
            emitRemoved()
    }
    // The first field, in form order, that the agent's issues name; null
    // when they name none of them.
    function firstIssueField() {
        for (const pair of issueFields) {
            if (formController.hasIssue(pair[0]))
                return pair[1]
        }
        return null
    }
    function ensureVisible(item) {
        KeyScroll.ensureVisible(page, item, 16)
    }
    function askDelete() {
        const row = Agent.row(_boundId)
        deleteName = row && row.title !== undefined && row.title !== null ? String(row.title) : ""
        confirmDelete.open()
    }
    function doDelete() {
        const id = _boundId
        _deleting = true
        Agent.call("connection.delete", { id: id }, function (result, failure) {
            if (!frame._alive)
                return
            frame._deleting = false
            if (!failure || failure.code === "notFound") {
                if (id === frame._boundId)
                    frame.emitRemoved()
                return
            }
            frame.deleteError = String(failure.message || "")
            deleteFailed.open()
        })
    }
    function retrySecrets() {
        if (retrying)
            return
        retrying = true
        retryError = ""
        formController.retrySecrets(function (ok, failure) {
            if (!frame._alive)
                return
            frame.retrying = false
            if (!ok && failure && failure.message)
                frame.retryError = String(failure.message)
        })
    }

    onConnectionIdChanged: retarget()
    Component.onCompleted: retarget()
    Component.onDestruction: {
        _alive = false
        if (formController.loaded && formController.hasUnsentEdits) {
            const args = { target: { kind: formKind, id: formController.targetId } }
            args[formKind] = formController.form
            Agent.call("edit.update", args)
        }
    }

    Connections {
        target: Agent
        function onHasStateChanged() {
            if (!Agent.hasState)
                return
            frame.stateArrived()
            if (frame._boundId !== "" && frame._boundId !== "\u0001" && !formController.loaded
                    && !formController.opening)
                formController.open()
        }
    }

    FormController {
        id: formController
        kind: frame.formKind
        onClosed: frame.formClosed()
        onOpened: {
            if (formController.isNew)
                Qt.callLater(function () {
                    if (frame._alive && frame.firstField && frame.firstField.visible)
                        frame.firstField.inputItem.forceActiveFocus(Qt.OtherFocusReason)
                })
        }
    }
    Timer {
        id: closeTimer
        property string boundId: ""
        interval: frame.closeSettleMs
        onTriggered: frame._decideClosed()
    }

    EmptyState {
        objectName: "emptyState"
        anchors.fill: parent
        visible: frame.view === "empty"
        iconName: frame.emptyIcon
        title: frame.emptyTitle
        text: frame.emptyText
    }
    Item {
        objectName: "openingState"
        anchors.fill: parent
        visible: frame.view === "opening"
        Icon {
            anchors.centerIn: parent
            name: "refresh"
            size: 22
            color: Theme.textTertiary
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1100
                loops: Animation.Infinite
                running: frame.view === "opening" && frame.visible
            }
        }
        Accessible.role: Accessible.Indicator
        Accessible.name: frame.openingName
    }
    EmptyState {
        objectName: "openError"
        anchors.fill: parent
        visible: frame.view === "error"
        iconName: "exclamation-triangle"
        title: qsTr("Форма не открылась")
        text: formController.error
        SecondaryButton {
            objectName: "openRetryButton"
            text: qsTr("Повторить")
            onClicked: formController.open()
        }
    }

    KeyScrollPage {
        id: page
        objectName: "formScroll"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: saveBar.top
        visible: frame.view === "form"
        tabStop: false

        Item {
            width: page.column.width
            implicitHeight: formColumn.implicitHeight
            ColumnLayout {
                id: formColumn
                objectName: "formColumn"
                width: Math.max(0, Math.min(frame.maxFormWidth, parent.width))
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 18

                Callout {
                    objectName: "lostNote"
                    Layout.fillWidth: true
                    visible: formController.lost
                    tone: "progress"
                    text: qsTr("Связь с агентом потеряна.")
                    detail: qsTr("Набранное хранится в окне и вернётся в форму, когда связь восстановится. Сохранить можно будет после этого.")
                }
            }
        }
    }

    SaveBar {
        id: saveBar
        objectName: "saveBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: frame.view === "form"
        form: formController
        enabled: !formController.lost
        shortcutEnabled: !formController.lost && frame.view === "form"
        deletable: !formController.isNew
        onSaveClicked: frame.saveRequested()
        onRevertClicked: formController.revert()
        onDeleteClicked: frame.askDelete()
    }

    ConfirmDialog {
        id: confirmDelete
        objectName: "confirmDelete"
        title: frame.deleteTitle
        text: frame.deleteText
        acceptText: frame.deleteAcceptText
        destructive: true
        onAccepted: frame.doDelete()
    }
    ConfirmDialog {
        id: deleteFailed
        objectName: "deleteFailed"
        title: qsTr("Удаление не выполнено")
        text: frame.deleteError
        informational: true
    }
}
