pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import PenWise

// What HelpTip shows: the style's tooltip over its control, drawn in the bar's colours rather
// than the style's own palette, which does not follow the bar's appearance.
ToolTip {
    id: tip
    required property QuickBarTheme theme
    required property bool shown
    delay: 600
    visible: shown
    palette.toolTipBase: theme.control
    palette.toolTipText: theme.primary
    palette.dark: Qt.rgba(theme.edge.r, theme.edge.g, theme.edge.b, 0.16)
}
