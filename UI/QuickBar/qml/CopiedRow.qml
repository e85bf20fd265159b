pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// The quoted first line of the copied message and one chip per recipient.
Item {
    id: row
    objectName: "copiedRow"
    required property QuickBarModel barModel
    required property QuickBarPresentation barInfo
    required property QuickBarTheme theme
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
            Accessible.name: qsTrId("copied.accessibility").arg(row.barInfo.copiedPreview)

            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: Qt.rgba(row.theme.primary.r, row.theme.primary.g, row.theme.primary.b, 0.06)
            }
            Icon {
                id: turn
                theme: row.theme
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                symbol: "arrowshape.turn.up.left"
                size: 11
            }
            PlainText {
                id: quote
                objectName: "copiedQuote"
                theme: row.theme
                Accessible.ignored: true  // the capsule reads it
                anchors.left: turn.right
                anchors.leftMargin: 6
                anchors.right: dismiss.left
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                text: row.barInfo.copiedPreview
                color: theme.secondary
                font.pixelSize: 13
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            IconButton {
                id: dismiss
                objectName: "dismissCopied"
                theme: row.theme
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                symbol: "xmark.circle.fill"
                symbolSize: 13
                label: qsTrId("copied.dismiss")
                onClicked: row.barModel.dismissCopied()
            }
        }
        PlainText {
            objectName: "copiedTooLong"
            theme: row.theme
            visible: row.barModel.sourceLength > row.barModel.sourceLimit
            width: column.width
            wrapMode: Text.Wrap
            text: qsTrId("copied.too_long", row.barModel.sourceLimit).arg(row.barModel.sourceLength)
            color: theme.orange
            font.pixelSize: 12
        }
        Flow {
            objectName: "recipientChips"
            visible: !(row.barModel.sourceLength > row.barModel.sourceLimit)
            width: column.width
            spacing: 6
            Repeater {
                model: row.recipients
                RecipientChip {
                    theme: row.theme
                    required property var modelData
                    recipient: modelData.raw
                    symbol: modelData.symbol
                    title: row.titles[modelData.key]
                    help: row.titles[modelData.key + ".help"]
                    isLast: row.barModel.recipient === modelData.raw
                    enabled: row.barModel.canSubmit
                    onClicked: row.barModel.replyTo(modelData.raw)
                }
            }
        }
    }
}
