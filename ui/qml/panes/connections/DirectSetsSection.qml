import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "../../settings"
import "exitFormat.js" as Fmt

// The sets whose entries go to the internet past every exit: the site's
// catalogue sets and the user's own sets. Every action is one directSets.*
// command whose reply carries the whole state, which is shown as it is. A
// switch the agent refuses goes back at once and the refusal is shown.
ColumnLayout {
    id: section

    readonly property var emptyReply: ({ catalogAvailable: false, country: "", countryName: "", message: "",
                                         status: "idle", catalog: [], missing: [], own: [],
                                         effectiveNetworks: 0, effectiveDomains: 0 })
    property var reply: emptyReply
    property bool refreshing: false
    property string expanded: ""
    readonly property bool supported: (Agent.capabilities || []).indexOf("directSets") >= 0
    readonly property bool windowShown: shownWatch.value
    readonly property alias ownDialog: ownDialog
    readonly property alias errorLine: errorLine
    property bool _alive: true
    // Bumped by every reply so that switches follow the agent even when
    // the new reply equals the old one.
    property int _generation: 0

    objectName: "directSets"
    spacing: 18
    visible: supported

    function apply(r) {
        if (!r || typeof r !== "object" || !("catalog" in r))
            return
        reply = r
        _generation += 1
    }
    function _failed(failure) {
        errorLine.show(failure && Fmt.has(failure.message) ? String(failure.message) : "")
        // Whatever a refused switch shows now, it goes back to the state
        // the section last had from the agent.
        _generation += 1
    }
    function load() {
        if (!supported)
            return
        Agent.call("directSets.get", {}, function (result, failure) {
            if (!section._alive || failure)
                return
            section.apply(result)
        })
    }
    function command(name, args) {
        errorLine.clear()
        Agent.call(name, args, function (result, failure) {
            if (!section._alive)
                return
            if (failure) {
                section._failed(failure)
                return
            }
            section.apply(result)
        })
    }
    function refresh() {
        if (refreshing)
            return
        refreshing = true
        errorLine.clear()
        Agent.call("directSets.refresh", {}, function (result, failure) {
            if (!section._alive)
                return
            section.refreshing = false
            if (failure) {
                section._failed(failure)
                return
            }
            section.apply(result)
        })
    }
    function entriesText(entries) {
        return (entries || []).map(e => {
            const value = Fmt.has(e.value) ? String(e.value) : ""
            const comment = Fmt.has(e.comment) ? String(e.comment) : ""
            return comment !== "" ? value + "  # " + comment : value
        }).join("\n")
    }
    function subtitle(set) {
        const counts = qsTr("Сетей: %1, доменов: %2").arg(set.networks || 0).arg(set.domains || 0)
        const summary = Fmt.has(set.summary) ? String(set.summary) : ""
        return summary !== "" ? summary + " " + counts : counts
    }

    Component.onCompleted: load()
    Component.onDestruction: _alive = false
    onSupportedChanged: load()
    onWindowShownChanged: if (windowShown && visible) load()

    Connections {
        target: Agent
        function onStatusChanged() { if (Agent.connected) section.load() }
        function onConfigurationChanged() { section.load() }
    }
    Timer {
        interval: 30000
        repeat: true
        running: section.supported && section.visible && section.windowShown
        onTriggered: section.load()
    }
    WindowShown { id: shownWatch }

    component SetRow: FieldRow {
        labelWidth: 260
    }

    FormSection {
        objectName: "catalogSection"
        Layout.fillWidth: true
        title: qsTr("Наборы с сайта")
        footer: section.reply.catalogAvailable
                ? qsTr("Страна: %1. Наборы обновляются сами раз в сутки; включённый набор действует сразу.")
                  .arg(section.reply.countryName ? String(section.reply.countryName) : "—")
                : qsTr("Сайт недоступен в этой сборке.")
        FieldRow {
            objectName: "catalogEmpty"
            labelWidth: 400
            visible: (section.reply.catalog || []).length === 0 && (section.reply.missing || []).length === 0
            label: section.reply.catalogAvailable ? qsTr("Для вашего региона наборов пока нет.") : qsTr("Наборов нет")
        }
        RepeaterColumn {
            model: section.reply.catalog || []
            delegate: ColumnLayout {
                id: catalogItem
                required property var modelData
                readonly property string setId: String(modelData.id)
                readonly property var groups: Fmt.groupEntries(modelData.entries || [])
                width: parent ? parent.width : 0
                spacing: 0
                SetRow {
                    objectName: "catalogSet_" + catalogItem.setId
                    label: String(catalogItem.modelData.title)
                    description: section.subtitle(catalogItem.modelData)
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        Icon { objectName: "catalogMark_" + catalogItem.setId; name: "seal"; size: 18; color: Theme.accent }
                        AppButton {
                            objectName: "catalogInfo_" + catalogItem.setId
                            kind: "secondary"
                            text: section.expanded === catalogItem.setId ? qsTr("Скрыть состав") : qsTr("Состав")
                            onClicked: section.expanded = section.expanded === catalogItem.setId ? "" : catalogItem.setId
                        }
                        FieldSwitch {
                            objectName: "catalogSwitch_" + catalogItem.setId
                            label: String(catalogItem.modelData.title)
                            checked: { section._generation; return catalogItem.modelData.enabled === true }
                            onToggled: section.command("directSets.setCatalog", { id: catalogItem.setId, enabled: checked })
                        }
                    }
                }
                ColumnLayout {
                    objectName: "catalogEntries_" + catalogItem.setId
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.bottomMargin: 10
                    visible: section.expanded === catalogItem.setId
                    spacing: 8
                    Repeater {
                        model: [{ key: "networks", title: qsTr("Адреса и сети") }, { key: "domains", title: qsTr("Домены") }]
                        delegate: ColumnLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "catalogGroup_" + modelData.key + "_" + catalogItem.setId
                                text: qsTr("%1: %2").arg(modelData.title).arg(catalogItem.groups[modelData.key].length)
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.pixelSize: Theme.fontCaption
                                font.weight: Theme.weightSemibold
                            }
                            Text {
                                objectName: "catalogList_" + modelData.key + "_" + catalogItem.setId
                                Layout.fillWidth: true
                                visible: text !== ""
                                text: section.entriesText(catalogItem.groups[modelData.key])
                                textFormat: Text.PlainText
                                font.family: Theme.monoFamily
                                font.pixelSize: Theme.fontCaption
                                color: Theme.textSecondary
                                wrapMode: Text.WrapAnywhere
                            }
                        }
                    }
                }
            }
        }
        RepeaterColumn {
            model: section.reply.missing || []
            delegate: SetRow {
                required property var modelData
                width: parent ? parent.width : 0
                objectName: "missingSet_" + String(modelData)
                label: String(modelData)
                description: qsTr("Снят с сайта: не действует, пока сайт его не вернёт")
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    FieldSwitch {
                        label: String(modelData)
                        checked: { section._generation; return true }
                        onToggled: section.command("directSets.setCatalog", { id: String(modelData), enabled: checked })
                    }
                }
            }
        }
        FieldRow {
            objectName: "catalogRefreshRow"
            labelWidth: 260
            visible: section.reply.catalogAvailable === true
            label: section.reply.status === "failed" && Fmt.has(section.reply.message) ? String(section.reply.message) : ""
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                AppButton {
                    objectName: "catalogRefresh"
                    kind: "secondary"
                    text: qsTr("Обновить сейчас")
                    busy: section.refreshing
                    enabled: !section.refreshing && Agent.connected
                    onClicked: section.refresh()
                }
            }
        }
    }
    InlineError {
        id: errorLine
        objectName: "directSetsError"
        Layout.fillWidth: true
        dedupe: false
    }
    FormSection {
        objectName: "ownSection"
        Layout.fillWidth: true
        title: qsTr("Мои наборы")
        footer: qsTr("Свои наборы и комментарии синхронизируются между вашими устройствами вместе с остальными настройками.")
        RepeaterColumn {
            model: section.reply.own || []
            delegate: SetRow {
                id: ownRow
                required property var modelData
                width: parent ? parent.width : 0
                objectName: "ownSet_" + String(modelData.id)
                label: String(modelData.name)
                description: qsTr("Записей: %1").arg(modelData.count || 0)
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    AppButton {
                        objectName: "ownEdit_" + String(ownRow.modelData.id)
                        kind: "secondary"
                        text: qsTr("Изменить")
                        onClicked: ownDialog.openFor(ownRow.modelData)
                    }
                    FieldSwitch {
                        objectName: "ownSwitch_" + String(ownRow.modelData.id)
                        label: String(ownRow.modelData.name)
                        checked: { section._generation; return ownRow.modelData.enabled === true }
                        onToggled: section.command("directSets.setOwn", { id: String(ownRow.modelData.id), enabled: checked })
                    }
                }
            }
        }
        FieldRow {
            objectName: "ownEmpty"
            labelWidth: 400
            visible: (section.reply.own || []).length === 0
            label: qsTr("Наборов пока нет. Новый набор создаётся кнопкой «+» вверху справа.")
        }
    }
    Text {
        objectName: "directSetsTotal"
        Layout.fillWidth: true
        Layout.leftMargin: 4
        visible: (section.reply.catalog || []).length > 0 || (section.reply.own || []).length > 0
        text: qsTr("Всего мимо VPN: сетей и адресов — %1, доменов — %2.")
              .arg(section.reply.effectiveNetworks || 0).arg(section.reply.effectiveDomains || 0)
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: Theme.fontCaption
        wrapMode: Text.Wrap
    }

    OwnSetDialog {
        id: ownDialog
        onSubmitted: (id, name, text) => {
            const args = id === "" ? { name: name, text: text } : { id: id, name: name, text: text }
            Agent.call("directSets.saveOwn", args, function (result, failure) {
                if (!section._alive)
                    return
                if (failure) {
                    ownDialog.finish(String(failure.message))
                    return
                }
                section.apply(result)
                ownDialog.finish(result && result.saved === false && Fmt.has(result.problem) ? String(result.problem) : "")
            })
        }
        onDeleteRequested: id => {
            Agent.call("directSets.deleteOwn", { id: id }, function (result, failure) {
                if (!section._alive)
                    return
                if (failure) {
                    ownDialog.finish(String(failure.message))
                    return
                }
                section.apply(result)
                ownDialog.finish("")
            })
        }
    }
}
