pragma ComponentBehavior: Bound
import QtQuick

// The tooltip of the control it fills, shown while `shown` holds (after the usual delay). The
// tooltip itself is made when first shown and then kept: Qt Quick Controls load with the first
// tooltip, not with the bar.
Loader {
    id: tip
    property string text
    property bool shown: false

    anchors.fill: parent
    active: false
    onShownChanged: if (shown) active = true
    Component.onCompleted: setSource("HelpTipPopup.qml", {
        text: Qt.binding(() => tip.text), shown: Qt.binding(() => tip.shown)
    })
}
