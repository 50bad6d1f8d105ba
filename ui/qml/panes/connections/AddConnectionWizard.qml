import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelorin
import "../../components/keyScroll.js" as KeyScroll

// The modal assistant that adds one connection step by step: an internal
// (FortiGate) connection or a WireGuard exit. It keeps no connection data of
// its own: every field lives in a new agent form, checked step by step and
// stored by the review's "Добавить". Closing without adding leaves no
// unsaved form behind in the agent.
ModalDialog {
    id: wizard

    objectName: "addWizard"

    // State; `begin` resets everything but the countries.
    property string kind: ""
    property string route: "undecided"
    property string step: "chooser"
    property bool connectNow: true
    property bool busy: false
    property string importError: ""
    property string failure: ""
    property bool importedWithoutKey: false
    property var directAdditions: []
    property bool serverConfigured: false
    property bool routesEmpty: false
    property bool keyCopied: false
    property var countries: []
    property bool _added: false
    property bool _catalogTried: false
    property bool _alive: true

    readonly property var form: kind === "internal" ? profileController : exitController
    // Something would be lost by closing: the user typed into a field, an
    // exit was imported, the server was set up for this computer's key or
    // the key was copied out. A kind chosen and nothing more closes at once.
    readonly property bool hasInput: _edited || route === "imported" || serverConfigured || keyCopied
    property bool _edited: false
    // The agent link went away (or the form is being made again after an
    // agent restart): the steps cannot be checked or stored until it is back.
    readonly property bool formWaiting: form.loaded && (form.lost || form._restoring)

    readonly property var stepList: {
        if (kind === "internal")
            return ["intro", "gateway", "login", "routes", "names", "review"]
        if (kind === "exit") {
            if (route === "imported")
                return ["start", "nameCountry", "review"]
            if (route === "vps")
                return ["start", "vpsHave", "vpsServer", "vpsRun", "nameCountry", "review"]
            if (route === "manual")
                return ["start", "server", "clientKey", "tunnel", "nameCountry", "review"]
            return ["start"]
        }
        return ["chooser"]
    }
    readonly property int stepNumber: {
        const index = stepList.indexOf(step === "vpsGuide" ? "vpsHave" : step)
        return index > 0 ? index : 0
    }
    readonly property int stepTotal: Math.max(0, stepList.length - 1)
    readonly property bool choiceStep: step === "chooser" || step === "start" || step === "vpsHave"
    readonly property var stepFields: ({
        gateway: ["name", "host", "port"],
        login: ["username", "password", "realm"],
        routes: ["address"],
        names: ["domain", "dnsServer"],
        vpsServer: ["endpointHost", "endpointPort"],
        server: ["endpointHost", "endpointPort", "serverPublicKey"],
        clientKey: ["privateKey", "presharedKey"],
        tunnel: ["tunnelAddress", "exitDNS"],
        nameCountry: ["name", "countryCode"]
    })

    readonly property alias profileForm: profileController
    readonly property alias exitForm: exitController
    readonly property alias session: wizardSession
    readonly property alias serverSheet: scriptSheet
    readonly property alias closeDialog: closeQuestion
    readonly property alias filePicker: picker
    readonly property alias nextButton: nextButton
    readonly property alias backButton: backButton

    signal added(string kind, string id)

    closePolicy: Popup.NoAutoClose
    width: parent ? Math.min(680, parent.width - 32) : 648
    height: parent ? Math.min(720, parent.height - 32) : 688

    background: Rectangle {
        radius: Theme.radiusCallout + 2
        color: Theme.window
        border.width: 1
        border.color: Theme.separator
    }

    // Torn down while open (its host went away): the unsaved forms of the
    // run must not stay behind in the agent.
    Component.onDestruction: {
        _alive = false
        if (!visible || _added)
            return
        for (const controller of [profileController, exitController]) {
            if (controller.loaded)
                Agent.call("edit.revert", { target: { kind: controller.kind, id: controller.targetId } })
        }
    }
    onClosed: dropAll()
    onOpened: _focusStepStart()
    onStepChanged: _focusStepStart()

    // Opening and resetting.
    function begin(startKind) {
        // Begun again while open: the forms of the run cut short go first.
        if (visible)
            dropAll()
        resetAll()
        if (startKind === "internal" || startKind === "exit")
            chooseKind(startKind)
        loadCatalog()
        open()
    }
    function resetAll() {
        kind = ""
        route = "undecided"
        step = "chooser"
        connectNow = true
        busy = false
        importError = ""
        failure = ""
        importedWithoutKey = false
        directAdditions = []
        serverConfigured = false
        routesEmpty = false
        keyCopied = false
        _edited = false
        _added = false
        wizardSession.showErrors = false
        profileController.forget()
        exitController.forget()
    }
    function chooseKind(k) {
        if (busy)
            return
        kind = k
        if (k === "internal") {
            step = "intro"
            profileController.createNew(function (ok, error) {
                if (!wizard || !wizard._alive || ok)
                    return
                wizard.failure = error && error.message ? String(error.message)
                                                        : qsTr("Не удалось создать форму подключения")
            })
        } else {
            step = "start"
            route = "undecided"
        }
    }

    // Moving between steps.
    function advance() {
        const index = stepList.indexOf(step)
        if (index < 0 || index >= stepList.length - 1)
            return
        step = stepList[index + 1]
    }
    function stepOk(name) {
        for (const field of (stepFields[name] || [])) {
            if (form.issuesFor(field).length > 0)
                return false
        }
        return true
    }
    function splitCount(text) {
        return String(text || "").split(/[\s,;]+/).filter(piece => piece !== "").length
    }
    function goNext() {
        if (busy || formWaiting)
            return
        failure = ""
        if (step === "vpsRun") {
            if (serverConfigured) {
                advance()
            } else {
                wizardSession.showErrors = true
                _focusWanting()
            }
            return
        }
        if (!stepFields[step]) {
            advance()
            return
        }
        // Without a form there is nothing to check: say why the step stays
        // rather than stay silently.
        if (!form.loaded && !form.opening) {
            failure = kind === "internal" ? qsTr("Не удалось создать форму подключения")
                                          : qsTr("Не удалось создать форму выхода")
            return
        }
        busy = true
        const checked = form
        const name = step
        checked.validate(function (ok) {
            if (!wizard || !wizard._alive)
                return
            wizard.busy = false
            if (!ok || checked !== wizard.form || name !== wizard.step)
                return
            const empty = name === "routes" && wizard.splitCount(checked.textValue("addressesText")) === 0
            wizard.routesEmpty = empty
            if (wizard.stepOk(name) && !empty) {
                wizard.session.showErrors = false
                wizard.advance()
            } else {
                wizard.session.showErrors = true
                wizard._focusWanting()
            }
        })
    }
    function skipNames() {
        if (busy || step !== "names")
            return
        advance()
    }
    function goBack() {
        if (busy)
            return
        _goingBack = true
        _stepBack()
        _goingBack = false
    }
    // Set while "Назад" moves the wizard back a step.
    property bool _goingBack: false
    function _stepBack() {
        failure = ""
        wizardSession.showErrors = false
        routesEmpty = false
        if (step === "vpsGuide") {
            step = "vpsHave"
            return
        }
        const index = stepList.indexOf(step)
        if (index > 0) {
            const previous = stepList[index - 1]
            if (kind === "exit" && previous === "start") {
                dropForm(exitController)
                route = "undecided"
                serverConfigured = false
                importedWithoutKey = false
                directAdditions = []
            }
            step = previous
            return
        }
        dropForm(profileController)
        dropForm(exitController)
        route = "undecided"
        kind = ""
        step = "chooser"
    }

    // The keyboard. Return or Enter in a field of the step does what "Далее"
    // does: the step is checked, and the wizard goes on or shows what is
    // missing and stays, with the focus in the field that misses it. A list
    // typed one entry a line keeps Return for its line breaks; Ctrl+Return
    // goes on from it, as from any field. On the review only its own
    // "Добавить" adds, which the step begins on.
    function goOnByKeys() {
        if (step === "review" || !nextButton.visible || !nextButton.enabled)
            return
        goNext()
    }
    function _returnInStep(event) {
        event.accepted = true
        if (!event.isAutoRepeat)
            goOnByKeys()
    }
    // Tab from a step's block (where a step of cards begins), which is no
    // stop of the Tab chain itself, leads on along the chain from there.
    function _tabInStep(event, forward) {
        const w = stepScroll.Window.window
        const from = w ? w.activeFocusItem : null
        const to = from ? from.nextItemInFocusChain(forward) : null
        if (!to) {
            event.accepted = false
            return
        }
        event.accepted = true
        to.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
    // Each step begins with the keyboard focus on its first field; a step
    // without one on its primary button, a step of cards on its block (Tab
    // then leads to the first card). "Назад" keeps the focus it has, so that
    // it goes back once more, as long as it shows. A dialog over the wizard
    // keeps the focus.
    function _stepStart() {
        switch (step) {
        case "chooser": return chooserBlock
        case "intro": case "review": return nextButton
        case "vpsGuide": return haveServerButton
        }
        return internalSteps.stepStart(step) || exitSteps.stepStart(step)
    }
    function _focusStepStart() {
        if (_goingBack && step !== "chooser" && backButton.activeFocus)
            return
        _focusInStep(_stepStart())
    }
    // A step found wanting (by Return, Enter or "Далее", or a save sent
    // back to it) puts the focus where the user goes on: into the first
    // field, in screen order, that shows what is missing, so that what is
    // typed next goes there. "vpsRun" wants its server set up: its button.
    // Where no field of the step shows a problem the focus stays.
    function _wantingItem() {
        if (step === "vpsRun")
            return serverConfigured ? null : exitSteps.stepStart(step)
        for (const field of internalSteps.fieldsOf(step).concat(exitSteps.fieldsOf(step))) {
            if (field.hasError)
                return field.inputItem
        }
        return null
    }
    function _focusWanting() {
        _focusInStep(_wantingItem())
    }
    // The focus to an item of the step, unless a dialog over the wizard
    // holds it.
    function _focusInStep(target) {
        if (!_alive || !visible || !target)
            return
        const w = stepScroll.Window.window
        const holder = w && w.activeFocusItem ? _holderOf(w.activeFocusItem) : null
        if (holder !== null && holder !== contentItem.parent)
            return
        target.forceActiveFocus(Qt.TabFocusReason)
    }

    // Storing.
    function finish() {
        if (busy || formWaiting || step !== "review")
            return
        busy = true
        failure = ""
        const saving = form
        const savedKind = kind === "internal" ? "profile" : "exit"
        saving.save(function (ok, reply) {
            if (!wizard || !wizard._alive)
                return
            wizard.busy = false
            if (ok) {
                const id = saving.targetId
                wizard._added = true
                if (wizard.connectNow)
                    Agent.toggle(id, true)
                wizard.added(savedKind, id)
                wizard.close()
                return
            }
            if (reply && reply.outcome === "invalid") {
                wizard.session.showErrors = true
                for (const name of wizard.stepList) {
                    if (name !== "review" && !wizard.stepOk(name)) {
                        wizard.step = name
                        wizard._focusWanting()
                        return
                    }
                }
                wizard.failure = qsTr("Проверьте поля подключения")
                return
            }
            const message = reply && reply.message ? String(reply.message) : saving.failure
            wizard.failure = message !== "" ? message : qsTr("Подключение не добавлено")
        })
    }

    // Closing.
    function dropForm(controller) {
        if (controller.loaded)
            controller.revert()
        else
            controller.forget()
    }
    function dropAll() {
        if (_added)
            return
        dropForm(profileController)
        dropForm(exitController)
    }
    function requestClose() {
        if (busy)
            return
        if (hasInput)
            closeQuestion.open()
        else
            close()
    }

    // Countries for the exit's country picker, kept across openings.
    function loadCatalog() {
        if (_catalogTried || !Agent.connected)
            return
        _catalogTried = true
        Agent.call("catalog.get", {}, function (result, error) {
            if (!wizard || !wizard._alive)
                return
            if (error || !result || !result.countries) {
                wizard._catalogTried = false
                return
            }
            wizard.countries = Array.from(result.countries)
        })
    }

    // Exit routes.
    function startExitForm(newRoute, firstStep) {
        if (busy)
            return
        busy = true
        importError = ""
        exitController.createNew(function (ok, error) {
            if (!wizard || !wizard._alive)
                return
            wizard.busy = false
            if (!ok) {
                wizard.importError = error && error.message ? String(error.message)
                                                            : qsTr("Не удалось создать форму выхода")
                return
            }
            wizard.route = newRoute
            wizard.step = firstStep
        })
    }
    function pasteImport() {
        if (busy)
            return
        importExit({ text: Clipboard.text })
    }
    function openFilePicker() {
        if (busy)
            return
        picker.open()
    }
    function importFile(path) {
        if (busy || !path)
            return
        importExit({ path: String(path) })
    }
    function importExit(args) {
        if (busy)
            return
        busy = true
        importError = ""
        Agent.call("edit.importExit", args, function (result, error) {
            if (!wizard || !wizard._alive)
                return
            const problem = result && result.problem ? String(result.problem) : ""
            if (error || !result || problem !== "" || !result.created || !result.created.id) {
                wizard.busy = false
                if (result && result.created && result.created.id)
                    Agent.call("edit.revert", { target: { kind: "exit", id: String(result.created.id) } })
                wizard.importError = error ? (error.message ? String(error.message) : "")
                                           : problem !== "" ? problem : qsTr("Настройки не приняты")
                return
            }
            const createdId = String(result.created.id).toUpperCase()
            exitController.forget()
            exitController.targetId = createdId
            exitController.open(function (ok) {
                if (!wizard || !wizard._alive)
                    return
                wizard.busy = false
                if (!ok) {
                    // The agent made the form but it would not open: close it
                    // there rather than leave an unsaved exit behind.
                    Agent.call("edit.revert", { target: { kind: "exit", id: createdId } })
                    exitController.forget()
                    wizard.importError = qsTr("Не удалось открыть настройки из кода")
                    return
                }
                wizard.importedWithoutKey = result.importedWithoutKey === true
                wizard.directAdditions = result.directAdditions ? Array.from(result.directAdditions).map(String) : []
                wizard.route = "imported"
                wizard.step = "nameCountry"
            })
        })
    }
    function switchToVps() {
        if (busy)
            return
        route = "vps"
        serverConfigured = false
        wizardSession.showErrors = false
        failure = ""
        step = "vpsServer"
    }
    function noteServer() {
        if (scriptSheet.outcomeOk && scriptSheet.formApplied)
            serverConfigured = true
    }
    function showServerSheet() {
        if (busy || !exitController.loaded)
            return
        exitController.flush()
        scriptSheet.show(exitController.targetId)
    }
    function copyPublicKey() {
        Clipboard.setText(exitController.textValue("publicKey"))
        keyCopied = true
    }

    // Titles.
    function stepTitle() {
        switch (step) {
        case "chooser": return qsTr("Что подключаем?")
        case "intro": return qsTr("Внутренняя сеть")
        case "gateway": return qsTr("Куда подключаемся")
        case "login": return qsTr("Вход")
        case "routes": return qsTr("Что идёт через шлюз")
        case "names": return qsTr("Внутренние имена")
        case "start": return qsTr("Выход в интернет")
        case "vpsHave": return qsTr("Есть ли у вас сервер?")
        case "vpsGuide": return qsTr("Как получить VPS")
        case "vpsServer": return qsTr("Адрес сервера")
        case "vpsRun": return qsTr("Настройка сервера")
        case "server": return qsTr("Сервер")
        case "clientKey": return qsTr("Ключ этого компьютера")
        case "tunnel": return qsTr("Туннель")
        case "nameCountry": return qsTr("Название и страна")
        case "review": return qsTr("Проверьте и добавьте")
        }
        return ""
    }
    function stepSubtitle() {
        switch (step) {
        case "chooser": return qsTr("Дальше помощник спросит только то, что нужно для выбранного подключения.")
        case "intro": return qsTr("Подключение к FortiGate открывает сети компании: адреса и имена из вашего списка пойдут через шлюз, всё остальное — как обычно.")
        case "gateway": return qsTr("Название нужно только вам, адрес шлюза дают в ИТ-отделе.")
        case "login": return qsTr("Учётная запись для шлюза.")
        case "routes": return qsTr("Адреса и сети внутренней сети компании.")
        case "names": return qsTr("Нужно, если во внутренней сети обращаются по именам, а не по адресам.")
        case "start": return qsTr("Откуда взять настройки сервера?")
        case "vpsHave": return qsTr("Нужен VPS с публичным IPv4-адресом и доступом по паролю.")
        case "vpsGuide": return qsTr("Обычный облачный сервер: он нужен только как выход в интернет из другой страны.")
        case "vpsServer": return qsTr("Куда Пелорин зайдёт по SSH.")
        case "vpsRun": return qsTr("Сервер получит ключ этого компьютера и выберет ему адрес в туннеле.")
        case "server": return qsTr("Адрес сервера и его открытый ключ WireGuard.")
        case "clientKey": return qsTr("Закрытый ключ остаётся на этом компьютере, на сервер нужно добавить открытый.")
        case "tunnel": return qsTr("Адрес этого компьютера внутри туннеля и DNS. Если сервер настраивал администратор, значения у него.")
        case "nameCountry": return qsTr("Только для вас: так выход будет подписан в списке.")
        }
        return ""
    }

    FormController {
        id: profileController
        kind: "profile"
    }
    FormController {
        id: exitController
        kind: "exit"
    }
    WizardSession {
        id: wizardSession
        form: wizard.form
        onUserEdited: {
            wizard._edited = true
            wizard.session.showErrors = false
            wizard.routesEmpty = false
            wizard.failure = ""
        }
    }

    // The keyboard focus moving inside a step brings the focused item into
    // view, with room around it.
    Connections {
        target: wizard.visible ? stepScroll.Window.window : null
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() {
            const focused = stepScroll.Window.window ? stepScroll.Window.window.activeFocusItem : null
            for (let node = focused; node; node = node.parent) {
                if (node === stepColumn) {
                    KeyScroll.ensureVisible(stepScroll.contentItem, focused, 16)
                    return
                }
            }
        }
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        context: Qt.WindowShortcut
        enabled: wizard.visible && !scriptSheet.visible && !closeQuestion.visible && !picker.active
        onActivated: wizard.goOnByKeys()
    }
    Shortcut {
        sequence: "Escape"
        context: Qt.WindowShortcut
        enabled: wizard.visible && !scriptSheet.visible && !closeQuestion.visible && !picker.active
        onActivated: wizard.requestClose()
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            objectName: "wizardHeader"
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.bottomMargin: 8
            spacing: 10
            Text {
                Layout.fillWidth: true
                text: qsTr("Новое подключение")
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontPanelTitle
                font.weight: Theme.weightSemibold
                color: Theme.text
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            AppButton {
                objectName: "wizardCloseButton"
                kind: "plain"
                text: qsTr("Закрыть")
                enabled: !wizard.busy
                onClicked: wizard.requestClose()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            Layout.topMargin: 14
            spacing: 6
            Text {
                objectName: "wizardStepLabel"
                visible: wizard.stepNumber > 0
                text: qsTr("Шаг %1 из %2").arg(wizard.stepNumber).arg(wizard.stepTotal)
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontCallout
                color: Theme.textSecondary
            }
            Row {
                objectName: "wizardProgress"
                Layout.fillWidth: true
                visible: wizard.stepNumber > 0
                spacing: 4
                Repeater {
                    model: wizard.stepTotal
                    Rectangle {
                        required property int index
                        width: wizard.stepTotal > 0 ? (parent.width - 4 * (wizard.stepTotal - 1)) / wizard.stepTotal : 0
                        height: 4
                        radius: 2
                        color: index < wizard.stepNumber ? Theme.accent : Theme.separator
                    }
                }
            }
            Text {
                objectName: "wizardTitle"
                Layout.fillWidth: true
                Layout.topMargin: wizard.stepNumber > 0 ? 4 : 0
                text: wizard.stepTitle()
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontLargeTitle - 6
                font.weight: Theme.weightSemibold
                color: Theme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            WizardStepText {
                objectName: "wizardSubtitle"
                visible: text !== ""
                text: wizard.stepSubtitle()
            }
        }

        ScrollView {
            id: stepScroll
            objectName: "wizardStepScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 8
            contentWidth: availableWidth
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ColumnLayout {
                id: stepColumn
                width: stepScroll.availableWidth
                spacing: 12
                // Return that a field of the step leaves unused.
                Keys.onReturnPressed: event => wizard._returnInStep(event)
                Keys.onEnterPressed: event => wizard._returnInStep(event)
                Keys.onTabPressed: event => wizard._tabInStep(event, true)
                Keys.onBacktabPressed: event => wizard._tabInStep(event, false)

                Item { implicitHeight: 2 }

                Callout {
                    objectName: "wizLostNote"
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    visible: wizard.formWaiting && wizard.step !== "chooser"
                    tone: "progress"
                    text: qsTr("Связь с агентом потеряна.")
                    detail: qsTr("Набранное хранится в окне и вернётся в форму, когда связь восстановится. Продолжить можно будет после этого.")
                }

                ColumnLayout {
                    id: chooserBlock
                    objectName: "stepChooser"
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    visible: wizard.step === "chooser"
                    spacing: 10
                    WizardChoiceCard {
                        objectName: "choiceExit"
                        iconName: "globe"
                        title: qsTr("Выход в интернет")
                        detail: qsTr("Весь остальной трафик идёт через ваш сервер в другой стране (WireGuard).")
                        tileFrom: Theme.exitFrom
                        tileTo: Theme.exitTo
                        blocked: wizard.busy
                        onClicked: wizard.chooseKind("exit")
                    }
                    WizardChoiceCard {
                        objectName: "choiceInternal"
                        iconName: "building"
                        title: qsTr("Внутренняя сеть")
                        detail: qsTr("Доступ к сетям компании через шлюз FortiGate: нужны адрес шлюза, логин и пароль.")
                        tileFrom: Theme.internalFrom
                        tileTo: Theme.internalTo
                        blocked: wizard.busy
                        onClicked: wizard.chooseKind("internal")
                    }
                }

                WizardStepText {
                    objectName: "wizStepFailure"
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    visible: text !== "" && wizard.step !== "review" && wizard.step !== "chooser"
                    text: wizard.failure
                    color: Theme.red
                }
                WizardInternalSteps {
                    id: internalSteps
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    wizard: wizard
                }
                WizardExitSteps {
                    id: exitSteps
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    wizard: wizard
                }
                WizardReviewStep {
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    wizard: wizard
                }

                Item { implicitHeight: 8 }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        RowLayout {
            objectName: "wizardFooter"
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 10
            SecondaryButton {
                id: backButton
                objectName: "wizBack"
                text: qsTr("Назад")
                visible: wizard.step !== "chooser"
                enabled: !wizard.busy
                onClicked: wizard.goBack()
            }
            Item { Layout.fillWidth: true }
            SecondaryButton {
                objectName: "wizSkip"
                text: qsTr("Пропустить")
                visible: wizard.step === "names"
                enabled: !wizard.busy
                onClicked: wizard.skipNames()
            }
            PrimaryButton {
                id: nextButton
                objectName: "wizNext"
                text: wizard.step === "intro" ? qsTr("Начать")
                    : wizard.step === "review" ? qsTr("Добавить") : qsTr("Далее")
                visible: !wizard.choiceStep && wizard.step !== "vpsGuide"
                busy: wizard.busy
                enabled: !wizard.busy && !wizard.formWaiting
                onClicked: {
                    if (wizard.step === "review")
                        wizard.finish()
                    else
                        wizard.goNext()
                }
            }
            PrimaryButton {
                id: haveServerButton
                objectName: "wizHaveServer"
                text: qsTr("У меня есть сервер")
                visible: wizard.step === "vpsGuide"
                onClicked: wizard.step = "vpsServer"
            }
        }
    }

    ConfirmDialog {
        id: closeQuestion
        objectName: "wizardCloseDialog"
        title: qsTr("Закрыть помощника?")
        text: wizard.route === "vps" && wizard.serverConfigured
              ? qsTr("Сервер уже настроен под ключ этого компьютера. Если закрыть помощника, ключ пропадёт, и сервер придётся настраивать заново.")
              : qsTr("Введённые данные не сохранятся.")
        rejectText: qsTr("Продолжить настройку")
        acceptText: qsTr("Закрыть и стереть введённое")
        destructive: true
        onAccepted: wizard.close()
    }

    ServerScriptSheet {
        id: scriptSheet
        objectName: "wizardServerSheet"
        form: exitController
        onOutcomeOkChanged: wizard.noteServer()
        onFormAppliedChanged: wizard.noteServer()
        onSaveRequested: finished => {
            wizard.noteServer()
            if (typeof finished === "function")
                finished()
            scriptSheet.close()
        }
    }

    FilePicker {
        id: picker
        objectName: "wizardFilePicker"
        kind: "open"
        title: qsTr("Настройки выхода")
        message: qsTr("Выберите файл с настройками выхода: .conf WireGuard или .json Пелорина.")
        acceptText: qsTr("Открыть")
        nameFilters: [qsTr("Настройки выхода (*.conf *.json *.txt)"), qsTr("Все файлы (*)")]
        onPicked: paths => {
            if (paths && paths.length > 0)
                wizard.importFile(String(paths[0]))
        }
    }
}
