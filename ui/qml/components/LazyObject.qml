import QtQuick

// One object made from a QML file only when it is first needed, so that
// what the first frame does not show costs the start nothing: make() builds
// it at once; prepare() has it built on a later turn of the event loop. The
// object's parent is `host`, which owns it; `made` tells when it exists.
//
// The file is never loaded in the background: on Qt 6.4 the engine's loader
// thread compiling a file while this thread builds objects corrupted the
// heap now and then (a free of memory never allocated, or a jump to nowhere,
// seen under the sanitizers), so every load here is one the engine finishes
// before anything is built from it.
QtObject {
    id: lazy

    property url source
    property QtObject host: null
    property var properties: ({})
    readonly property QtObject object: _object
    // A prepared build that has not run yet.
    readonly property bool loading: _object === null && _pending

    property QtObject _object: null
    property var _component: null
    property bool _pending: false

    signal made(QtObject object)

    function make() {
        _pending = false
        if (_object)
            return _object
        const component = _component !== null ? _component : Qt.createComponent(source)
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        _component = component
        const object = component.createObject(host, properties)
        if (object) {
            _object = object
            made(object)
        }
        return _object
    }

    // The build waits for the next turn; a LazyObject gone by then (with its
    // host) builds nothing, as Qt.callLater skips a call whose object is gone.
    function prepare() {
        if (_object || _pending)
            return
        _pending = true
        Qt.callLater(lazy._makePrepared)
    }

    function _makePrepared() {
        if (_pending)
            make()
    }
}
