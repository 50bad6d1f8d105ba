import QtQuick
import QtQuick.Layouts
import Pelorin
import "../sync/syncFormat.js" as SyncFormat

// The per-connection sync switch at the end of an editor and the agent's
// conflict note for this connection. It only edits the form's "synced" key;
// the editor's save applies it.
ColumnLayout {
    id: block

    property var form: null
    property string connectionId: ""
    property int labelW: 160
    property bool exit: false

    readonly property bool syncOn: Agent.sync && Agent.sync.enabled === true
    readonly property string conflict: SyncFormat.conflictFor(Agent.sync ? Agent.sync.conflicts : undefined,
                                                              block.connectionId)
    readonly property bool synced: block.form ? block.form.value("synced") === true : false
    readonly property alias section: section
    readonly property alias toggle: toggle
    readonly property alias conflictNote: conflictNote

    objectName: "syncBlock"
    spacing: 18
    visible: syncOn || conflict !== ""

    FormSection {
        id: section
        objectName: "syncSection"
        Layout.fillWidth: true
        visible: block.syncOn
        title: qsTr("Синхронизация")
        footer: block.exit
                ? (block.synced ? qsTr("Тот же выход на других ваших компьютерах с Пелорином.")
                                : qsTr("Только этот компьютер. На других компьютерах выход будет удалён."))
                : (block.synced ? qsTr("Тот же профиль на других ваших компьютерах с Пелорином.")
                                : qsTr("Только этот компьютер. На других компьютерах профиль будет удалён."))
        FieldRow {
            label: qsTr("Синхронизировать через сайт")
            labelWidth: block.labelW
            alignTop: true
            FieldSwitch {
                id: toggle
                objectName: "fieldSynced"
                Layout.alignment: Qt.AlignLeft | Qt.AlignTop
                label: qsTr("Синхронизировать через сайт")
                session: block.form
                path: "synced"
            }
        }
    }
    Callout {
        id: conflictNote
        objectName: "syncConflictNote"
        Layout.fillWidth: true
        visible: block.conflict !== ""
        tone: "warning"
        text: block.conflict
        selectable: true
    }
}
