pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import PenWise

// The reply, the balance, regenerate and copy.
Item {
    id: card
    objectName: "resultCard"
    required property QuickBarModel barModel
    required property QuickBarPresentation barInfo
    required property QuickBarTheme theme
    required property bool reduceMotion
    required property QuickBarView barView
    width: parent ? parent.width : 680
    implicitHeight: column.implicitHeight + 32
    height: implicitHeight

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12

        ScrollView {
            id: scroll
            objectName: "resultScroll"
            width: column.width
            height: Math.min(resultText.implicitHeight, 260)
            contentWidth: availableWidth
            ScrollBar.vertical.policy: resultText.implicitHeight > 260 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

            TextEdit {
                id: resultText
                objectName: "resultText"
                width: scroll.availableWidth - (resultText.implicitHeight > 260 ? 10 : 0)
                readOnly: true
                selectByMouse: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: card.barModel.result
                color: card.theme.primary
                font.pixelSize: 15
                selectionColor: Qt.rgba(card.theme.accent.r, card.theme.accent.g, card.theme.accent.b, 0.3)
                selectedTextColor: card.theme.primary
                // Three points between lines; a new text comes without them.
                Component.onCompleted: card.barView.setLineSpacing(textDocument, 3)
                onTextChanged: card.barView.setLineSpacing(textDocument, 3)
            }
        }
        Item {
            width: column.width
            height: buttons.height

            BalanceCaption {
                theme: card.theme
                anchors.left: parent.left
                anchors.right: buttons.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                caption: card.barInfo.balanceCaption
            }
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 8
                TextButton {
                    objectName: "regenerateButton"
                    theme: card.theme
                    reduceMotion: card.reduceMotion
                    text: qsTrId("result.regenerate")
                    symbol: "arrow.clockwise"
                    large: true
                    enabled: card.barInfo.phase !== "generating"
                    onClicked: card.barModel.regenerate()
                }
                TextButton {
                    objectName: "copyButton"
                    theme: card.theme
                    reduceMotion: card.reduceMotion
                    text: card.barModel.justCopied ? qsTrId("result.copied") : qsTrId("result.copy")
                    symbol: card.barModel.justCopied ? "checkmark" : "doc.on.doc"
                    style: "prominent"
                    large: true
                    minimumWidth: 110
                    help: qsTrId("result.copy.help")
                    onClicked: if (card.barInfo.phase === "result") card.barModel.copyResult()
                }
            }
        }
    }
}
