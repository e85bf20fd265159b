import QtQuick

// The bar's one problem: symbol, message and what to do about it.
Item {
    id: card
    objectName: "issueCard"
    width: parent ? parent.width : 680
    implicitHeight: Math.max(message.implicitHeight, action.height, 20) + 28
    height: implicitHeight

    Icon {
        id: symbol
        objectName: "issueSymbol"
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        symbol: barInfo.issueSymbol
        tint: barInfo.issueAccent ? theme.accent : theme.orange
        size: 17
    }
    PlainText {
        id: message
        objectName: "issueMessage"
        anchors.left: symbol.right
        anchors.leftMargin: 12
        anchors.right: action.left
        anchors.rightMargin: 12 + 8
        anchors.verticalCenter: parent.verticalCenter
        wrapMode: Text.Wrap
        text: barInfo.issueMessage
        font.pixelSize: 14
    }
    TextButton {
        id: action
        objectName: "issueAction"
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        text: barInfo.issueActionTitle
        style: barInfo.issueActionProminent ? "prominent" : "default"
        onClicked: barInfo.performIssueAction()
    }
}
