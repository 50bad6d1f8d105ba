import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin

// The bar under an editor's form: the form's state on the left, delete,
// revert and save on the right, and Ctrl+S. It only emits its signals.
Rectangle {
    id: bar

    property var form: null
    property bool isNew: form ? form.isNew : false
    property bool dirty: form ? form.dirty : false
    property bool saving: form ? form.saving : false
    property bool justSaved: form ? form.justSaved : false
    property bool hasIssues: form ? (form.issues || []).length > 0 : false
    property string failure: form ? form.failure : ""
    property bool shortcutEnabled: true
    property bool deletable: true

    signal saveClicked()
    signal revertClicked()
    signal deleteClicked()

    readonly property bool canSave: !saving && (isNew || dirty)
    readonly property string stateKind: failure !== "" ? "failure" : hasIssues ? "issues" : justSaved ? "saved"
                                       : (isNew || dirty) ? "unsaved" : "none"
    readonly property string stateText: {
        switch (stateKind) {
        case "failure": return failure
        case "issues": return qsTr("Исправьте поля, отмеченные красным")
        case "saved": return qsTr("Сохранено")
        case "unsaved": return isNew ? qsTr("Новое подключение ещё не сохранено") : qsTr("Есть несохранённые изменения")
        }
        return ""
    }
    readonly property real _gap: 12
    readonly property real _stateMinWidth: 150
    readonly property real _buttonsWidth: (deletable ? deleteButton.implicitWidth + 10 : 0)
                                          + revertButton.implicitWidth + 10 + saveButton.implicitWidth
    readonly property real _textWidth: width - 36 - _gap - _buttonsWidth - 23
    readonly property bool narrow: width > 0 && (_textWidth < _stateMinWidth
                                   || (stateKind === "failure" && failureMetrics.advanceWidth > 2.6 * _textWidth))

    color: Theme.bar
    implicitHeight: Math.max(52, grid.implicitHeight + 20)

    TextMetrics {
        id: failureMetrics
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontCallout
        text: bar.failure
    }
    FontMetrics {
        id: lineMetrics
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontCallout
    }
    Shortcut {
        sequences: [StandardKey.Save]
        context: Qt.WindowShortcut
        enabled: bar.shortcutEnabled && bar.canSave && bar._shownInWindow
        onActivated: bar.saveClicked()
    }
    readonly property bool _shownInWindow: visible

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.separator
    }

    GridLayout {
        id: grid
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        columns: bar.narrow ? 1 : 2
        columnSpacing: bar._gap
        rowSpacing: 8

        RowLayout {
            id: stateRow
            objectName: "stateRow"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 8
            visible: !(bar.narrow && bar.stateKind === "none")
            Accessible.role: Accessible.StaticText
            Accessible.name: bar.stateText

            Icon {
                Layout.alignment: Qt.AlignVCenter
                size: 15
                visible: bar.stateKind !== "none"
                name: ({ failure: "exclamation-triangle", issues: "exclamation-circle", saved: "check-circle",
                         unsaved: "pencil-circle" })[bar.stateKind] || ""
                color: bar.stateKind === "failure" || bar.stateKind === "issues" ? Theme.red
                       : bar.stateKind === "saved" ? Theme.green : Theme.textSecondary
            }
            Text {
                objectName: "stateLabel"
                Layout.fillWidth: true
                visible: bar.stateKind !== "failure"
                text: bar.stateKind === "failure" ? "" : bar.stateText
                textFormat: Text.PlainText
                color: bar.stateKind === "issues" ? Theme.red : Theme.textSecondary
                font.pixelSize: Theme.fontCallout
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Item {
                id: failureBox
                objectName: "failureBox"
                readonly property bool truncated: failureLabel.contentHeight > height + 1
                Layout.fillWidth: true
                visible: bar.stateKind === "failure"
                implicitHeight: Math.min(failureLabel.contentHeight, 3 * lineMetrics.lineSpacing)
                clip: true

                TextEdit {
                    id: failureLabel
                    objectName: "failureLabel"
                    width: parent.width
                    text: bar.stateKind === "failure" ? bar.failure : ""
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    activeFocusOnPress: false
                    wrapMode: TextEdit.Wrap
                    color: Theme.red
                    selectionColor: Theme.selection
                    font.pixelSize: Theme.fontCallout
                    Accessible.ignored: true
                }
                Rectangle {
                    objectName: "failureMore"
                    visible: failureBox.truncated
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    width: more.implicitWidth + 8
                    height: lineMetrics.lineSpacing
                    color: Theme.bar
                    Accessible.ignored: true
                    Text {
                        id: more
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: "…"
                        textFormat: Text.PlainText
                        color: Theme.red
                        font.pixelSize: Theme.fontCallout
                    }
                }
                HoverHandler { id: failureHover }
                ToolTip.visible: truncated && failureHover.hovered
                ToolTip.delay: 300
                ToolTip.text: bar.stateText
            }
        }
        RowLayout {
            id: buttonsRow
            objectName: "buttonsRow"
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            spacing: 10

            DangerButton {
                id: deleteButton
                objectName: "deleteButton"
                text: qsTr("Удалить…")
                visible: !bar.isNew && bar.deletable
                Accessible.name: qsTr("Удалить подключение")
                onClicked: bar.deleteClicked()
            }
            AppButton {
                id: revertButton
                objectName: "revertButton"
                text: bar.isNew ? qsTr("Отменить") : qsTr("Вернуть")
                enabled: bar.isNew || bar.dirty
                onClicked: bar.revertClicked()
            }
            PrimaryButton {
                id: saveButton
                objectName: "saveButton"
                text: bar.isNew ? qsTr("Добавить") : qsTr("Сохранить")
                enabled: bar.canSave
                busy: bar.saving
                onClicked: bar.saveClicked()
            }
        }
    }
}
