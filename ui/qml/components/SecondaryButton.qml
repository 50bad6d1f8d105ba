import QtQuick
import Pelorin

// An AppButton of the "secondary" kind.
AppButton {
    kind: "secondary"
}
