pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// The rounded card every part of the bar sits in. It adds no inset of its own.
Item {
    id: card
    required property QuickBarTheme theme
    default property alias content: holder.data
    property real radius: 16

    width: 680
    implicitHeight: holder.implicitHeight
    height: implicitHeight

    // A soft shadow below the card, drawn as stacked rounded layers (no shader effects). An opaque
    // panel (no compositor) is cut to the cards' shape and has no room for it.
    readonly property bool opaquePanel: (Window.window as QuickPanel)?.translucent === false
    Repeater {
        model: 7
        Rectangle {
            required property int index
            visible: !card.opaquePanel
            readonly property real spread: (index + 1) * 2
            x: -spread
            y: 6 - spread
            width: card.width + 2 * spread
            height: card.height + 2 * spread
            radius: card.radius + spread
            color: Qt.rgba(card.theme.shadow.r, card.theme.shadow.g, card.theme.shadow.b, card.theme.shadowOpacity / 7 * (1 - index / 8))
        }
    }
    Rectangle {
        objectName: "cardBackground"
        anchors.fill: parent
        radius: card.radius
        color: card.theme.card
    }
    Column {
        id: holder
        width: parent.width
    }
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(card.theme.primary.r, card.theme.primary.g, card.theme.primary.b, 0.08)
    }
}
