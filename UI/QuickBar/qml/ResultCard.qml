import QtQuick
import QtQuick.Controls.Basic

// The reply, the balance, regenerate and copy.
Item {
    id: card
    objectName: "resultCard"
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
                text: barModel.result
                color: theme.primary
                font.pixelSize: 15
                selectionColor: Qt.rgba(theme.accent.r, theme.accent.g, theme.accent.b, 0.3)
                selectedTextColor: theme.primary
                // Three points between lines; a new text comes without them.
                Component.onCompleted: barView.setLineSpacing(textDocument, 3)
                onTextChanged: barView.setLineSpacing(textDocument, 3)
            }
        }
        Item {
            width: column.width
            height: buttons.height

            BalanceCaption {
                anchors.left: parent.left
                anchors.right: buttons.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                caption: barInfo.balanceCaption
            }
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 8
                TextButton {
                    objectName: "regenerateButton"
                    text: qsTrId("result.regenerate")
                    symbol: "arrow.clockwise"
                    large: true
                    enabled: barInfo.phase !== "generating"
                    onClicked: barModel.regenerate()
                }
                TextButton {
                    objectName: "copyButton"
                    text: barModel.justCopied ? qsTrId("result.copied") : qsTrId("result.copy")
                    symbol: barModel.justCopied ? "checkmark" : "doc.on.doc"
                    style: "prominent"
                    large: true
                    minimumWidth: 110
                    help: qsTrId("result.copy.help")
                    onClicked: if (barInfo.phase === "result") barModel.copyResult()
                }
            }
        }
    }
}
