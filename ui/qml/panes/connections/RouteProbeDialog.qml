import QtQuick
import QtQuick.Controls.Basic
import Pelorin
import "connectionFormat.js" as Fmt
import "../../components/keyboardFocus.js" as KeyboardFocus

// The modal sheet "Проверка маршрута": asks the system, through the agent,
// where one connection's traffic would go, every time it opens; shows the
// report line by line; runs again, copies the report, closes.
ModalDialog {
    id: sheet

    property string connectionId: ""
    property var probeResult: null
    property bool running: false
    property bool copied: false
    property int _seq: 0
    readonly property bool hasReport: probeResult !== null && probeResult.ok === true
    readonly property var report: hasReport && probeResult.report ? probeResult.report : ({})
    readonly property string reportText: hasReport ? Fmt.probeReportText(probeResult.report) : ""
    readonly property string physicalText: Fmt.physicalSummary(report.physical)
    readonly property alias page: body

    function run() {
        if (running)
            return
        running = true
        const sequence = ++_seq
        const guard = weak.createObject(null, { target: sheet })
        Agent.call("connection.probe", { id: connectionId }, (reply, error) => {
            const alive = guard.target
            guard.destroy()
            if (!alive || alive._seq !== sequence)
                return
            alive.running = false
            if (error)
                alive.probeResult = { ok: false, message: Fmt.has(error.message) ? String(error.message) : "" }
            else
                alive.probeResult = { ok: true, report: reply }
        })
    }

    function copyReport() {
        if (!hasReport)
            return
        Clipboard.setText(reportText)
        copied = true
        copiedTimer.restart()
    }

    Component {
        id: weak
        QtObject { property QtObject target }
    }
    Timer {
        id: copiedTimer
        interval: Theme.copiedMarkDuration
        onTriggered: sheet.copied = false
    }

    width: parent ? Math.min(Theme.sheetWidth, parent.width - 24) : Theme.sheetWidth
    height: parent ? Math.min(Theme.sheetHeight, parent.height - 24) : Theme.sheetHeight

    onAboutToShow: {
        probeResult = null
        copied = false
        running = false
        run()
    }
    onOpened: KeyboardFocus.showOn(doneButton)
    onClosed: {
        _seq += 1
        running = false
        probeResult = null
    }

    background: Rectangle {
        color: Theme.window
        radius: Theme.radiusNoticeWindow
        border.width: 1
        border.color: Theme.separator
    }

    header: Item {
        implicitHeight: 82
        Row {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 12
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 42
                height: 42
                radius: 42 * Theme.tileRadiusRatio
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.brandFrom }
                    GradientStop { position: 1; color: Theme.brandTo }
                }
                Icon {
                    anchors.centerIn: parent
                    name: "route"
                    size: 22
                    color: "white"
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 54 - (spinner.visible ? 30 : 0)
                spacing: 2
                Text {
                    width: parent.width
                    text: qsTr("Проверка маршрута")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pixelSize: Theme.fontTitle2
                    font.weight: Theme.weightSemibold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "probeSubtitle"
                    width: parent.width
                    text: sheet.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontBody
                }
            }
            Icon {
                id: spinner
                objectName: "probeSpinner"
                anchors.verticalCenter: parent.verticalCenter
                visible: sheet.running
                name: "refresh"
                size: 18
                color: Theme.textSecondary
                RotationAnimation on rotation {
                    running: spinner.visible
                    from: 0
                    to: 360
                    duration: 900
                    loops: Animation.Infinite
                }
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.separator
        }
    }

    contentItem: KeyScrollPage {
        id: body
        objectName: "probeBody"
        padding: 20
        label: qsTr("Отчёт о маршрутах")
        anyFocus: true

        Column {
            width: parent.width
            spacing: 12

            Text {
                objectName: "probeWaiting"
                width: parent.width
                visible: sheet.probeResult === null
                text: qsTr("Спрашиваем у системы, куда уйдут пакеты…")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.pixelSize: Theme.fontBody
            }
            Callout {
                objectName: "probeError"
                width: parent.width
                visible: sheet.probeResult !== null && sheet.probeResult.ok === false
                tone: "failure"
                text: qsTr("Проверка не выполнена")
                detail: visible ? sheet.probeResult.message : ""
                selectable: true
            }
            Column {
                objectName: "probeReport"
                width: parent.width
                visible: sheet.hasReport
                spacing: 12

                TextEdit {
                    objectName: "probeSummary"
                    width: parent.width
                    text: Fmt.has(sheet.report.summary) ? String(sheet.report.summary) : ""
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    activeFocusOnPress: false
                    wrapMode: TextEdit.Wrap
                    color: Theme.text
                    font.pixelSize: Theme.fontPanelTitle
                    font.weight: Theme.weightSemibold
                    selectionColor: Theme.selection
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Repeater {
                    model: Fmt.has(sheet.report.lines) ? sheet.report.lines : []
                    ProbeLineView {
                        required property var modelData
                        width: parent.width
                        line: modelData
                    }
                }
                Callout {
                    objectName: "probeForeign"
                    width: parent.width
                    readonly property var routes: Fmt.has(sheet.report.foreignFullTunnel) ? Array.from(sheet.report.foreignFullTunnel) : []
                    visible: routes.length > 0
                    tone: "failure"
                    text: qsTr("Чужой VPN забирает весь интернет")
                    detail: routes.join("\n")
                    selectable: true
                }
                Row {
                    width: parent.width
                    spacing: 12
                    Text {
                        id: physicalLabel
                        text: qsTr("Физическая сеть")
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: Theme.fontCallout
                        Accessible.ignored: true
                    }
                    TextEdit {
                        objectName: "probePhysical"
                        width: parent.width - physicalLabel.width - 12
                        text: sheet.physicalText !== "" ? sheet.physicalText : qsTr("нет Wi-Fi и Ethernet")
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        activeFocusOnPress: false
                        horizontalAlignment: TextEdit.AlignRight
                        wrapMode: TextEdit.Wrap
                        color: sheet.physicalText !== "" ? Theme.textSecondary : Theme.orange
                        font.pixelSize: Theme.fontCallout
                        selectionColor: Theme.selection
                        Accessible.role: Accessible.StaticText
                        Accessible.name: qsTr("Физическая сеть: %1").arg(text)
                    }
                }
            }
        }
    }

    footer: Item {
        implicitHeight: 60
        Keys.onPressed: event => { event.accepted = body.handleKey(event) }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.separator
        }
        Row {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 8
            AppButton {
                id: copyButton
                objectName: "copyReportButton"
                visible: sheet.hasReport
                text: sheet.copied ? qsTr("Скопировано") : qsTr("Скопировать отчёт")
                iconName: sheet.copied ? "check" : "copy"
                Accessible.name: qsTr("Скопировать отчёт")
                onClicked: sheet.copyReport()
            }
            Item {
                width: parent.width - (copyButton.visible ? copyButton.width + 8 : 0) - retryButton.width - doneButton.width - 16
                height: 1
            }
            AppButton {
                id: retryButton
                objectName: "retryButton"
                text: qsTr("Повторить")
                enabled: !sheet.running
                onClicked: sheet.run()
            }
            AppButton {
                id: doneButton
                objectName: "doneButton"
                kind: "primary"
                text: qsTr("Готово")
                onClicked: sheet.close()
            }
        }
    }
}
