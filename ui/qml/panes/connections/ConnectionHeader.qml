import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "connectionFormat.js" as Fmt

// The top strip of a connection's card: badge, title, status line with the
// metrics, the route check button and the switch. A connection without a row
// (a new one) gets a title from its form and a hint instead.
Item {
    id: header

    property string connectionId: ""
    property string kind: "internal"
    property var countryNames: ({})
    readonly property alias info: info
    // The route check shows only its icon in a narrow header, and where its
    // label would cut the title or the status line: those come first.
    readonly property bool compact: width < 500 || crowded
    readonly property bool crowded: info.hasRow
        && Math.max(titleText.implicitWidth, statusLabel.implicitWidth) > _roomBesideLabel
    // The text column's width beside the labelled route check.
    readonly property real _roomBesideLabel: width - content.anchors.leftMargin - content.anchors.rightMargin
        - Theme.tileSizeLarge - _labelledProbeWidth - headerSwitch.implicitWidth - 3 * content.spacing
    readonly property real _labelledProbeWidth: Math.max(72, probeButton.leftPadding + probeButton.rightPadding
        + probeButton.glyphSize + probeButton.glyphGap + probeLabel.implicitWidth)
    readonly property var row: info.row
    readonly property string title: info.hasRow ? (row.title ? String(row.title) : "")
                                                : Fmt.draftTitle(kind, info.formName, info.formCountry, countryNames)
    readonly property string flag: info.hasRow ? (row.flag ? String(row.flag) : "")
                                               : kind === "exit" ? Fmt.flagFor(info.formCountry) : ""
    readonly property string tone: info.hasRow && row.tone ? String(row.tone) : "idle"
    readonly property string statusText: info.hasRow && row.statusText ? String(row.statusText) : ""
    readonly property string metrics: info.hasRow && row.metrics ? String(row.metrics) : ""
    readonly property bool windowShown: shownWatch.value
    readonly property string probeTip: compact ? qsTr("Проверить маршрут: показать маршруты для сервера, адреса профиля и DNS")
                                               : qsTr("Показать маршруты для сервера, адреса профиля и DNS")
    readonly property string switchTip: !Agent.linkReady ? qsTr("Служба не отвечает")
                                      : headerSwitch.shownOn ? qsTr("Выключить подключение") : qsTr("Включить подключение")

    signal probeRequested()

    implicitWidth: 400
    implicitHeight: content.implicitHeight + 28

    ConnectionInfo {
        id: info
        connectionId: header.connectionId
        kind: header.kind
    }
    WindowShown { id: shownWatch }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 16
        anchors.bottomMargin: 12
        spacing: 14

        ConnectionBadge {
            objectName: "headerBadge"
            Layout.alignment: Qt.AlignVCenter
            size: Theme.tileSizeLarge
            kind: header.kind === "exit" ? "exit" : "internal"
            flag: header.flag
            tone: header.windowShown ? header.tone : ""
        }

        Column {
            id: textColumn
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.alignment: Qt.AlignVCenter
            spacing: 3

            Text {
                id: titleText
                objectName: "headerTitle"
                width: parent.width
                text: header.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.pixelSize: Theme.fontTitle2
                font.weight: Theme.weightSemibold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Item {
                id: statusRow
                objectName: "headerStatusRow"
                visible: info.hasRow
                width: parent.width
                implicitWidth: 0
                height: statusLabel.implicitHeight
                readonly property bool oneLine: statusLabel.implicitWidth + 5 + measure.implicitWidth <= width - 1

                Text {
                    id: measure
                    visible: false
                    text: "· " + header.metrics
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.fontCallout
                }
                Text {
                    id: statusLabel
                    objectName: "headerStatus"
                    width: Math.min(implicitWidth, statusRow.width)
                    text: header.statusText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.fontCallout
                    color: header.tone === "idle" ? Theme.textSecondary : Theme.toneColor(header.tone)
                }
                Text {
                    objectName: statusRow.oneLine ? "headerMetrics" : "headerMetricsInline"
                    visible: statusRow.oneLine && header.metrics !== ""
                    x: statusLabel.width + 5
                    width: Math.max(0, statusRow.width - x)
                    text: "· " + header.metrics
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.fontCallout
                    color: Theme.textSecondary
                }
            }
            Text {
                id: metricsBelow
                objectName: statusRow.oneLine ? "headerMetricsBelow" : "headerMetrics"
                visible: info.hasRow && !statusRow.oneLine && header.metrics !== ""
                width: parent.width
                text: header.metrics
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.fontCallout
                color: Theme.textSecondary
                HoverHandler { id: metricsHover }
                // The metrics come from the agent: the whole text as plain
                // text, never read as markup.
                ToolTip {
                    id: metricsTip
                    objectName: "headerMetricsTip"
                    visible: metricsHover.hovered && metricsBelow.truncated
                    delay: 400
                    text: header.metrics
                    contentItem: Text {
                        text: metricsTip.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.text
                        font.pixelSize: Theme.fontCallout
                    }
                }
            }
            Text {
                objectName: "headerHint"
                visible: !info.hasRow
                width: parent.width
                text: header.kind === "exit" ? qsTr("Заполните поля и нажмите «Добавить»: ключ клиента уже создан")
                                             : qsTr("Заполните поля и нажмите «Добавить»")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontCallout
                color: Theme.textSecondary
            }
        }

        AppButton {
            id: probeButton
            objectName: "probeButton"
            Layout.alignment: Qt.AlignVCenter
            visible: info.hasRow
            iconName: "route"
            text: header.compact ? "" : probeLabel.text
            Layout.preferredWidth: header.compact ? Theme.controlHeight + 8 : header._labelledProbeWidth
            enabled: Agent.linkReady
            Accessible.name: qsTr("Проверить маршрут")
            ToolTip.text: header.probeTip
            onClicked: header.probeRequested()
        }

        ConnectionSwitch {
            id: headerSwitch
            objectName: "headerSwitch"
            Layout.alignment: Qt.AlignVCenter
            visible: info.hasRow
            connectionId: header.connectionId
            isOn: header.row.isOn === true
            Accessible.name: qsTr("Подключение «%1»").arg(header.title)
            ToolTip.text: header.switchTip
        }
    }

    // The route check's label, measured off screen. Made after the row, it
    // is complete by the time the row first lays out its items.
    Text {
        id: probeLabel
        visible: false
        text: qsTr("Проверить маршрут…")
        textFormat: Text.PlainText
        font: probeButton.font
    }
}
