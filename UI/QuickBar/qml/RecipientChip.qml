pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// One recipient to answer for; accent-coloured when it is the one used last.
Item {
    id: chip
    required property QuickBarTheme theme
    property string recipient
    property string symbol
    property string title
    property string help
    property bool isLast: false
    signal clicked

    objectName: "chip_" + recipient
    implicitWidth: row.implicitWidth + 22
    implicitHeight: row.implicitHeight + 10
    width: implicitWidth
    height: implicitHeight
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: if (chip.enabled) chip.clicked()

    readonly property color foreground: isLast ? theme.accent : theme.primary
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: chip.isLast ? Qt.rgba(chip.theme.accent.r, chip.theme.accent.g, chip.theme.accent.b, 0.12)
                           : Qt.rgba(chip.theme.primary.r, chip.theme.primary.g, chip.theme.primary.b, area.containsMouse ? 0.1 : 0.05)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        Icon {
            theme: chip.theme
            anchors.verticalCenter: parent.verticalCenter
            symbol: chip.symbol
            tint: chip.foreground
            size: 11
        }
        PlainText {
            theme: chip.theme
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true  // the chip reads it
            text: chip.title
            color: chip.foreground
            font.pixelSize: 13
            font.weight: Font.Medium
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: chip.clicked()
    }
    HelpTip {
        theme: chip.theme
        shown: area.containsMouse
        text: chip.help
    }
}
