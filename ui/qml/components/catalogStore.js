.pragma library

// The one cache of the agent's checks catalogue for the whole interface:
// every CheckCatalog reads it and is told of each change.

var data = null
var agentVersion = ""
var loading = false
var error = ""
var unsupported = false
var revision = 0
var subscribers = ({})
var nextToken = 1

function ready(version) {
    return data !== null && agentVersion === (version === undefined ? "" : String(version))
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

function store(catalog, version) {
    data = catalog
    agentVersion = version === undefined || version === null ? "" : String(version)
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
    loading = false
    error = ""
    unsupported = false
    revision += 1
    notify()
}

// Sends one "catalog.get" unless the cache already holds the current
// version's catalogue or a request is in flight. The reply is handled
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
        store(result, agent.agentVersion)
    })
}
