pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// A round borderless button with one symbol.
Item {
    id: button
    required property QuickBarTheme theme
    property string symbol
    property string label
    property real symbolSize: 15
    property color tint: theme.secondary
    signal clicked

    width: 30
    height: 30
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (button.enabled) button.clicked()

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(button.theme.primary.r, button.theme.primary.g, button.theme.primary.b, area.containsMouse ? 0.08 : 0)
    }
    Icon {
        theme: button.theme
        anchors.centerIn: parent
        symbol: button.symbol
        size: button.symbolSize
        tint: button.tint
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
    HelpTip {
        theme: button.theme
        shown: area.containsMouse && button.label !== ""
        text: button.label
    }
}
