import QtQuick
import QtQuick.Layouts
import Pelorin

// A form with every field kind, a list and the save bar, bound to one form
// controller: for tests and screenshots until the editors exist.
Item {
    id: sample

    property alias controller: controller
    property alias saveBar: saveBar
    property alias nameField: nameField
    property alias passwordField: passwordField
    property alias portField: portField
    property alias viaExitField: viaExitField
    property alias modeField: modeField
    property alias listField: listField
    property string lastSaveMessage: ""

    implicitWidth: 640
    implicitHeight: 620

    // The window's plate, as under a pane.
    Rectangle { anchors.fill: parent; color: Theme.window }

    FormController {
        id: controller
        kind: "profile"
    }

    KeyScrollPage {
        id: page
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: saveBar.top
        tabStop: false

        FormSection {
            width: page.column.width
            title: qsTr("Подключение")
            footer: qsTr("Образец формы: каждое поле пишет в черновик агента.")
            FieldRow {
                label: qsTr("Название")
                FieldText { id: nameField; objectName: "nameField"; label: qsTr("Название"); session: controller; path: "profile.name"; issueField: "name" }
            }
            FieldRow {
                label: qsTr("Пароль")
                FieldPassword { id: passwordField; objectName: "passwordField"; label: qsTr("Пароль"); session: controller; path: "password" }
            }
            FieldRow {
                label: qsTr("Порт")
                FieldNumber { id: portField; objectName: "portField"; label: qsTr("Порт"); fieldWidth: 90; session: controller; path: "profile.port"; issueField: "port" }
            }
            FieldRow {
                label: qsTr("Через выход")
                FieldSwitch { id: viaExitField; objectName: "viaExitField"; label: qsTr("Через выход"); session: controller; path: "profile.viaExit" }
            }
            FieldRow {
                label: qsTr("Режим")
                FieldCombo {
                    id: modeField
                    objectName: "modeField"
                    label: qsTr("Режим")
                    session: controller
                    path: "profile.mode"
                    textRole: "title"
                    valueRole: "value"
                    model: [{ title: qsTr("Весь трафик"), value: "all" }, { title: qsTr("Только сети"), value: "split" }]
                }
            }
            FieldRow {
                label: qsTr("Адреса")
                alignTop: true
                FieldMultiline { id: listField; objectName: "listField"; label: qsTr("Адреса"); session: controller; path: "profile.addressesText"; issueField: "address" }
            }
        }
    }

    SaveBar {
        id: saveBar
        objectName: "saveBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        form: controller
        onSaveClicked: controller.save((ok, reply) => { sample.lastSaveMessage = ok ? "" : String(reply && reply.message ? reply.message : "") })
        onRevertClicked: controller.revert()
    }
}
