pragma Singleton
import QtQuick

// The design tokens. Colours follow the desktop's colour scheme unless `scheme` forces "light"
// or "dark": the scheme the desktop states (`desktop`), else the toolkit's palette (a dark
// window colour means a dark scheme; Qt does not follow every desktop's dark preference).
QtObject {
    id: tokens

    property string scheme: ""
    // The desktop's preferences (a DesktopPreferences: colorScheme, reduceMotion,
    // reduceTransparency), handed over by the application; null reads as no preference.
    property QtObject desktop: null
    readonly property SystemPalette systemPalette: SystemPalette {}
    readonly property string desktopScheme: desktop ? desktop.colorScheme : ""
    readonly property bool dark: scheme !== "" ? scheme === "dark"
                                 : desktopScheme !== "" ? desktopScheme === "dark"
                                 : systemPalette.window.hslLightness < 0.5
    // What the top views (the panel root, the heads-up view) hand down.
    readonly property bool reduceMotion: desktop ? desktop.reduceMotion : false
    readonly property bool reduceTransparency: desktop ? desktop.reduceTransparency : false

    readonly property var lightValues: ({
        canvas: "#F6F6F3", surface: "#FFFFFF", surfaceMuted: "#EFEFEA", hairline: "#E4E4DF",
        ink: "#1A1B18", inkSecondary: "#6E7068", accent: "#E8402A", accentWash: "#FBE9E5",
        success: "#1F7A43", successWash: "#E8F5EC", caution: "#8A4A00", cautionWash: "#F7EDDE"
    })
    readonly property var darkValues: ({
        canvas: "#111210", surface: "#1C1D1A", surfaceMuted: "#232421", hairline: "#343531",
        ink: "#F1F1EC", inkSecondary: "#A3A59B", accent: "#FF654F", accentWash: "#3A211C",
        success: "#4FC77A", successWash: "#1D3226", caution: "#F2A34A", cautionWash: "#33291A"
    })

    readonly property color canvas: value("canvas")
    readonly property color surface: value("surface")
    readonly property color surfaceMuted: value("surfaceMuted")
    readonly property color hairline: value("hairline")
    readonly property color ink: value("ink")
    readonly property color inkSecondary: value("inkSecondary")
    readonly property color accent: value("accent")
    readonly property color accentWash: value("accentWash")
    readonly property color success: value("success")
    readonly property color successWash: value("successWash")
    readonly property color caution: value("caution")
    readonly property color cautionWash: value("cautionWash")

    // A token by name at an opacity; "clear" is fully transparent.
    function color(name, opacity) {
        if (name === "clear" || name === undefined)
            return "transparent"
        const c = Qt.color(value(name))
        return Qt.rgba(c.r, c.g, c.b, opacity === undefined ? 1 : opacity)
    }
    function value(name) { return (dark ? darkValues : lightValues)[name] }

    readonly property QtObject spacing: QtObject {
        readonly property real xxs: 4; readonly property real xs: 8; readonly property real sm: 12
        readonly property real md: 16; readonly property real lg: 20; readonly property real xl: 24
        readonly property real xxl: 32
    }
    readonly property QtObject radius: QtObject {
        readonly property real xs: 8; readonly property real sm: 10; readonly property real md: 12
        readonly property real lg: 14; readonly property real xl: 16; readonly property real xxl: 20
    }
    // navigate and press are springs (response 0.35 s, damping 0.82; 0.22 s, 0.84) that overshoot
    // by under 1 %: drawn as ease-out curves of their response time.
    readonly property QtObject motion: QtObject {
        readonly property int dismissMs: 180
        readonly property int navigateMs: 350
        readonly property int pressMs: 220
        readonly property real pressedScale: 0.96
        readonly property real pressedOffset: -4
    }

    readonly property string textFont: "Inter"
    readonly property string monoFont: "monospace"
}
