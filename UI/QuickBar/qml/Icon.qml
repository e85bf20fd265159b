pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// One of the bundled symbols, tinted.
Image {
    required property QuickBarTheme theme
    property string symbol
    property color tint: theme.secondary
    property real size: 15

    width: size
    height: size
    sourceSize.width: Math.ceil(size * 2)
    sourceSize.height: Math.ceil(size * 2)
    source: symbol === "" ? "" : "image://penwise/" + symbol + "/" + String(tint).substring(1)
    smooth: true
    Accessible.ignored: true
}
