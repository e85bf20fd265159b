import QtQuick

// Asks the signed-in user to accept the service's terms.
Item {
    id: card
    objectName: "consentCard"
    width: parent ? parent.width : 680
    implicitHeight: column.implicitHeight + 32
    height: implicitHeight

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 10

        PlainText {
            text: qsTrId("consent.title")
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        PlainText {
            objectName: "consentBody"
            width: column.width
            wrapMode: Text.Wrap
            text: barInfo.consentBody
            color: theme.secondary
            font.pixelSize: 13
        }
        PlainText {
            objectName: "consentError"
            visible: barInfo.consentError !== ""
            width: column.width
            wrapMode: Text.Wrap
            text: barInfo.consentError
            color: theme.orange
            font.pixelSize: 12
        }
        Item {
            width: column.width
            height: accept.height
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 14
                TextButton {
                    objectName: "privacyLink"
                    visible: barInfo.privacyURL !== ""
                    style: "link"
                    text: qsTrId("consent.privacy")
                    onClicked: Qt.openUrlExternally(barInfo.privacyURL)
                }
                TextButton {
                    objectName: "termsLink"
                    visible: barInfo.termsURL !== ""
                    style: "link"
                    text: qsTrId("consent.terms")
                    onClicked: Qt.openUrlExternally(barInfo.termsURL)
                }
            }
            TextButton {
                id: accept
                objectName: "acceptConsent"
                anchors.right: parent.right
                style: "prominent"
                large: true
                text: qsTrId("consent.accept")
                busy: barInfo.consentSaving
                enabled: !barInfo.consentSaving
                onClicked: barModel.acceptConsent()
            }
        }
    }
}
