pragma ComponentBehavior: Bound
import QtQuick

// A pane of the settings window: sections one under the other, 520 wide. A click on the pane's
// background takes the keyboard focus from the control that has it.
Item {
    id: pane
    default property alias sections: column.data
    width: 520
    implicitHeight: column.implicitHeight + 40

    Item {
        id: focusSink
    }
    MouseArea {
        anchors.fill: parent
        onPressed: mouse => {
            focusSink.forceActiveFocus(Qt.MouseFocusReason);
            mouse.accepted = false;
        }
    }
    Column {
        id: column
        x: 20
        y: 20
        width: pane.width - 40
        spacing: 18
    }
}
