import QtQuick
import QtQuick.Layouts
import Pelorin

// Everything that keeps the user from the service, one block each: the link
// to the agent, the protection notice, the service blocker and the two
// storage problems. Shown from the agent's data, never from the blocks'
// own visibility.
ColumnLayout {
    id: banner

    property bool compact: false
    readonly property bool _showAgent: Agent.status === "lost" || Agent.status === "incompatible"
                                       || (Agent.status === "stopped" && !Agent.hasState)
    readonly property bool _showProtection: Agent.hasProtectionNotice
    readonly property bool _showBlocker: Agent.hasBlocker
    readonly property bool _showStorage: !compact && _nonEmpty(Agent.problems.storage)
    readonly property bool _showSecrets: !compact && _nonEmpty(Agent.problems.secretsStorage)
    readonly property string _blockerKind: Agent.hasBlocker && Agent.blocker.kind !== undefined ? String(Agent.blocker.kind) : ""
    readonly property bool _blockerTitleOnly: _showProtection && _blockerKind === "noService"

    signal openSettingsRequested()

    function _nonEmpty(v) {
        return typeof v === "string" && v !== ""
    }
    // Nothing restarts an agent that stopped: it gets its own words; only a
    // lost agent is restarted by the interface.
    function _agentDetail() {
        if (Agent.status === "incompatible")
            return Agent.statusText
        if (Agent.status === "stopped")
            return qsTr("Агент не запущен. %1").arg(Agent.statusDetail)
        return qsTr("Интерфейс перезапускает агента сам. %1").arg(Agent.statusDetail)
    }

    spacing: compact ? 10 : 8
    visible: _showAgent || _showProtection || _showBlocker || _showStorage || _showSecrets

    // Each block is made the first time it is shown, then kept.
    LazyItem {
        objectName: "agentCallout"
        Layout.fillWidth: true
        shown: banner._showAgent
        sourceComponent: Component {
            Callout {
                tone: "failure"
                text: Agent.status === "incompatible" ? qsTr("Агент другой версии") : qsTr("Нет связи с агентом")
                detail: banner._agentDetail()
                AppButton {
                    objectName: "agentRetry"
                    text: qsTr("Повторить")
                    onClicked: Agent.reconnect()
                }
            }
        }
    }
    LazyItem {
        objectName: "protectionBlock"
        Layout.fillWidth: true
        shown: banner._showProtection
        Component.onCompleted: setSource(Qt.resolvedUrl("ProtectionNoticeBlock.qml"), { compact: banner.compact })
        onLoaded: item.compact = Qt.binding(() => banner.compact)
    }
    LazyItem {
        objectName: "blockerCallout"
        Layout.fillWidth: true
        shown: banner._showBlocker
        Component.onCompleted: setSource(Qt.resolvedUrl("ServiceStateBlock.qml"), {
            compact: banner.compact, titleOnly: banner._blockerTitleOnly
        })
        onLoaded: {
            item.compact = Qt.binding(() => banner.compact)
            item.titleOnly = Qt.binding(() => banner._blockerTitleOnly)
            item.openSettingsRequested.connect(banner.openSettingsRequested)
        }
    }
    LazyItem {
        objectName: "storageCallout"
        Layout.fillWidth: true
        shown: banner._showStorage
        sourceComponent: Component {
            Callout {
                tone: "warning"
                text: qsTr("Настройки начаты заново")
                detail: banner._nonEmpty(Agent.problems.storage) ? Agent.problems.storage : ""
                selectable: true
            }
        }
    }
    LazyItem {
        objectName: "secretsCallout"
        Layout.fillWidth: true
        shown: banner._showSecrets
        sourceComponent: Component {
            Callout {
                tone: "warning"
                text: qsTr("Пароли и ключи хранятся в файле")
                detail: banner._nonEmpty(Agent.problems.secretsStorage) ? Agent.problems.secretsStorage : ""
                selectable: true
            }
        }
    }
}
