import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtTest
import Pelorin

Item {
    id: root
    width: 600
    height: 400

    Component {
        id: lazyMaker
        LazyObject {
            source: Qt.resolvedUrl("../components/ConfirmDialog.qml")
            host: root
            properties: ({ title: "Удалить?", text: "Подключение пропадёт" })
        }
    }

    TestCase {
        name: "LazyObject"
        when: windowShown

        function makeLazy() {
            const lazy = createTemporaryObject(lazyMaker, root)
            verify(lazy)
            return lazy
        }
        function spyOnMade(lazy) {
            return createTemporaryObject(spyMaker, root, { target: lazy, signalName: "made" })
        }
        Component {
            id: spyMaker
            SignalSpy {}
        }

        // Nothing is made until asked; make() builds the one object, owned
        // by the host, with the properties given, and hands out that same
        // object afterwards.
        function test_madeOnceOnFirstUse() {
            const lazy = makeLazy()
            const made = spyOnMade(lazy)
            compare(lazy.object, null)
            const dialog = lazy.make()
            verify(dialog)
            compare(lazy.object, dialog)
            compare(dialog.title, "Удалить?")
            compare(dialog.parent, T.Overlay.overlay)
            compare(made.count, 1)
            compare(lazy.make(), dialog)
            compare(made.count, 1)
            dialog.destroy()
        }

        // A background load ends in the object by itself; a make() while it
        // runs builds it at once, and either way there is one object.
        function test_backgroundBuild_data() {
            return [
                { tag: "left to finish", makeAtOnce: false },
                { tag: "made while building", makeAtOnce: true },
            ]
        }
        function test_backgroundBuild(data) {
            const lazy = makeLazy()
            const made = spyOnMade(lazy)
            lazy.prepare()
            lazy.prepare()
            let dialog = null
            if (data.makeAtOnce) {
                dialog = lazy.make()
                verify(dialog)
            }
            tryVerify(() => lazy.object !== null)
            verify(!lazy.loading)
            if (dialog)
                compare(lazy.object, dialog)
            wait(20)
            compare(made.count, 1)
            compare(lazy.make(), lazy.object)
            lazy.object.destroy()
        }

        // A prepared build comes on the next turn of the event loop, its
        // file read by then: nothing of it is left loading in the background
        // while the window builds other objects. (A file not loaded before
        // in this engine: one already loaded is ready at once either way.)
        function test_preparedBuildComesOnTheNextTurn() {
            const lazy = createTemporaryObject(lazyMaker, root,
                                               { source: Qt.resolvedUrl("../components/EmptyState.qml") })
            const made = spyOnMade(lazy)
            lazy.prepare()
            compare(lazy.object, null)
            verify(lazy.loading)
            wait(0)
            verify(lazy.object !== null)
            verify(!lazy.loading)
            compare(lazy.object.title, "Удалить?")
            compare(made.count, 1)
            lazy.object.destroy()
        }

        // A dialog made on first open behaves as one made with the page: it
        // opens with the focus on its default button and Escape closes it.
        function test_dialogMadeOnOpenTakesFocusAndEscapeCloses() {
            const lazy = makeLazy()
            const dialog = lazy.make()
            const rejected = createTemporaryObject(spyMaker, root, { target: dialog, signalName: "rejected" })
            dialog.open()
            tryVerify(() => dialog.opened)
            verify(dialog.buttonAt(1).activeFocus)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            compare(rejected.count, 1)
            dialog.destroy()
        }

        // A source that does not load gives no object and no crash.
        function test_badSourceGivesNothing() {
            const lazy = createTemporaryObject(lazyMaker, root, { source: Qt.resolvedUrl("NoSuchFile.qml") })
            ignoreWarning(new RegExp(".*NoSuchFile.*"))
            compare(lazy.make(), null)
            compare(lazy.object, null)
        }
    }
}
