pragma ComponentBehavior: Bound
import QtQuick

// A row that acts: its text in the accent colour ("destructive": red), the whole row clickable,
// reachable with Tab and pressed with Space or Return.
Item {
    id: button
    property string text
    property bool destructive: false
    signal clicked
    width: parent ? parent.width : 480
    implicitHeight: Math.max(36, title.implicitHeight + 14)
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (button.enabled) button.clicked()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true;
            button.clicked();
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 1
        color: area.pressed ? Qt.darker(Theme.hover, 1.6) : Theme.hover
        visible: area.containsMouse || button.activeFocus
    }
    Rectangle {
        visible: button.y > 0
        x: 12
        width: button.width - 13
        height: 1
        color: Theme.separator
    }
    PlainLabel {
        id: title
        objectName: button.objectName + "Text"
        Accessible.ignored: true  // the button reads it
        x: 12
        width: button.width - 24
        anchors.verticalCenter: parent.verticalCenter
        wrapMode: Text.Wrap
        text: button.text
        color: button.destructive ? Theme.red : Theme.accent
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
