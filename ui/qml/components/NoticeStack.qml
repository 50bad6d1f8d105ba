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

    // The rows stand in columns of their own: the notices go and come with
    // the agent, out of the layout engine's reach. In the window's look a
    // notice keeps its own width and stands at the right edge.
    RepeaterColumn {
        id: repeater
        spacing: stack.spacing
        model: stack.model
        NoticeView {
            required property var model
            noticeId: model.id
            kind: model.kind
            text: model.text
            compact: stack.compact
            width: stack.compact ? parent.width : Math.min(implicitWidth, parent.width)
            x: parent.width - width
            opacity: 0
            Component.onCompleted: opacity = 1
            Behavior on opacity { NumberAnimation { duration: 200 } }
            onDismissed: noticeId => Agent.dismissNotice(noticeId)
        }
    }
    RepeaterColumn {
        spacing: stack.spacing
        model: stack.switchFailures
        NoticeView {
            required property var modelData
            objectName: "switchFailure"
            noticeId: modelData.id
            kind: modelData.kind
            text: modelData.text
            compact: stack.compact
            width: stack.compact ? parent.width : Math.min(implicitWidth, parent.width)
            x: parent.width - width
            onDismissed: noticeId => stack.dismissSwitchFailure(noticeId)
        }
    }
}
