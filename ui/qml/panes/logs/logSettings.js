.pragma library
.import Pelorin 1.0 as Pelorin

// Per-user settings of the log screens (clear moments, the chosen view, the
// watchdog table's widths), kept between runs in the interface's settings
// store (UiSettings). Values come back as the store keeps them: a number
// written in one run may read back as text in the next, so readers convert.

function value(key, fallback) {
    return Pelorin.UiSettings.value(key, fallback)
}

function setValue(key, v) {
    Pelorin.UiSettings.setValue(key, v)
}

function contains(key) {
    return Pelorin.UiSettings.value(key) !== undefined
}

function remove(key) {
    Pelorin.UiSettings.remove(key)
}
