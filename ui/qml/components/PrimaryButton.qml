import QtQuick
import Pelorin

// An AppButton of the "primary" kind.
AppButton {
    kind: "primary"
}
