pragma ComponentBehavior: Bound
import QtQuick

// A part of the bar that comes and goes. While `shown` it is on screen. When `shown` changes as
// part of a change the bar animates (`motion.animatesNow()`), it fades in or out with the bar's
// spring, moving in from an edge by its own height when `slide` is -1 (the top edge) or 1 (the
// bottom edge); otherwise it comes and goes at once. It keeps its place and its content (see
// `present`) until it has faded out, and takes no clicks or keys while it leaves.
Item {
    id: presence
    property bool shown: false
    property var motion: null
    property int slide: 0
    property real progress: 0
    // On screen: shown, entering or leaving. Load the content while this holds.
    readonly property bool present: shown || progress > 0
    default property alias content: holder.data

    width: parent ? parent.width : 680
    implicitHeight: present && holder.children.length > 0 ? holder.children[0].height : 0
    height: implicitHeight
    visible: present
    enabled: shown
    opacity: progress

    Component.onCompleted: progress = shown ? 1 : 0
    onShownChanged: {
        spring.stop()
        const target = shown ? 1 : 0
        if (motion && motion.animatesNow()) {
            spring.from = progress
            spring.to = target
            spring.start()
        } else {
            progress = target
        }
    }

    Item {
        id: holder
        width: parent.width
        height: parent.height
        transform: Translate { y: presence.slide * (1 - presence.progress) * presence.height }
    }
    Spring {
        id: spring
        target: presence
        property: "progress"
    }
}
