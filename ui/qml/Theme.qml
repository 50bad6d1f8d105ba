pragma Singleton
import QtQuick
import Pelorin

// The one place where the interface's look is defined: colours of both
// schemes, status tones, gradient tiles, translucent fills, radii, sizes,
// fonts and durations.
QtObject {
    readonly property bool dark: ThemeWatcher.dark
    readonly property bool fluent: Qt.platform.os === "windows"
    readonly property bool plate: fluent || Qt.platform.os === "linux"
    readonly property bool flatBadges: true

    // Surfaces
    readonly property color window: dark ? "#272727" : "#FCFCFC"
    readonly property color sidebar: dark ? "#202020" : "#F3F3F3"
    readonly property color card: dark ? "#2B2B30" : "#FFFFFF"
    readonly property color cardAlt: dark ? "#323238" : "#F0F0F5"
    readonly property color field: dark ? "#323238" : "#FFFFFF"
    readonly property color fieldBorder: dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.14)
    readonly property color separator: dark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(0, 0, 0, 0.09)
    readonly property color bar: dark ? Qt.rgba(0.17, 0.17, 0.19, 0.92) : Qt.rgba(0.96, 0.96, 0.98, 0.92)
    readonly property color overlay: dark ? Qt.rgba(0, 0, 0, 0.55) : Qt.rgba(0, 0, 0, 0.30)
    readonly property color shadow: dark ? Qt.rgba(0, 0, 0, 0.55) : Qt.rgba(0, 0, 0, 0.22)

    // Text
    readonly property color text: dark ? "#F2F2F5" : "#1D1D1F"
    readonly property color textSecondary: dark ? "#A3A3AB" : "#6B6B72"
    readonly property color textTertiary: dark ? "#707078" : "#9A9AA2"
    readonly property color textOnAccent: "#FFFFFF"

    // Accent and system colours
    readonly property color accent: dark ? "#0A84FF" : "#007AFF"
    readonly property color blue: accent
    readonly property color green: dark ? "#30D158" : "#34C759"
    readonly property color orange: dark ? "#FF9F0A" : "#FF9500"
    readonly property color red: dark ? "#FF453A" : "#FF3B30"

    // Gradient tiles
    readonly property color brandFrom: "#5C54F5"
    readonly property color brandTo: "#1AADD6"
    readonly property color internalFrom: "#4080F5"
    readonly property color internalTo: "#2459D6"
    readonly property color exitFrom: "#29BDDB"
    readonly property color exitTo: "#1485BD"
    readonly property color directFrom: "#5CC773"
    readonly property color directTo: "#339957"
    readonly property color directColor: "#339E57"

    // Translucent fills
    readonly property real calloutAlpha: 0.10
    readonly property real bannerAlpha: 0.12
    readonly property real reportRowAlpha: 0.08
    readonly property color hoverRow: dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(0, 0, 0, 0.06)
    readonly property color hoverItem: dark ? Qt.rgba(1, 1, 1, 0.09) : Qt.rgba(0, 0, 0, 0.08)
    readonly property color selection: dark ? Qt.rgba(0.04, 0.52, 1, 0.45) : Qt.rgba(0, 0.48, 1, 0.25)
    readonly property color selectedRow: dark ? Qt.rgba(1, 1, 1, 0.061) : Qt.rgba(0, 0, 0, 0.045)
    readonly property color selectedListRow: dark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(0, 0, 0, 0.10)

    // Radii
    readonly property int radiusPlate: 8
    readonly property real tileRadiusRatio: 0.28
    readonly property int radiusCallout: 12
    readonly property int radiusNotice: 10
    readonly property int radiusNoticeWindow: 14
    readonly property int radiusRowHover: 10
    readonly property int radiusMenuItem: 7
    readonly property int radiusField: 8
    readonly property int radiusCard: 10
    readonly property int radiusButton: 7

    // Sizes and paddings
    readonly property int windowWidth: 1000
    readonly property int windowHeight: 700
    readonly property int windowMinWidth: 880
    readonly property int windowMinHeight: 580
    readonly property int sidebarMinWidth: 200
    readonly property int sidebarWidth: 215
    readonly property int sidebarMaxWidth: 260
    readonly property int connectionListWidth: 270
    readonly property int noticeMaxWidth: 460
    readonly property int sheetWidth: 640
    readonly property int sheetHeight: 520
    readonly property int tileSizeLarge: 46
    readonly property int tileSizeList: 24
    readonly property int controlHeight: 28
    readonly property int formLabelWidth: 200
    readonly property int pagePadding: 18
    readonly property int bannerPadding: 16

    // Fonts
    readonly property int fontCaption: 10
    readonly property int fontSmall: 11
    readonly property int fontCallout: 12
    readonly property int fontBody: 13
    readonly property int fontPanelTitle: 14
    readonly property int fontTitle3: 15
    readonly property int fontTitle2: 17
    readonly property int fontLargeTitle: 26
    readonly property int weightMedium: Font.Medium
    readonly property int weightSemibold: Font.DemiBold
    readonly property string fontFamily: Qt.application.font.family
    readonly property string monoFamily: ThemeWatcher.fixedFontFamily
    readonly property string emojiFamily: {
        const families = Qt.fontFamilies()
        for (const name of ["Noto Color Emoji", "Twemoji", "JoyPixels", "Apple Color Emoji"]) {
            if (families.indexOf(name) >= 0)
                return name
        }
        return ""
    }

    // Durations
    readonly property int animFast: 120
    readonly property int pulseDuration: 1300
    readonly property int savedMarkDuration: 2500
    readonly property int copiedMarkDuration: 1500

    function toneColor(tone) {
        if (tone === "progress")
            return orange
        if (tone === "good")
            return green
        if (tone === "failure")
            return red
        return textSecondary
    }

    function withAlpha(c, alpha) {
        const base = Qt.color(c)
        return Qt.rgba(base.r, base.g, base.b, alpha)
    }

    function noticeColor(kind) {
        if (kind === "error")
            return red
        if (kind === "warning")
            return orange
        return green
    }
}
