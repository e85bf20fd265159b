import QtQuick

// Text shown exactly as given: never read as markup.
Text {
    textFormat: Text.PlainText
    color: Theme.primary
    font.pixelSize: Theme.bodySize
}
