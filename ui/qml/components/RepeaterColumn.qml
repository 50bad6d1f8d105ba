import QtQuick
import QtQuick.Layouts

// Rows made by a Repeater, stacked in a Column that takes one cell of the
// Quick Layout around it. A Repeater placed straight in a layout hands its
// delegates to the layout's engine, which on Qt 6.4 can read a delegate that
// a change of the model has just freed (a crash when the agent's data goes
// away); the Column never hands its rows to the engine. The rows take the
// column's width (`width: parent.width`); the column hides while empty, so
// the layout gives it no spacing.
Column {
    id: column

    // Rows that draw a separator above themselves unless they come first
    // count from the column's place in the card (`y` + the column's `y`).
    readonly property bool stacksRows: true
    property alias model: repeater.model
    default property alias delegate: repeater.delegate
    readonly property alias count: repeater.count

    function itemAt(index) {
        return repeater.itemAt(index)
    }

    Layout.fillWidth: true
    // Rows bound to the column's width make no width of their own: without a
    // wish of its own the column is left at no width where every other cell
    // of the layout has none either (as in a card's column).
    Layout.preferredWidth: 1
    visible: repeater.count > 0

    Repeater {
        id: repeater
    }
}
