pragma ComponentBehavior: Bound
import QtQuick

// The one-line balance; takes no space when there is none.
PlainText {
    property string caption
    objectName: "balanceCaption"
    visible: caption !== ""
    text: caption
    color: theme.secondary
    font.pixelSize: 12
    elide: Text.ElideRight
}
