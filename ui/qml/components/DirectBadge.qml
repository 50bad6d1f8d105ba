import QtQuick
import Pelorin

// The badge of the "direct to the internet" list.
ConnectionBadge {
    kind: "direct"
}
