pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// While the recording is turned into text.
Item {
    id: row
    objectName: "transcribingRow"
    required property QuickBarModel barModel
    required property QuickBarTheme theme
    required property bool reduceMotion
    width: parent ? parent.width : 680
    implicitHeight: 30 + 28
    height: implicitHeight

    Spinner {
        theme: row.theme
        reduceMotion: row.reduceMotion
        x: 16
        anchors.verticalCenter: parent.verticalCenter
    }
    PlainText {
        theme: row.theme
        x: 16 + 16 + 10
        anchors.verticalCenter: parent.verticalCenter
        text: qsTrId("voice.transcribing")
        color: theme.secondary
        font.pixelSize: 15
    }
    IconButton {
        objectName: "cancelVoice"
        theme: row.theme
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        symbol: "xmark"
        label: qsTrId("voice.cancel")
        onClicked: row.barModel.cancelVoice()
    }
}
