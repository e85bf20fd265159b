pragma ComponentBehavior: Bound
import QtQuick

// The window's toolbar of tabs: a symbol over each title, the selected one in the accent colour.
Rectangle {
    id: strip
    property var tabs: []   // {title, symbol}
    property int currentIndex: 0
    signal chosen(int index)
    implicitHeight: 62
    color: Theme.window
    Accessible.role: Accessible.PageTabList

    Row {
        anchors.centerIn: parent
        spacing: 4
        Repeater {
            model: strip.tabs
            Item {
                id: tab
                required property var modelData
                required property int index
                readonly property bool selected: index === strip.currentIndex
                objectName: "tab" + index
                width: Math.max(72, caption.implicitWidth + 20)
                height: 52
                activeFocusOnTab: true
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Accessible.checked: selected
                Accessible.onPressAction: if (tab.enabled) strip.chosen(index)
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Space || event.key === Qt.Key_Return) {
                        event.accepted = true;
                        strip.chosen(index);
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 7
                    color: tab.selected ? Theme.hover : (area.containsMouse ? Qt.rgba(Theme.hover.r, Theme.hover.g, Theme.hover.b, 0.03) : "transparent")
                    border.width: tab.activeFocus ? 1 : 0
                    border.color: Theme.accent
                }
                Icon {
                    y: 7
                    anchors.horizontalCenter: parent.horizontalCenter
                    symbol: tab.modelData.symbol
                    size: 21
                    tint: tab.selected ? Theme.accent : Theme.secondary
                }
                PlainLabel {
                    id: caption
                    objectName: "tabTitle" + tab.index
                    Accessible.ignored: true  // the tab reads it
                    y: 32
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: tab.modelData.title
                    font.pixelSize: 11
                    color: tab.selected ? Theme.accent : Theme.primary
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: strip.chosen(tab.index)
                }
            }
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.separator
    }
}
