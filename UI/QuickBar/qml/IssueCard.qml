pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// The bar's one problem: symbol, message and what to do about it.
Item {
    id: card
    objectName: "issueCard"
    required property QuickBarPresentation barInfo
    required property QuickBarTheme theme
    required property bool reduceMotion
    width: parent ? parent.width : 680
    implicitHeight: Math.max(messageText.implicitHeight, action.height, 20) + 28
    height: implicitHeight

    // While the card leaves (it is disabled then) it keeps showing the issue it came with.
    property string symbolName
    property bool accent
    property string message
    property string actionTitle
    property bool prominent
    Binding on symbolName { when: card.enabled; value: card.barInfo.issueSymbol; restoreMode: Binding.RestoreNone }
    Binding on accent { when: card.enabled; value: card.barInfo.issueAccent; restoreMode: Binding.RestoreNone }
    Binding on message { when: card.enabled; value: card.barInfo.issueMessage; restoreMode: Binding.RestoreNone }
    Binding on actionTitle { when: card.enabled; value: card.barInfo.issueActionTitle; restoreMode: Binding.RestoreNone }
    Binding on prominent { when: card.enabled; value: card.barInfo.issueActionProminent; restoreMode: Binding.RestoreNone }

    Icon {
        id: symbol
        objectName: "issueSymbol"
        theme: card.theme
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        symbol: card.symbolName
        tint: card.accent ? theme.accent : theme.orange
        size: 17
    }
    PlainText {
        id: messageText
        objectName: "issueMessage"
        theme: card.theme
        anchors.left: symbol.right
        anchors.leftMargin: 12
        anchors.right: action.left
        // The row's spacing on both sides of a spacer at least 8 wide.
        anchors.rightMargin: 12 + 8 + 12
        anchors.verticalCenter: parent.verticalCenter
        wrapMode: Text.Wrap
        text: card.message
        font.pixelSize: 14
    }
    TextButton {
        id: action
        objectName: "issueAction"
        theme: card.theme
        reduceMotion: card.reduceMotion
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        text: card.actionTitle
        style: card.prominent ? "prominent" : "default"
        onClicked: card.barInfo.performIssueAction()
    }
}
