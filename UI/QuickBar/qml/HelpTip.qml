pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// The tooltip of the control it fills, shown while `shown` holds (after the usual delay), in the
// bar's colours. The tooltip itself is made when first shown and then kept: Qt Quick Controls
// load with the first tooltip, not with the bar.
Loader {
    id: tip
    required property QuickBarTheme theme
    property string text
    property bool shown: false

    anchors.fill: parent
    active: false
    onShownChanged: if (shown) active = true
    Component.onCompleted: setSource("HelpTipPopup.qml", {
        theme: Qt.binding(() => tip.theme), text: Qt.binding(() => tip.text), shown: Qt.binding(() => tip.shown)
    })
}
