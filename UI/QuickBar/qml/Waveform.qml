pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// One bar per input level, oldest first, centred in the space given.
Item {
    id: wave
    required property QuickBarTheme theme
    property var levels: []
    property bool animated: true

    readonly property int count: Math.max(1, levels.length)
    readonly property real barWidth: Math.max(2, (width - 3 * (count - 1)) / count)
    Accessible.ignored: true

    Row {
        anchors.centerIn: parent
        spacing: 3
        Repeater {
            model: wave.levels.length
            Rectangle {
                required property int index
                objectName: "waveBar"
                anchors.verticalCenter: parent.verticalCenter
                width: wave.barWidth
                height: Math.max(3, wave.height * wave.levels[index])
                radius: Math.min(width, height) / 2
                color: wave.theme.accent
                Behavior on height {
                    enabled: wave.animated
                    NumberAnimation { duration: 80; easing.type: Easing.Linear }
                }
            }
        }
    }
}
