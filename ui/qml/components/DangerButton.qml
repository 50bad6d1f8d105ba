import QtQuick
import Pelorin

// An AppButton of the "danger" kind.
AppButton {
    kind: "danger"
}
