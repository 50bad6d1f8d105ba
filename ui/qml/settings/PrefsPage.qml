import QtQuick
import Pelorin

// The scrolling page of the Settings tab.
KeyScrollPage {
}
