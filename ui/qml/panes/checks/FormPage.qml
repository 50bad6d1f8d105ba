import QtQuick
import Pelorin

// The scrolling page of sections of the Checks & repair tab and of a
// connection's checks: the page itself is no Tab stop.
KeyScrollPage {
    tabStop: false
}
