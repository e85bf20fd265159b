pragma Singleton
pragma ComponentBehavior: Bound
import QtQuick

// The settings window's colours, taken from the application's palette so that a dark palette
// gives a dark window.
QtObject {
    readonly property SystemPalette palette: SystemPalette {
        colorGroup: SystemPalette.Active
    }
    readonly property bool dark: palette.window.hslLightness < 0.5
    readonly property color window: palette.window
    readonly property color primary: palette.windowText
    readonly property color secondary: Qt.rgba(primary.r, primary.g, primary.b, 0.62)
    readonly property color group: dark ? Qt.lighter(palette.window, 1.3) : palette.base
    readonly property color separator: Qt.rgba(primary.r, primary.g, primary.b, dark ? 0.16 : 0.1)
    readonly property color hover: Qt.rgba(primary.r, primary.g, primary.b, 0.06)
    readonly property color accent: dark ? Qt.lighter(palette.highlight, 1.45) : palette.highlight
    readonly property color orange: dark ? "#ff9f0a" : "#c95f00"
    readonly property color red: dark ? "#ff6b61" : "#d93025"
    readonly property int bodySize: 13
    readonly property int captionSize: 12
}
