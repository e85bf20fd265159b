pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// The message to answer, typed in by hand (the manual reply mode), and the line that says when
// it is too long.
Item {
    id: row
    objectName: "manualSource"
    required property QuickBarModel barModel
    required property QuickBarTheme theme
    width: parent ? parent.width : 680
    implicitHeight: sourceColumn.implicitHeight + 8
    height: implicitHeight
    Column {
        id: sourceColumn
        x: 14
        y: 8
        width: parent.width - 28
        spacing: 6
        TextBox {
            objectName: "manualSourceField"
            theme: row.theme
            width: sourceColumn.width
            rounded: true
            minimumLines: 2
            maximumLines: 3
            text: row.barModel.manualReplySource
            placeholder: qsTrId("bar.reply.source")
            onEdited: (text) => row.barModel.manualReplySource = text
        }
        PlainText {
            objectName: "sourceTooLong"
            theme: row.theme
            visible: row.barModel.sourceTooLong
            width: sourceColumn.width
            wrapMode: Text.Wrap
            text: qsTrId("copied.too_long", row.barModel.sourceLimit).arg(row.barModel.sourceLength)
            color: theme.orange
            font.pixelSize: 12
        }
    }
}
