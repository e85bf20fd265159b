import QtQuick
import QtQuick.Controls.Basic

// The quoted first line of the copied message and one chip per recipient.
Item {
    id: row
    objectName: "copiedRow"
    width: parent ? parent.width : 680
    implicitHeight: column.implicitHeight + 12
    height: implicitHeight

    readonly property var recipients: [
        { raw: "friend", symbol: "person", key: "recipient.friend" },
        { raw: "client", symbol: "briefcase", key: "recipient.client" },
        { raw: "work", symbol: "person.2", key: "recipient.colleague" },
        { raw: "business", symbol: "building.2", key: "recipient.partner" }
    ]
    // Titles are looked up here so that the string table sees every key.
    readonly property var titles: ({
        "recipient.friend": qsTrId("recipient.friend"),
        "recipient.client": qsTrId("recipient.client"),
        "recipient.colleague": qsTrId("recipient.colleague"),
        "recipient.partner": qsTrId("recipient.partner"),
        "recipient.friend.help": qsTrId("recipient.friend.help"),
        "recipient.client.help": qsTrId("recipient.client.help"),
        "recipient.colleague.help": qsTrId("recipient.colleague.help"),
        "recipient.partner.help": qsTrId("recipient.partner.help")
    })

    Column {
        id: column
        x: 14
        y: 12
        width: parent.width - 28
        spacing: 8

        Item {
            id: capsule
            objectName: "quoteCapsule"
            width: column.width
            height: quote.implicitHeight + 12
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTrId("copied.accessibility").arg(barInfo.copiedPreview)

            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: Qt.rgba(theme.primary.r, theme.primary.g, theme.primary.b, 0.06)
            }
            Icon {
                id: turn
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                symbol: "arrowshape.turn.up.left"
                size: 11
            }
            PlainText {
                id: quote
                objectName: "copiedQuote"
                Accessible.ignored: true  // the capsule reads it
                anchors.left: turn.right
                anchors.leftMargin: 6
                anchors.right: dismiss.left
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                text: barInfo.copiedPreview
                color: theme.secondary
                font.pixelSize: 13
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            IconButton {
                id: dismiss
                objectName: "dismissCopied"
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                symbol: "xmark.circle.fill"
                symbolSize: 13
                label: qsTrId("copied.dismiss")
                onClicked: barModel.dismissCopied()
            }
        }
        PlainText {
            objectName: "copiedTooLong"
            visible: barModel.sourceLength > barModel.sourceLimit
            width: column.width
            wrapMode: Text.Wrap
            text: qsTrId("copied.too_long", barModel.sourceLimit).arg(barModel.sourceLength)
            color: theme.orange
            font.pixelSize: 12
        }
        Flow {
            objectName: "recipientChips"
            visible: !(barModel.sourceLength > barModel.sourceLimit)
            width: column.width
            spacing: 6
            Repeater {
                model: row.recipients
                RecipientChip {
                    required property var modelData
                    recipient: modelData.raw
                    symbol: modelData.symbol
                    title: row.titles[modelData.key]
                    help: row.titles[modelData.key + ".help"]
                    isLast: barModel.recipient === modelData.raw
                    enabled: barModel.canSubmit
                    onClicked: barModel.replyTo(modelData.raw)
                }
            }
        }
    }
}
