pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// A push button: "default" (bordered), "prominent" (filled with the accent colour), "link"
// (text only) or "destructive" (bordered, red text); optionally with a symbol before its text.
Item {
    id: button
    required property QuickBarTheme theme
    required property bool reduceMotion
    property string text
    property string symbol
    property string style: "default"
    property bool large: false
    property bool small: false
    property string help
    property real minimumWidth: 0
    property bool busy: false
    signal clicked

    readonly property color foreground: style === "prominent" ? theme.onAccent
                                      : style === "link" ? theme.accent
                                      : style === "destructive" ? theme.red : theme.primary
    implicitWidth: Math.max(minimumWidth, row.implicitWidth + (style === "link" ? 0 : (small ? 16 : 24)))
    implicitHeight: style === "link" ? row.implicitHeight : (large ? 30 : small ? 22 : 26)
    width: implicitWidth
    height: implicitHeight
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    // A button that shows only a symbol is named by its tooltip.
    Accessible.name: text !== "" ? text : help
    Accessible.onPressAction: if (button.enabled) button.clicked()

    Rectangle {
        visible: button.style !== "link"
        anchors.fill: parent
        radius: 6
        color: button.style === "prominent" ? (area.pressed ? Qt.darker(button.theme.accent, 1.15) : button.theme.accent)
                                             : (area.pressed ? button.theme.controlPressed : button.theme.control)
        border.width: button.style === "prominent" ? 0 : 1
        border.color: Qt.rgba(button.theme.edge.r, button.theme.edge.g, button.theme.edge.b, 0.14)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        opacity: button.busy ? 0 : 1
        Icon {
            theme: button.theme
            visible: button.symbol !== ""
            anchors.verticalCenter: parent.verticalCenter
            symbol: button.symbol
            tint: button.foreground
            size: button.small ? 11 : 13
        }
        PlainText {
            theme: button.theme
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true  // the button reads it
            text: button.text
            color: button.foreground
            font.pixelSize: button.style === "link" ? 13 : (button.small ? 12 : 13)
            font.weight: button.style === "prominent" ? Font.DemiBold : Font.Normal
        }
    }
    Spinner {
        theme: button.theme
        reduceMotion: button.reduceMotion
        anchors.centerIn: parent
        visible: button.busy
        tint: button.foreground
        size: 14
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.style === "link" ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.clicked()
    }
    HelpTip {
        theme: button.theme
        shown: area.containsMouse && button.help !== ""
        text: button.help
    }
}
