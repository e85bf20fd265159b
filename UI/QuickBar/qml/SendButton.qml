pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// The accent square with an arrow, or a spinner while a request runs.
Item {
    id: button
    required property QuickBarTheme theme
    required property bool reduceMotion
    property bool isWorking: false
    property bool isEnabled: true
    signal clicked

    objectName: "sendButton"
    width: 32
    height: 32
    Accessible.role: Accessible.Button
    Accessible.name: qsTrId("bar.send")
    Accessible.onPressAction: if (button.enabled && button.isEnabled) button.clicked()

    Rectangle {
        objectName: "sendBackground"
        anchors.fill: parent
        radius: 8
        color: button.theme.accent
        opacity: button.isWorking || button.isEnabled ? 1.0 : 0.35
    }
    Spinner {
        theme: button.theme
        reduceMotion: button.reduceMotion
        anchors.centerIn: parent
        visible: button.isWorking
        tint: theme.onAccent
        size: 15
    }
    Icon {
        theme: button.theme
        anchors.centerIn: parent
        visible: !button.isWorking
        symbol: "arrow.up"
        tint: theme.onAccent
        size: 14
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.isEnabled
        onClicked: button.clicked()
    }
    HelpTip {
        theme: button.theme
        shown: area.containsMouse
        text: qsTrId("bar.send.help")
    }
}
