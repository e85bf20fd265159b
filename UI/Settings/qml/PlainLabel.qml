pragma ComponentBehavior: Bound
import QtQuick

// Text shown exactly as given: never read as markup. Screen readers read it as it stands.
Text {
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    color: Theme.primary
    font.pixelSize: Theme.bodySize
}
