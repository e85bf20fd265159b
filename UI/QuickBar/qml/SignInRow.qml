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
                width: fieldLine.width - 22 - fieldLine.spacing - (barModel.signIn.authWorking ? 16 + fieldLine.spacing : 0)
                height: 26
                Loader {
                    id: emailLoader
                    anchors.fill: parent
                    active: !barModel.signIn.awaitingCode
                    sourceComponent: TextBox {
                        objectName: "emailField"
                        fontSize: 17
                        text: barModel.signIn.emailInput
                        placeholder: qsTrId("signin.email.placeholder")
                        field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        onEdited: (text) => barModel.signIn.emailInput = text
                        onSubmitted: barModel.signIn.submitEmail()
                    }
                    onLoaded: item.focusField()
                }
                Loader {
                    id: codeLoader
                    anchors.fill: parent
                    active: barModel.signIn.awaitingCode
                    sourceComponent: TextBox {
                        objectName: "codeField"
                        fontSize: 17
                        text: barModel.signIn.codeInput
                        placeholder: qsTrId("signin.code.placeholder").arg(barModel.signIn.maskedEmail)
                        field.inputMethodHints: Qt.ImhDigitsOnly
                        onEdited: (text) => barModel.signIn.codeInput = text
                        onSubmitted: barModel.signIn.submitCode()
                    }
                    onLoaded: item.focusField()
                }
            }
            Spinner {
                objectName: "signInSpinner"
                anchors.verticalCenter: parent.verticalCenter
                visible: barModel.signIn.authWorking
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
                text: barModel.signIn.message
                color: barModel.signIn.messageIsError ? theme.orange : theme.secondary
                font.pixelSize: 12
            }
            Row {
                id: links
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                visible: barModel.signIn.awaitingCode
                width: visible ? implicitWidth : 0
                TextButton {
                    objectName: "resendButton"
                    style: "link"
                    text: barModel.signIn.resendLabel
                    enabled: barModel.signIn.resendEnabled
                    onClicked: barModel.signIn.resendCode()
                }
                TextButton {
                    objectName: "anotherEmailButton"
                    style: "link"
                    text: qsTrId("signin.another_email")
                    onClicked: barModel.signIn.useAnotherEmail()
                }
            }
        }
    }
}
