import QtQuick

// Text shown exactly as given: never read as markup, so nothing in it is loaded or linked.
Text {
    textFormat: Text.PlainText
    color: theme.primary
    font.pixelSize: 13
}
