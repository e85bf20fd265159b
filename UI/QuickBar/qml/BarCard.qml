import QtQuick

// The rounded card every part of the bar sits in. It adds no inset of its own.
Item {
    id: card
    default property alias content: holder.data
    property real radius: 16

    width: 680
    implicitHeight: holder.implicitHeight
    height: implicitHeight

    // A soft shadow below the card, drawn as stacked rounded layers (no shader effects).
    Repeater {
        model: 7
        Rectangle {
            readonly property real spread: (index + 1) * 2
            x: -spread
            y: 6 - spread
            width: card.width + 2 * spread
            height: card.height + 2 * spread
            radius: card.radius + spread
            color: Qt.rgba(theme.shadow.r, theme.shadow.g, theme.shadow.b, theme.shadowOpacity / 7 * (1 - index / 8))
        }
    }
    Rectangle {
        objectName: "cardBackground"
        anchors.fill: parent
        radius: card.radius
        color: theme.card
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
        border.color: Qt.rgba(theme.primary.r, theme.primary.g, theme.primary.b, 0.08)
    }
}
