pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// Text shown exactly as given: never read as markup, so nothing in it is loaded or linked.
// Screen readers read it as it stands.
Text {
    required property QuickBarTheme theme
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    color: theme.primary
    font.pixelSize: 13
}
