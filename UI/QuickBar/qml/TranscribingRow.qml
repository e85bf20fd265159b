import QtQuick

// While the recording is turned into text.
Item {
    id: row
    objectName: "transcribingRow"
    width: parent ? parent.width : 680
    implicitHeight: 30 + 28
    height: implicitHeight

    Spinner {
        x: 16
        anchors.verticalCenter: parent.verticalCenter
    }
    PlainText {
        x: 16 + 16 + 10
        anchors.verticalCenter: parent.verticalCenter
        text: qsTrId("voice.transcribing")
        color: theme.secondary
        font.pixelSize: 15
    }
    IconButton {
        objectName: "cancelVoice"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        symbol: "xmark"
        label: qsTrId("voice.cancel")
        onClicked: barModel.cancelVoice()
    }
}
