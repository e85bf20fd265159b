pragma ComponentBehavior: Bound
import QtQuick

// One of the bundled symbols, tinted.
Image {
    property string symbol
    property color tint: Theme.secondary
    property real size: 20

    width: size
    height: size
    sourceSize.width: Math.ceil(size * 2)
    sourceSize.height: Math.ceil(size * 2)
    source: symbol === "" ? "" : "image://penwise-settings/" + symbol + "/" + String(tint).substring(1)
    smooth: true
    Accessible.ignored: true
}
