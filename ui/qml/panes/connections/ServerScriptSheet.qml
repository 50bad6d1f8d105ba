import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "exitFormat.js" as Fmt
import "../../components/keyboardFocus.js" as KeyboardFocus

// The "VPS script" sheet of one exit: the agent renders the server's setup
// script from the exit's open form, the sheet shows it, copies it as a
// secret and runs it through the agent over SSH, follows the run's stages
// and puts what the server reported into the exit's form. The SSH password
// lives only in its field and in the one run command.
ModalDialog {
    id: sheet

    property string connectionId: ""
    property string phase: "idle"
    property string loadError: ""
    property string exitTitle: ""
    property string scriptText: ""
    property bool hasPreshared: false
    property string defaultUser: "root"
    property bool copied: false
    property var form: null
    property bool running: false
    property bool canceling: false
    property bool hasOutcome: false
    property bool outcomeOk: false
    property bool outcomeCanceled: false
    property string outcomeText: ""
    property string outcomeReason: ""
    property string liveOutput: ""
    property string agentStage: ""
    property string resultStage: ""
    property string runHost: ""
    property var serverMask: null
    property bool formApplied: false
    property var applied: ({})
    property var appliedFields: ({})
    property bool saving: false
    property double startedAt: 0
    property int elapsed: 0
    property int runTimeoutMs: 640000
    property int _loadSeq: 0
    property int _runSeq: 0
    property bool _alive: true

    readonly property bool inProgress: phase === "ready" && (running || hasOutcome)
    readonly property bool failed: hasOutcome && !outcomeOk && !outcomeCanceled
    readonly property bool canRun: (Agent.capabilities || []).indexOf("serverScript") >= 0
    readonly property bool canSave: inProgress && !running && outcomeOk && formApplied
                                    && ["addressChanged", "serverKeyChanged", "hostFilled", "maskRecorded",
                                        "maskAdopted", "portAdopted"].some(k => sheet.applied && sheet.applied[k] === true)
    readonly property bool switchesServer: {
        if (!form || !form.loaded)
            return false
        const profile = form.value("profile")
        if (!profile || !Fmt.has(profile.vpsMask))
            return false
        return profile.vpsMask !== Fmt.maskOn(profile)
    }
    readonly property var stageKeys: Fmt.stageOrder
    readonly property var stageTitles: ({
        connect: qsTr("Подключение по SSH"),
        packages: qsTr("Пакеты WireGuard и маскировки"),
        peer: qsTr("Ключ сервера и адрес этого компьютера"),
        network: qsTr("Маршрутизация и файрвол"),
        service: qsTr("Запуск WireGuard и маскировки"),
        done: qsTr("Готово")
    })
    readonly property string reachedStage: running ? Fmt.reachedStage(agentStage, liveOutput)
                                                   : Fmt.reachedStage(resultStage, outcomeText)
    readonly property string outputShown: running ? liveOutput : outcomeText
    readonly property string elapsedText: Fmt.elapsedText(elapsed)
    readonly property string headline: running ? qsTr("Выполняется на %1…").arg(runHost)
                                     : outcomeCanceled ? qsTr("Выполнение остановлено")
                                     : outcomeOk ? qsTr("Сервер настроен")
                                     : qsTr("Скрипт завершился с ошибкой")
    readonly property var appliedMessages: {
        if (!formApplied)
            return []
        const a = applied || {}
        const f = appliedFields || {}
        const text = v => Fmt.has(v) ? String(v) : ""
        const out = []
        if (a.addressChanged === true && outcomeOk)
            out.push(qsTr("Адрес этого компьютера в туннеле: %1. Он подставлен в форму выхода.").arg(text(f.tunnelAddress)))
        if (a.hostFilled === true)
            out.push(qsTr("Адрес VPS подставлен в форму выхода: %1.").arg(text(f.endpointHost)))
        if (a.serverKeyChanged === true)
            out.push(qsTr("Публичный ключ сервера подставлен в форму выхода."))
        if (a.portAdopted === true)
            out.push(qsTr("Сервер уже работал на порту %1: он подставлен в форму выхода.").arg(text(f.endpointPort)))
        if (a.maskAdopted === true)
            out.push(f.mask === true ? qsTr("Сервер уже работал с маскировкой: она включена в форме выхода.")
                                     : qsTr("Сервер уже работал без маскировки: она выключена в форме выхода."))
        if (a.maskRecorded === true && a.maskAdopted !== true)
            out.push(qsTr("Режим маскировки сервера запомнен в форме выхода."))
        if (out.length > 0)
            out.push(qsTr("Осталось сохранить выход."))
        return out
    }
    readonly property string partialNote: {
        if (!formApplied || outcomeOk || !applied || applied.addressChanged !== true)
            return ""
        const address = appliedFields && Fmt.has(appliedFields.tunnelAddress) ? String(appliedFields.tunnelAddress) : ""
        return outcomeCanceled
            ? qsTr("Сервер успел выбрать адрес %1, он подставлен в форму. Выполните скрипт ещё раз, чтобы закончить настройку сервера.").arg(address)
            : qsTr("Сервер выбрал адрес %1, он подставлен в форму, но скрипт завершился с ошибкой. Исправьте причину и выполните скрипт ещё раз.").arg(address)
    }

    readonly property alias passwordField: passwordField
    readonly property alias hostField: hostField
    readonly property alias userField: userField
    readonly property alias runButton: runButton
    readonly property alias copyButton: copyButton
    readonly property alias doneButton: doneButton
    readonly property alias cancelButton: cancelButton
    readonly property alias saveButton: saveButton
    readonly property alias againButton: againButton
    readonly property alias confirmSwitch: confirmSwitch
    readonly property alias outputArea: outputText

    signal saveRequested(var finished)
    // A host closed the sheet while a run was going: the run was told to stop.
    signal runStoppedOnClose()

    objectName: "serverScriptSheet"
    padding: 22
    closePolicy: running || saving ? Popup.NoAutoClose : Popup.CloseOnEscape
    width: parent ? Math.min(700, parent.width - 32) : 668
    height: phase === "loading" || phase === "error" ? (parent ? Math.min(300, parent.height - 32) : 268)
                                                      : (parent ? Math.min(720, parent.height - 32) : 688)

    function sameId(a, b) {
        return String(a).toUpperCase() === String(b).toUpperCase()
    }
    function show(id) {
        resetAll()
        connectionId = String(id)
        phase = "loading"
        _loadSeq += 1
        const seq = _loadSeq
        open()
        Agent.call("exit.serverScript", { id: connectionId }, function (result, failure) {
            if (!sheet._alive || sheet._loadSeq !== seq)
                return
            if (failure || !result || Object.keys(result).length === 0) {
                sheet.loadError = failure ? String(failure.message) : qsTr("Агент не прислал скрипт")
                sheet.phase = "error"
                return
            }
            sheet.exitTitle = Fmt.has(result.title) ? String(result.title) : ""
            sheet.scriptText = Fmt.has(result.text) ? String(result.text) : ""
            sheet.hasPreshared = result.hasPresharedKey === true
            sheet.defaultUser = Fmt.has(result.user) && String(result.user) !== "" ? String(result.user) : "root"
            userField.text = sheet.defaultUser
            hostField.text = Fmt.has(result.host) ? String(result.host) : ""
            sheet.phase = "ready"
            // The focus moves at once, so that a key pressed right after the
            // script arrived reaches the field it is meant for; before the
            // dialog has opened, onOpened places it.
            if (sheet.opened)
                sheet.focusStart()
        })
    }
    function focusStart() {
        if (inProgress) {
            if (running)
                KeyboardFocus.showOn(cancelButton)
            else if (saveButton.visible)
                KeyboardFocus.showOn(saveButton)
            else
                KeyboardFocus.showOn(againButton)
        } else if (phase === "ready" && canRun) {
            KeyboardFocus.showOn(passwordField.inputItem)
        } else if (phase === "ready") {
            KeyboardFocus.showOn(copyButton)
        } else {
            KeyboardFocus.showOn(doneButton)
        }
    }
    function resetAll() {
        _loadSeq += 1
        _runSeq += 1
        clearOutcome()
        copied = false
        phase = "idle"
        loadError = ""
        exitTitle = ""
        scriptText = ""
        hasPreshared = false
        passwordField.text = ""
    }
    function clearOutcome() {
        running = false
        canceling = false
        saving = false
        hasOutcome = false
        outcomeOk = false
        outcomeCanceled = false
        outcomeText = ""
        outcomeReason = ""
        liveOutput = ""
        agentStage = ""
        resultStage = ""
        runHost = ""
        serverMask = null
        formApplied = false
        applied = {}
        appliedFields = {}
        elapsed = 0
    }
    function copyScript() {
        Clipboard.setSecretText(scriptText, 300000)
        copied = true
    }
    function _runnable() {
        return !running && phase === "ready" && canRun && passwordField.text !== ""
    }
    function run() {
        if (!_runnable())
            return
        if (switchesServer) {
            confirmSwitch.open()
            return
        }
        doRun()
    }
    function doRun() {
        if (!_runnable())
            return
        const args = { id: connectionId, host: hostField.text.trim(), user: userField.text.trim(),
                       password: passwordField.text }
        passwordField.text = ""
        clearOutcome()
        running = true
        runHost = args.host
        startedAt = Date.now()
        _runSeq += 1
        const seq = _runSeq
        Qt.callLater(function () { if (sheet._alive) sheet.focusStart() })
        Agent.callWithOptions("exit.runServerScript", args, { timeout: runTimeoutMs }, function (result, failure) {
            if (!sheet._alive || sheet._runSeq !== seq)
                return
            sheet.finishRun(result, failure)
        })
    }
    function finishRun(result, failure) {
        running = false
        canceling = false
        hasOutcome = true
        if (failure || !result) {
            outcomeOk = false
            outcomeCanceled = false
            outcomeText = liveOutput
            outcomeReason = failure ? String(failure.message) : qsTr("Агент не ответил")
        } else {
            const output = Fmt.has(result.output) ? String(result.output) : ""
            outcomeOk = result.ok === true
            outcomeCanceled = result.canceled === true
            outcomeText = output
            resultStage = Fmt.has(result.stage) ? String(result.stage) : ""
            serverMask = typeof result.mask === "boolean" ? result.mask : null
            if (!outcomeOk && !outcomeCanceled) {
                const message = Fmt.has(result.message) ? String(result.message) : ""
                const last = Fmt.lastLine(output)
                outcomeReason = message !== "" ? message : last !== "" ? last : qsTr("Скрипт завершился с ошибкой")
            }
            applyToForm(result)
        }
        Qt.callLater(function () {
            if (!sheet._alive)
                return
            sheet.scrollOutputToEnd()
            sheet.focusStart()
        })
    }
    function applyToForm(result) {
        if (!form || !form.loaded || form.lost || !sameId(form.targetId, connectionId))
            return
        const fields = result && result.fields ? result.fields : {}
        let changed = false
        for (const name of Fmt.scriptFieldNames) {
            if (Fmt.has(fields[name])) {
                form.setField("profile." + name, fields[name])
                changed = true
            }
        }
        if (changed)
            form.flush()
        appliedFields = fields
        applied = result && result.applied ? result.applied : {}
        formApplied = true
    }
    function cancel() {
        if (!running || canceling)
            return
        canceling = true
        const seq = _runSeq
        Agent.call("exit.cancelServerScript", { id: connectionId }, function (result, failure) {
            if (!sheet._alive || sheet._runSeq !== seq)
                return
            if (failure || !result || result.ok !== true)
                sheet.canceling = false
        })
    }
    function again() {
        if (running || saving)
            return
        clearOutcome()
        Qt.callLater(function () { if (sheet._alive) sheet.focusStart() })
    }
    function save() {
        if (!canSave || saving)
            return
        saving = true
        saveRequested(function () {
            if (!sheet._alive)
                return
            sheet.saving = false
            sheet.close()
        })
    }
    function defaultAction() {
        if (inProgress) {
            if (saveButton.visible && saveButton.enabled)
                save()
            return
        }
        if (runButton.visible && runButton.enabled)
            run()
    }
    function scrollOutputToEnd() {
        const flick = outputScroll.contentItem
        if (flick)
            flick.contentY = Math.max(0, flick.contentHeight - flick.height)
    }

    // A host that closes the sheet while the script runs stops the run: the
    // server would otherwise change with nobody left to take the answer.
    onAboutToHide: {
        if (running) {
            Agent.call("exit.cancelServerScript", { id: connectionId })
            runStoppedOnClose()
        }
    }
    onClosed: resetAll()
    onOpened: focusStart()
    Component.onDestruction: {
        if (running && _alive) {
            Agent.call("exit.cancelServerScript", { id: connectionId })
            runStoppedOnClose()
        }
        _alive = false
    }

    Connections {
        target: Agent
        function onStateChanged() {
            if (!sheet.running)
                return
            const entry = Fmt.scriptFor(Agent.state ? Agent.state.serverScripts : undefined, sheet.connectionId)
            if (!entry)
                return
            sheet.liveOutput = Fmt.has(entry.output) ? String(entry.output) : ""
            sheet.agentStage = Fmt.has(entry.stage) ? String(entry.stage) : ""
        }
    }
    Timer {
        interval: 500
        repeat: true
        running: sheet.running
        onTriggered: sheet.elapsed = Math.floor((Date.now() - sheet.startedAt) / 1000)
    }

    background: Rectangle {
        radius: Theme.radiusCallout + 2
        color: Theme.card
        border.width: 1
        border.color: Theme.separator
    }

    component Step: RowLayout {
        property int number: 1
        property string text: ""
        Layout.fillWidth: true
        spacing: 8
        Rectangle {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            width: 18
            height: 18
            radius: 9
            color: Theme.accent
            Text {
                anchors.centerIn: parent
                text: parent.parent.number
                color: Theme.textOnAccent
                font.pixelSize: Theme.fontCaption
                font.bold: true
            }
        }
        Text {
            Layout.fillWidth: true
            text: parent.text
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
        }
    }
    component Spinner: Icon {
        id: spinner
        property bool spinning: true
        name: "refresh"
        color: Theme.textTertiary
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1100
            loops: Animation.Infinite
            running: spinner.spinning && spinner.visible
        }
    }
    component ResultLine: RowLayout {
        property string icon: "info-circle"
        property color tint: Theme.textSecondary
        property string text: ""
        property color textColor: Theme.text
        Layout.fillWidth: true
        spacing: 6
        Icon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            name: parent.icon
            size: 14
            color: parent.tint
        }
        Text {
            Layout.fillWidth: true
            text: parent.text
            textFormat: Text.PlainText
            color: parent.textColor
            font.pixelSize: Theme.fontCallout
            wrapMode: Text.Wrap
        }
    }

    contentItem: ColumnLayout {
        spacing: 14
        Keys.onReturnPressed: event => { event.accepted = true; sheet.defaultAction() }
        Keys.onEnterPressed: event => { event.accepted = true; sheet.defaultAction() }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Rectangle {
                width: 42
                height: 42
                radius: 11
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.exitFrom }
                    GradientStop { position: 1; color: Theme.exitTo }
                }
                Icon { anchors.centerIn: parent; name: "terminal"; size: 22; color: "white" }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Скрипт для VPS")
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: Theme.fontTitle2
                    font.weight: Theme.weightSemibold
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "sheetSubtitle"
                    Layout.fillWidth: true
                    visible: sheet.exitTitle !== ""
                    text: qsTr("Выход «%1»").arg(sheet.exitTitle)
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontBody
                    elide: Text.ElideRight
                }
            }
        }
        RowLayout {
            objectName: "sheetLoading"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
            Layout.bottomMargin: 24
            visible: sheet.phase === "loading"
            spacing: 10
            Spinner { size: 18; spinning: sheet.phase === "loading" }
            Text { text: qsTr("Готовим скрипт…"); color: Theme.textSecondary; font.pixelSize: Theme.fontBody }
        }
        Callout {
            objectName: "sheetError"
            Layout.fillWidth: true
            visible: sheet.phase === "error"
            tone: "failure"
            text: qsTr("Скрипт не получен.")
            detail: sheet.loadError
            selectable: true
        }
        Item {
            Layout.fillHeight: true
            visible: sheet.phase !== "ready"
        }

        ColumnLayout {
            objectName: "beforeRun"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: sheet.phase === "ready" && !sheet.inProgress
            spacing: 14
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Step { objectName: "step1"; number: 1; text: qsTr("Арендуйте VPS с Ubuntu 24.04 LTS или Debian 12 и своим белым IPv4 в нужной стране.") }
                Step { objectName: "step2"; number: 2; text: qsTr("Впишите адрес VPS и пароль root, затем нажмите «Выполнить скрипт». Пелорин сам зайдёт по SSH и выполнит скрипт.") }
                Step { objectName: "step3"; number: 3; text: qsTr("Скрипт сам выберет свободный адрес этого компьютера в туннеле и напечатает ключ сервера. Пелорин подставит их в форму, останется сохранить выход. Если запускаете скрипт вручную, впишите в форму адрес и ключ из его вывода.") }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 96
                radius: Theme.radiusField
                color: Theme.withAlpha(Theme.field, Theme.dark ? 0.6 : 0.9)
                border.width: scriptArea.activeFocus ? 2 : 1
                border.color: scriptArea.activeFocus ? Theme.accent : Theme.fieldBorder
                ScrollView {
                    anchors.fill: parent
                    anchors.margins: 1
                    clip: true
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                    TextArea {
                        id: scriptArea
                        objectName: "scriptText"
                        text: sheet.scriptText
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        font.family: Theme.monoFamily
                        font.pixelSize: Theme.fontSmall
                        color: Theme.text
                        selectionColor: Theme.selection
                        selectedTextColor: Theme.text
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 6
                        bottomPadding: 6
                        background: null
                        Accessible.role: Accessible.StaticText
                        Accessible.name: qsTr("Текст скрипта")
                        Accessible.readOnly: true
                        // The script holds the exit's preshared key.
                        Component.onCompleted: Clipboard.copyAsSecret(scriptArea, 300000)
                        KeyNavigation.priority: KeyNavigation.BeforeItem
                        Keys.onTabPressed: event => { event.accepted = true; nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason) }
                        Keys.onBacktabPressed: event => { event.accepted = true; nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason) }
                    }
                }
            }
            RowLayout {
                objectName: "pskNote"
                Layout.fillWidth: true
                spacing: 6
                Icon { name: "lock"; size: 12; color: Theme.textSecondary }
                Text {
                    Layout.fillWidth: true
                    text: sheet.hasPreshared
                          ? qsTr("В скрипте общий ключ (PSK): не публикуйте его. Пароль сервера в скрипт не попадает.")
                          : qsTr("Пароль сервера в скрипт не попадает.")
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontCaption
                    wrapMode: Text.Wrap
                }
            }
            RowLayout {
                objectName: "runForm"
                Layout.fillWidth: true
                visible: sheet.canRun
                spacing: 12
                FieldText {
                    id: userField
                    objectName: "fieldSshUser"
                    Layout.preferredWidth: 100
                    label: qsTr("Пользователь")
                    placeholderText: qsTr("Пользователь")
                    onAccepted: sheet.run()
                }
                FieldText {
                    id: hostField
                    objectName: "fieldSshHost"
                    Layout.fillWidth: true
                    label: qsTr("Адрес VPS")
                    placeholderText: "203.0.113.10"
                    mono: true
                    onAccepted: sheet.run()
                }
                FieldText {
                    id: passwordField
                    objectName: "fieldSshPassword"
                    Layout.fillWidth: true
                    label: qsTr("Пароль сервера")
                    placeholderText: qsTr("Пароль сервера")
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
                    onAccepted: sheet.run()
                    Component.onCompleted: inputItem.passwordCharacter = "•"
                }
            }
            Callout {
                objectName: "noSshNote"
                Layout.fillWidth: true
                visible: !sheet.canRun
                tone: "info"
                text: qsTr("Выполнить скрипт отсюда нельзя: на этом компьютере нет ssh.")
                detail: qsTr("Установите пакет openssh-client или скопируйте скрипт и выполните его на сервере от root сами.")
            }
        }

        ColumnLayout {
            id: progressView
            objectName: "progressView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: sheet.inProgress
            spacing: 12
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Spinner { objectName: "progressSpinner"; size: 16; visible: sheet.running; spinning: sheet.running }
                Icon {
                    objectName: "progressIcon"
                    size: 16
                    visible: !sheet.running
                    name: sheet.outcomeCanceled ? "minus-circle" : sheet.outcomeOk ? "check-circle" : "x-octagon"
                    color: sheet.outcomeCanceled ? Theme.orange : sheet.outcomeOk ? Theme.green : Theme.red
                }
                Text {
                    objectName: "progressTitle"
                    Layout.fillWidth: true
                    text: sheet.headline
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: Theme.fontBody + 1
                    font.weight: Theme.weightSemibold
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "stopwatch"
                    visible: sheet.running
                    text: sheet.elapsedText
                    font.family: Theme.monoFamily
                    font.pixelSize: Theme.fontBody
                    color: Theme.textSecondary
                    Accessible.name: qsTr("Прошло времени: %1").arg(sheet.elapsedText)
                }
            }
            ColumnLayout {
                objectName: "stageList"
                Layout.fillWidth: true
                spacing: 5
                RepeaterColumn {
                    spacing: 5
                    model: sheet.stageKeys
                    delegate: RowLayout {
                        id: stageRow
                        required property var modelData
                        readonly property string mark: Fmt.stageMark(modelData, sheet.reachedStage, sheet.running,
                                                                      sheet.failed, sheet.outcomeCanceled)
                        objectName: "stage_" + modelData
                        width: parent ? parent.width : 0
                        spacing: 8
                        Accessible.role: Accessible.ListItem
                        Accessible.name: sheet.stageTitles[modelData] + ": "
                                         + (mark === "done" ? qsTr("пройден") : mark === "active" ? qsTr("идёт")
                                            : mark === "failed" ? qsTr("ошибка") : mark === "stopped" ? qsTr("остановлен")
                                            : qsTr("не начат"))
                        Item {
                            width: 16
                            height: 16
                            Spinner { anchors.fill: parent; size: 16; visible: stageRow.mark === "active"; spinning: visible }
                            Icon {
                                anchors.fill: parent
                                size: 16
                                visible: stageRow.mark !== "active"
                                name: stageRow.mark === "done" ? "check-circle" : stageRow.mark === "failed" ? "x-octagon"
                                    : stageRow.mark === "stopped" ? "minus-circle" : "circle"
                                color: stageRow.mark === "done" ? Theme.green : stageRow.mark === "failed" ? Theme.red
                                     : stageRow.mark === "stopped" ? Theme.orange : Theme.textTertiary
                                opacity: stageRow.mark === "pending" ? 0.6 : 1
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: sheet.stageTitles[stageRow.modelData]
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontBody
                            elide: Text.ElideRight
                            color: stageRow.mark === "pending" ? Theme.textSecondary : Theme.text
                            Accessible.ignored: true
                        }
                    }
                }
            }
            Rectangle {
                id: outputBox
                objectName: "outputBox"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 80
                visible: sheet.running || (sheet.outcomeText.trim() !== "" && sheet.outcomeText.trim() !== sheet.outcomeReason.trim())
                radius: Theme.radiusField
                color: Theme.withAlpha(Theme.field, Theme.dark ? 0.6 : 0.9)
                border.width: 1
                border.color: sheet.failed ? Theme.red : Theme.fieldBorder
                Text {
                    objectName: "waitingNote"
                    anchors.centerIn: parent
                    visible: sheet.running && sheet.liveOutput === ""
                    text: qsTr("Ожидание ответа сервера…")
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontCallout
                }
                ScrollView {
                    id: outputScroll
                    anchors.fill: parent
                    anchors.margins: 1
                    clip: true
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                    TextArea {
                        id: outputText
                        objectName: "outputText"
                        text: sheet.outputShown
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        font.family: Theme.monoFamily
                        font.pixelSize: Theme.fontSmall
                        color: sheet.failed ? Theme.red : Theme.text
                        selectionColor: Theme.selection
                        selectedTextColor: Theme.text
                        leftPadding: 8
                        rightPadding: 30
                        topPadding: 6
                        bottomPadding: 6
                        background: null
                        Accessible.role: Accessible.StaticText
                        Accessible.name: sheet.failed ? qsTr("Ошибка выполнения скрипта") : qsTr("Вывод скрипта")
                        Accessible.readOnly: true
                        Keys.onTabPressed: event => { event.accepted = true; nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason) }
                        Keys.onBacktabPressed: event => { event.accepted = true; nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason) }
                        onContentHeightChanged: followTimer.restart()
                    }
                }
                Connections {
                    target: outputScroll.contentItem
                    ignoreUnknownSignals: true
                    function onContentHeightChanged() {
                        sheet.scrollOutputToEnd()
                        followTimer.restart()
                    }
                }
                Timer {
                    id: followTimer
                    interval: 40
                    onTriggered: sheet.scrollOutputToEnd()
                }
                CopyButton {
                    objectName: "copyOutput"
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.topMargin: 2
                    anchors.rightMargin: 4
                    visible: sheet.outputShown !== ""
                    copyText: sheet.outputShown
                    tip: qsTr("Скопировать вывод")
                }
            }
            Item {
                Layout.fillHeight: true
                visible: !outputBox.visible
            }
            ColumnLayout {
                objectName: "outcomeLines"
                Layout.fillWidth: true
                visible: sheet.hasOutcome
                spacing: 6
                ResultLine {
                    objectName: "outcomeReason"
                    visible: sheet.outcomeReason !== ""
                    icon: "exclamation-triangle"
                    tint: Theme.orange
                    text: sheet.outcomeReason
                }
                ResultLine {
                    objectName: "partialNote"
                    visible: sheet.partialNote !== ""
                    icon: "info-circle"
                    text: sheet.partialNote
                    textColor: Theme.textSecondary
                }
                RepeaterColumn {
                    spacing: 6
                    model: sheet.appliedMessages
                    delegate: ResultLine {
                        required property var modelData
                        required property int index
                        width: parent ? parent.width : 0
                        readonly property bool closing: index === sheet.appliedMessages.length - 1
                        objectName: "appliedLine_" + index
                        icon: closing ? "info-circle" : "check-circle"
                        tint: closing ? Theme.textSecondary : Theme.green
                        textColor: closing ? Theme.textSecondary : Theme.green
                        text: modelData
                    }
                }
                ResultLine {
                    objectName: "maskLine"
                    visible: sheet.outcomeOk && sheet.serverMask !== null
                    icon: sheet.serverMask === false ? "eye" : "eye-slash"
                    text: sheet.serverMask === false
                          ? qsTr("Маскировка WireGuard на сервере выключена: туннель пойдёт на порт сервера напрямую.")
                          : qsTr("Маскировка WireGuard на сервере включена.")
                    textColor: Theme.textSecondary
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            AppButton {
                id: copyButton
                objectName: "copyScriptButton"
                kind: "secondary"
                visible: sheet.phase === "ready" && !sheet.inProgress
                text: sheet.copied ? qsTr("Скопировано") : qsTr("Скопировать скрипт")
                Accessible.name: qsTr("Скопировать скрипт")
                onClicked: sheet.copyScript()
            }
            AppButton {
                id: runButton
                objectName: "runScriptButton"
                kind: "primary"
                visible: sheet.phase === "ready" && sheet.canRun && !sheet.inProgress
                enabled: !sheet.running && passwordField.text !== ""
                text: qsTr("Выполнить скрипт")
                onClicked: sheet.run()
            }
            AppButton {
                id: cancelButton
                objectName: "cancelScriptButton"
                kind: "secondary"
                visible: sheet.running
                enabled: !sheet.canceling
                text: sheet.canceling ? qsTr("Останавливаем…") : qsTr("Отменить")
                Accessible.name: qsTr("Отменить выполнение скрипта")
                onClicked: sheet.cancel()
            }
            AppButton {
                id: saveButton
                objectName: "saveFormButton"
                kind: "primary"
                visible: sheet.canSave
                enabled: !sheet.saving
                text: qsTr("Сохранить выход")
                onClicked: sheet.save()
            }
            AppButton {
                id: againButton
                objectName: "runAgainButton"
                kind: "secondary"
                visible: sheet.inProgress && !sheet.running
                enabled: !sheet.saving
                text: qsTr("Выполнить ещё раз")
                onClicked: sheet.again()
            }
            AppButton {
                id: doneButton
                objectName: "doneButton"
                kind: "secondary"
                visible: !sheet.running
                enabled: !sheet.running && !sheet.saving
                text: qsTr("Готово")
                onClicked: sheet.close()
            }
        }
    }

    ConfirmDialog {
        id: confirmSwitch
        objectName: "confirmSwitch"
        title: qsTr("Переключить сервер?")
        text: qsTr("Режим маскировки меняется на самом сервере, а он общий для всех устройств. Остальные устройства на этом выходе перестанут подключаться, пока маскировку не переключат и на них.")
        acceptText: qsTr("Переключить")
        destructive: true
        onAccepted: sheet.doRun()
    }
}
