pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import PenWise

// While the microphone records (or its permission is asked for): the level, the clock, cancel
// and stop.
Item {
    id: row
    objectName: "recordingRow"
    required property QuickBarModel barModel
    required property QuickBarPresentation barInfo
    required property QuickBarTheme theme
    required property bool reduceMotion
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
            color: row.theme.red
            opacity: row.recording ? 1.0 : 0.4
        }
        Waveform {
            theme: row.theme
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - 8 - clock.width - 30 - 32 - 4 * content.spacing
            height: 28
            levels: row.barInfo.levels
            animated: !row.reduceMotion
        }
        PlainText {
            id: clock
            objectName: "recordingClock"
            theme: row.theme
            anchors.verticalCenter: parent.verticalCenter
            text: row.barInfo.clockText
            color: theme.secondary
            font.pixelSize: 12
            font.weight: Font.Medium
        }
        IconButton {
            objectName: "cancelVoice"
            theme: row.theme
            anchors.verticalCenter: parent.verticalCenter
            symbol: "xmark"
            label: qsTrId("voice.cancel")
            onClicked: row.barModel.cancelVoice()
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
            Accessible.onPressAction: if (stop.enabled) row.barModel.toggleVoice()
            Rectangle {
                anchors.fill: parent
                radius: 16
                color: row.theme.accent
            }
            Icon {
                theme: row.theme
                anchors.centerIn: parent
                symbol: "checkmark"
                tint: theme.onAccent
                size: 13
            }
            MouseArea {
                id: stopArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: row.barModel.toggleVoice()
            }
            HelpTip {
                theme: row.theme
                shown: stopArea.containsMouse
                text: qsTrId("voice.stop")
            }
        }
    }
}
