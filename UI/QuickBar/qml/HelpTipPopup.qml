pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic

// What HelpTip shows: the style's tooltip over its control.
ToolTip {
    required property bool shown
    delay: 600
    visible: shown
}
