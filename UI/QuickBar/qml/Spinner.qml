pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// A small turning wheel of dots.
Item {
    id: spinner
    required property QuickBarTheme theme
    required property bool reduceMotion
    property color tint: theme.secondary
    property real size: 16

    width: size
    height: size
    Repeater {
        model: 8
        Rectangle {
            required property int index
            readonly property real angle: index * Math.PI / 4
            width: spinner.size / 5
            height: width
            radius: width / 2
            color: spinner.tint
            opacity: 0.25 + 0.75 * index / 7
            x: spinner.size / 2 + Math.cos(angle) * (spinner.size / 2 - width / 2) - width / 2
            y: spinner.size / 2 + Math.sin(angle) * (spinner.size / 2 - width / 2) - width / 2
        }
    }
    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: spinner.visible && !spinner.reduceMotion
    }
}
