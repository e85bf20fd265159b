pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts

// A row of a section: its label at the leading edge and its control at the trailing edge. Rows
// after the first draw a line above them.
Item {
    id: row
    property string label
    default property alias content: slot.data
    width: parent ? parent.width : 480
    implicitHeight: Math.max(40, layout.implicitHeight + 14)

    Rectangle {
        visible: row.y > 0
        x: 12
        width: row.width - 13
        height: 1
        color: Theme.separator
    }
    RowLayout {
        id: layout
        x: 12
        width: row.width - 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        PlainLabel {
            objectName: row.objectName + "Label"
            visible: row.label !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: row.label
        }
        Row {
            id: slot
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            Layout.maximumWidth: row.width * 0.62
            spacing: 8
        }
    }
}
