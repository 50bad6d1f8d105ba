import QtQuick
import QtQuick.Controls.Basic
import Pelorin

// A compact drop-down whose value belongs to its owner: the owner sets
// `value`, the combo shows the row holding it, and a user's choice is only
// reported with picked(). The owner may refill the rows at any time; the
// combo stays on the row of `value`, or shows nothing when no row has it.
ComboBox {
    id: combo

    property var value: undefined
    property string label: ""
    property int popupMaxHeight: 280
    property bool separatorAfterFirst: false
    property bool _syncing: false

    signal picked(var value)

    function syncIndex() {
        if (valueRole === "")
            return
        _syncing = true
        const i = indexOfValue(value)
        if (i !== currentIndex)
            currentIndex = i
        _syncing = false
    }

    implicitWidth: 200
    implicitHeight: Theme.controlHeight
    font.pixelSize: Theme.fontBody
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.6
    Accessible.role: Accessible.ComboBox
    Accessible.name: label !== "" ? label + ": " + displayText : displayText

    onValueChanged: syncIndex()
    onCountChanged: syncIndex()
    onModelChanged: {
        syncIndex()
        deferredSync.restart()
    }
    onValueRoleChanged: syncIndex()
    Component.onCompleted: syncIndex()
    onActivated: index => {
        picked(valueRole !== "" ? valueAt(index) : currentText)
        deferredSync.restart()
    }

    // A timer rather than a queued call: it dies with the combo, so no sync
    // can run after the owner replaced it.
    Timer {
        id: deferredSync
        interval: 0
        onTriggered: combo.syncIndex()
    }

    background: Rectangle {
        radius: Theme.radiusField
        color: Theme.field
        border.width: combo.visualFocus || combo.popup.visible ? 2 : 1
        border.color: combo.visualFocus || combo.popup.visible ? Theme.accent : Theme.fieldBorder
    }

    contentItem: Text {
        text: combo.displayText
        textFormat: Text.PlainText
        font: combo.font
        color: Theme.text
        leftPadding: 9
        rightPadding: 28
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Icon {
        x: combo.width - width - 8
        y: (combo.height - height) / 2
        name: "chevron-down"
        size: 12
        color: Theme.textSecondary
    }

    delegate: ItemDelegate {
        id: row
        required property int index
        readonly property bool first: index === 0 && combo.separatorAfterFirst
        width: combo.width
        height: first ? 35 : 28
        topPadding: 0
        bottomPadding: first ? 7 : 0
        hoverEnabled: true
        highlighted: combo.highlightedIndex === index
        Accessible.name: combo.textAt(index)
        background: Item {
            Rectangle {
                width: row.width
                height: 28
                radius: 5
                color: row.highlighted ? Theme.accent : "transparent"
            }
            Rectangle {
                visible: row.first
                x: 6
                y: 31
                width: row.width - 12
                height: 1
                color: Theme.separator
            }
        }
        contentItem: Text {
            text: combo.textAt(row.index)
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            color: row.highlighted ? Theme.textOnAccent : Theme.text
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }

    popup: Popup {
        y: combo.height + 2
        width: Math.max(combo.width, 160)
        padding: 4
        implicitHeight: Math.min(list.implicitHeight + 8, combo.popupMaxHeight)
        background: Rectangle {
            radius: Theme.radiusField
            color: Theme.card
            border.width: 1
            border.color: Theme.fieldBorder
        }
        contentItem: ListView {
            id: list
            clip: true
            implicitHeight: contentHeight
            model: combo.popup.visible ? combo.delegateModel : null
            currentIndex: combo.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
    }
}
