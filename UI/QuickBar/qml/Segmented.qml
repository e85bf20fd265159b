pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// A row of joined segments, one of them selected.
Item {
    id: picker
    required property QuickBarTheme theme
    property var titles: []
    property int selectedIndex: 0
    property real fontSize: 12
    // Told only when another segment is chosen: the selected one again changes nothing.
    signal chosen(int index)
    function choose(index) {
        if (index !== selectedIndex) chosen(index)
    }

    implicitHeight: 24
    height: implicitHeight
    opacity: enabled ? 1 : 0.5
    Accessible.role: Accessible.PageTabList

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Qt.rgba(picker.theme.primary.r, picker.theme.primary.g, picker.theme.primary.b, 0.07)
    }
    Row {
        anchors.fill: parent
        anchors.margins: 2
        Repeater {
            model: picker.titles.length
            Item {
                id: segment
                required property int index
                objectName: picker.objectName + "_" + index
                width: (picker.width - 4) / Math.max(1, picker.titles.length)
                height: parent.height
                Accessible.role: Accessible.PageTab
                Accessible.name: picker.titles[index]
                Accessible.checked: index === picker.selectedIndex
                Accessible.onPressAction: if (picker.enabled) picker.choose(segment.index)
                Rectangle {
                    anchors.fill: parent
                    radius: 5
                    visible: segment.index === picker.selectedIndex
                    color: picker.theme.control
                    border.width: 1
                    border.color: Qt.rgba(picker.theme.edge.r, picker.theme.edge.g, picker.theme.edge.b, 0.1)
                }
                PlainText {
                    theme: picker.theme
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    anchors.rightMargin: 4
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    text: picker.titles[segment.index]
                    Accessible.ignored: true  // the tab reads it
                    font.pixelSize: picker.fontSize
                    font.weight: segment.index === picker.selectedIndex ? Font.Medium : Font.Normal
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: picker.choose(segment.index)
                }
            }
        }
    }
}
