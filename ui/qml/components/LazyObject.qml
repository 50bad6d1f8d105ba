import QtQuick

// One object made from a QML file only when it is first needed, so that
// what the first frame does not show costs the start nothing: make() builds
// it at once; prepare() has its file loaded in the background and builds it
// once that is done. The object's parent is `host`, which owns it; `made`
// tells when it exists.
QtObject {
    id: lazy

    property url source
    property QtObject host: null
    property var properties: ({})
    readonly property QtObject object: _object
    readonly property bool loading: _object === null && _component !== null
                                    && _component.status === Component.Loading

    property QtObject _object: null
    property var _component: null

    signal made(QtObject object)

    function make() {
        if (_object)
            return _object
        const component = _component && _component.status === Component.Ready
            ? _component : Qt.createComponent(source)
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

    function prepare() {
        if (_object || _component)
            return
        _component = Qt.createComponent(source, Component.Asynchronous)
        if (_component.status === Component.Loading)
            _component.statusChanged.connect(lazy._loaded)
        else
            _loaded()
    }

    // Also called once this object is gone with its host: then nothing is
    // made.
    function _loaded() {
        if (lazy && lazy._component && lazy._component.status !== Component.Loading)
            Qt.callLater(lazy.make)
    }
}
