import QtQuick
import Pelorin

// The lower, smaller-font button of a form row's right side; everything else
// is the interface's push button.
AppButton {
    implicitHeight: 24
    font.pixelSize: Theme.fontCallout
    leftPadding: kind === "plain" ? 6 : 10
}
