import QtQuick
import QtQuick.Controls.Basic

// While the microphone records (or its permission is asked for): the level, the clock, cancel
// and stop.
Item {
    id: row
    objectName: "recordingRow"
    width: parent ? parent.width : 680
    implicitHeight: 32 + 24
    height: implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTrId("voice.recording")

    readonly property bool recording: barInfo.voicePhase === "recording"

    Row {
        id: content
        x: 16
        y: 12
        width: parent.width - 32
        height: 32
        spacing: 12

        Rectangle {
            objectName: "recordingDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: theme.red
            opacity: row.recording ? 1.0 : 0.4
        }
        Waveform {
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - 8 - clock.width - 30 - 32 - 4 * content.spacing
            height: 28
            levels: barInfo.levels
            animated: !reduceMotion
        }
        PlainText {
            id: clock
            objectName: "recordingClock"
            anchors.verticalCenter: parent.verticalCenter
            text: barInfo.clockText
            color: theme.secondary
            font.pixelSize: 12
            font.weight: Font.Medium
        }
        IconButton {
            objectName: "cancelVoice"
            anchors.verticalCenter: parent.verticalCenter
            symbol: "xmark"
            label: qsTrId("voice.cancel")
            onClicked: barModel.cancelVoice()
        }
        Item {
            id: stop
            objectName: "stopVoice"
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            enabled: row.recording
            opacity: enabled ? 1 : 0.45
            Accessible.role: Accessible.Button
            Accessible.name: qsTrId("voice.stop")
            Rectangle {
                anchors.fill: parent
                radius: 16
                color: theme.accent
            }
            Icon {
                anchors.centerIn: parent
                symbol: "checkmark"
                tint: theme.onAccent
                size: 13
            }
            MouseArea {
                id: stopArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: barModel.toggleVoice()
            }
            ToolTip.visible: stopArea.containsMouse
            ToolTip.text: qsTrId("voice.stop")
            ToolTip.delay: 600
        }
    }
}
