pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion

// A row with a pop-up menu of choices: `choices` is a list of {text, value}; `value` is the one
// shown; choosing emits `chosen` with the new value. The open list draws its own colours from
// the theme: a popup keeps the palette its window had when the popup was made, so a list in
// the style's colours would stay light after the application turned dark.
FormRow {
    id: picker
    property var choices: []
    property string value
    signal chosen(string value)

    ComboBox {
        id: combo
        objectName: picker.objectName + "Menu"
        model: picker.choices
        textRole: "text"
        valueRole: "value"
        // Read again once the choices are in (the first reading comes before them).
        currentIndex: count > 0 ? indexOfValue(picker.value) : -1
        implicitContentWidthPolicy: ComboBox.WidestText
        // Short menus line up with longer ones.
        implicitWidth: Math.max(150, implicitBackgroundWidth + leftInset + rightInset,
                                implicitContentWidth + leftPadding + rightPadding)
        font.pixelSize: Theme.bodySize
        Accessible.name: picker.label
        onActivated: index => {
            const chosenValue = picker.choices[index].value;
            currentIndex = Qt.binding(() => count > 0 ? indexOfValue(picker.value) : -1);
            if (chosenValue !== picker.value)
                picker.chosen(chosenValue);
        }
        delegate: ItemDelegate {
            id: option
            required property var modelData
            required property int index
            objectName: picker.objectName + "Option" + index
            width: combo.width - 2
            text: modelData.text
            font.pixelSize: Theme.bodySize
            highlighted: combo.highlightedIndex === index
            contentItem: PlainLabel {
                text: option.modelData.text
                color: option.highlighted ? Theme.palette.highlightedText : Theme.primary
                font.weight: combo.currentIndex === option.index ? Font.DemiBold : Font.Normal
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                color: option.highlighted ? Theme.palette.highlight : "transparent"
            }
        }
        popup: Popup {
            y: 0
            width: combo.width
            implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
            topMargin: 6
            bottomMargin: 6
            padding: 1
            contentItem: ListView {
                clip: true
                implicitHeight: contentHeight
                model: combo.delegateModel
                currentIndex: combo.highlightedIndex
                highlightMoveDuration: 0
            }
            background: Rectangle {
                objectName: picker.objectName + "List"
                color: Theme.group
                border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.25)
            }
        }
    }
}
