import QtQuick

// Sign-in by e-mail and a one-time code.
Item {
    id: row
    objectName: "signInRow"
    width: parent ? parent.width : 680
    implicitHeight: column.implicitHeight + 28
    height: implicitHeight

    function focusField() {
        if (codeLoader.item) codeLoader.item.focusField()
        else if (emailLoader.item) emailLoader.item.focusField()
    }
    Component.onCompleted: focusField()
    Connections {
        target: barModel
        function onFocusRequestChanged() { row.focusField() }
    }

    Column {
        id: column
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 8

        Row {
            id: fieldLine
            width: column.width
            spacing: 10
            BrandIcon { anchors.verticalCenter: parent.verticalCenter }
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: fieldLine.width - 22 - fieldLine.spacing - (barInfo.authWorking ? 16 + fieldLine.spacing : 0)
                height: 26
                Loader {
                    id: emailLoader
                    anchors.fill: parent
                    active: !barInfo.awaitingCode
                    sourceComponent: TextBox {
                        objectName: "emailField"
                        fontSize: 17
                        text: barModel.emailInput
                        placeholder: qsTrId("signin.email.placeholder")
                        field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        onEdited: (text) => barModel.emailInput = text
                        onSubmitted: barModel.submitEmail()
                    }
                    onLoaded: item.focusField()
                }
                Loader {
                    id: codeLoader
                    anchors.fill: parent
                    active: barInfo.awaitingCode
                    sourceComponent: TextBox {
                        objectName: "codeField"
                        fontSize: 17
                        text: barModel.codeInput
                        placeholder: qsTrId("signin.code.placeholder").arg(barInfo.maskedEmail)
                        field.inputMethodHints: Qt.ImhDigitsOnly
                        onEdited: (text) => barModel.codeInput = text
                        onSubmitted: barModel.submitCode()
                    }
                    onLoaded: item.focusField()
                }
            }
            Spinner {
                objectName: "signInSpinner"
                anchors.verticalCenter: parent.verticalCenter
                visible: barInfo.authWorking
            }
        }
        Item {
            x: 34
            width: column.width - 34
            height: Math.max(message.implicitHeight, links.height)

            PlainText {
                id: message
                objectName: "signInMessage"
                anchors.left: parent.left
                anchors.right: links.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                text: barInfo.signInMessage
                color: barInfo.signInMessageIsError ? theme.orange : theme.secondary
                font.pixelSize: 12
            }
            Row {
                id: links
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                visible: barInfo.awaitingCode
                width: visible ? implicitWidth : 0
                TextButton {
                    objectName: "resendButton"
                    style: "link"
                    text: barInfo.resendLabel
                    enabled: barInfo.resendEnabled
                    onClicked: barModel.resendCode()
                }
                TextButton {
                    objectName: "anotherEmailButton"
                    style: "link"
                    text: qsTrId("signin.another_email")
                    onClicked: barModel.useAnotherEmail()
                }
            }
        }
    }
}
