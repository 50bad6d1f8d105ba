.pragma library

// The one cache of the agent's checks catalogue for the whole interface:
// every CheckCatalog reads it and is told of each change. It holds the
// catalogue of one agent version in one language: the titles are the
// agent's texts in the language the window speaks.

var data = null
var agentVersion = ""
var language = ""
var loading = false
var error = ""
var unsupported = false
var revision = 0
var subscribers = ({})
var nextToken = 1

// The window's language, as its locale names it.
function currentLanguage() {
    return Qt.locale().name
}

function ready(version) {
    return data !== null && agentVersion === (version === undefined ? "" : String(version))
        && language === currentLanguage()
}

function subscribe(callback) {
    const token = nextToken
    subscribers[token] = callback
    nextToken += 1
    return token
}

function unsubscribe(token) {
    delete subscribers[token]
}

function notify() {
    const tokens = Object.keys(subscribers).map(Number).sort((a, b) => a - b)
    for (const token of tokens) {
        const callback = subscribers[token]
        if (typeof callback === "function")
            callback()
    }
}

function store(catalog, version, spoken) {
    data = catalog
    agentVersion = version === undefined || version === null ? "" : String(version)
    language = spoken
    loading = false
    error = ""
    unsupported = false
    revision += 1
    notify()
}

function fail(message, isUnsupported) {
    loading = false
    error = message === undefined || message === null ? "" : String(message)
    unsupported = isUnsupported === true
    revision += 1
    notify()
}

function reset() {
    data = null
    agentVersion = ""
    language = ""
    loading = false
    error = ""
    unsupported = false
    revision += 1
    notify()
}

// Sends one "catalog.get" unless the cache already holds the current
// version's catalogue in the window's language or a request is in flight. The reply is handled
// through local values only, so it is kept even when every screen that
// asked is gone.
function load(agent, force, unsupportedText, unexpectedText) {
    if (!agent.connected)
        return
    if (!force && ready(agent.agentVersion))
        return
    if (loading)
        return
    loading = true
    revision += 1
    notify()
    const spoken = currentLanguage()
    agent.call("catalog.get", {}, function (result, failure) {
        if (failure || !result || !result.checks) {
            if (failure && failure.code === "unknownCommand")
                fail(unsupportedText, true)
            else if (failure)
                fail(String(failure.message), false)
            else
                fail(unexpectedText, false)
            return
        }
        store(result, agent.agentVersion, spoken)
    })
}
