.pragma library

// Per-user settings of the log screens (clear moments, the chosen view, the
// watchdog table's widths), shared by every screen for the life of the
// interface. They live in memory for now: the interface has no settings
// store of its own yet, and the screens reach the values only through
// value() and setValue(), so a store can take their place here alone.

const values = {}

function value(key, fallback) {
    return Object.prototype.hasOwnProperty.call(values, key) ? values[key] : fallback
}

function setValue(key, v) {
    values[key] = v
}

function contains(key) {
    return Object.prototype.hasOwnProperty.call(values, key)
}

function remove(key) {
    delete values[key]
}
