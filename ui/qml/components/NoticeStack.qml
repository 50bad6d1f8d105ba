import QtQuick
import QtQuick.Layouts
import Pelorin

// The agent's notices, newest at the bottom, and the link's failed switches
// (turning a connection on or off), which the user closes here. Closing an
// agent notice asks the agent to drop it; it leaves when the agent's state
// no longer lists it.
ColumnLayout {
    id: stack

    property var model: Agent.notices
    property bool compact: false
    // Failed switches reported by the link: {id, kind, text}, oldest first.
    property var switchFailures: []
    property int _failureSerial: 0

    spacing: compact ? 6 : 8
    visible: repeater.count > 0 || switchFailures.length > 0

    function dismissSwitchFailure(id) {
        switchFailures = switchFailures.filter(f => f.id !== id)
    }

    Connections {
        target: Agent
        function onSwitchFailed(id, message) {
            stack._failureSerial += 1
            const text = message !== "" ? message : qsTr("Не удалось переключить подключение")
            stack.switchFailures = stack.switchFailures.concat([
                { id: "switch-" + stack._failureSerial, kind: "error", text: text }])
        }
    }

    Repeater {
        id: repeater
        model: stack.model
        NoticeView {
            required property var model
            noticeId: model.id
            kind: model.kind
            text: model.text
            compact: stack.compact
            Layout.fillWidth: stack.compact
            Layout.alignment: Qt.AlignRight
            Layout.maximumWidth: stack.compact ? -1 : Theme.noticeMaxWidth
            opacity: 0
            Component.onCompleted: opacity = 1
            Behavior on opacity { NumberAnimation { duration: 200 } }
            onDismissed: noticeId => Agent.dismissNotice(noticeId)
        }
    }
    Repeater {
        model: stack.switchFailures
        NoticeView {
            required property var modelData
            objectName: "switchFailure"
            noticeId: modelData.id
            kind: modelData.kind
            text: modelData.text
            compact: stack.compact
            Layout.fillWidth: stack.compact
            Layout.alignment: Qt.AlignRight
            Layout.maximumWidth: stack.compact ? -1 : Theme.noticeMaxWidth
            onDismissed: noticeId => stack.dismissSwitchFailure(noticeId)
        }
    }
}
