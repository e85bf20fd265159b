pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// Asks the signed-in user to accept the service's terms.
Item {
    id: card
    objectName: "consentCard"
    required property QuickBarModel barModel
    required property QuickBarPresentation barInfo
    required property QuickBarTheme theme
    required property bool reduceMotion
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
            theme: card.theme
            text: qsTrId("consent.title")
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        PlainText {
            objectName: "consentBody"
            theme: card.theme
            width: column.width
            wrapMode: Text.Wrap
            text: card.barInfo.consentBody
            color: theme.secondary
            font.pixelSize: 13
        }
        PlainText {
            objectName: "consentError"
            theme: card.theme
            visible: card.barInfo.consentError !== ""
            width: column.width
            wrapMode: Text.Wrap
            text: card.barInfo.consentError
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
                    theme: card.theme
                    reduceMotion: card.reduceMotion
                    visible: card.barInfo.privacyURL !== ""
                    style: "link"
                    text: qsTrId("consent.privacy")
                    onClicked: Qt.openUrlExternally(card.barInfo.privacyURL)
                }
                TextButton {
                    objectName: "termsLink"
                    theme: card.theme
                    reduceMotion: card.reduceMotion
                    visible: card.barInfo.termsURL !== ""
                    style: "link"
                    text: qsTrId("consent.terms")
                    onClicked: Qt.openUrlExternally(card.barInfo.termsURL)
                }
            }
            TextButton {
                id: accept
                objectName: "acceptConsent"
                theme: card.theme
                reduceMotion: card.reduceMotion
                anchors.right: parent.right
                style: "prominent"
                large: true
                text: qsTrId("consent.accept")
                busy: card.barInfo.consentSaving
                enabled: !card.barInfo.consentSaving
                onClicked: card.barModel.acceptConsent()
            }
        }
    }
}
