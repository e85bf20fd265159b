import QtQuick
import PenWise

// A Loader of Qt 6.4 cannot create a component bound to its file (pragma ComponentBehavior:
// Bound), so the components the Loaders below create reach this file's root through its id in a
// way the linter cannot check: those lines are marked for it; what they pass is typed where it lands.

// Sign-in by e-mail and a one-time code.
Item {
    id: row
    objectName: "signInRow"
    required property QuickBarModel barModel
    required property QuickBarPresentation barInfo
    required property QuickBarTheme theme
    required property bool reduceMotion
    width: parent ? parent.width : 680
    implicitHeight: column.implicitHeight + 28
    height: implicitHeight

    function focusField() {
        if (codeLoader.item) (codeLoader.item as TextBox).focusField()
        else if (emailLoader.item) (emailLoader.item as TextBox).focusField()
    }
    Component.onCompleted: focusField()
    Connections {
        target: row.barModel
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
            BrandIcon { theme: row.theme; anchors.verticalCenter: parent.verticalCenter }
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: fieldLine.width - 22 - fieldLine.spacing - (row.barModel.signIn.authWorking ? 16 + fieldLine.spacing : 0)
                height: 26
                Loader {
                    id: emailLoader
                    anchors.fill: parent
                    active: !row.barModel.signIn.awaitingCode
                    sourceComponent: TextBox {
                        objectName: "emailField"
                        theme: row.theme  // qmllint disable unqualified
                        fontSize: 17
                        text: row.barModel.signIn.emailInput  // qmllint disable unqualified
                        placeholder: qsTrId("signin.email.placeholder")
                        field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        onEdited: (text) => row.barModel.signIn.emailInput = text
                        onSubmitted: row.barModel.signIn.submitEmail()  // qmllint disable unqualified
                    }
                    onLoaded: (item as TextBox).focusField()
                }
                Loader {
                    id: codeLoader
                    anchors.fill: parent
                    active: row.barModel.signIn.awaitingCode
                    sourceComponent: TextBox {
                        objectName: "codeField"
                        theme: row.theme  // qmllint disable unqualified
                        fontSize: 17
                        text: row.barModel.signIn.codeInput  // qmllint disable unqualified
                        placeholder: qsTrId("signin.code.placeholder").arg(row.barModel.signIn.maskedEmail)  // qmllint disable unqualified
                        field.inputMethodHints: Qt.ImhDigitsOnly
                        onEdited: (text) => row.barModel.signIn.codeInput = text
                        onSubmitted: row.barModel.signIn.submitCode()  // qmllint disable unqualified
                    }
                    onLoaded: (item as TextBox).focusField()
                }
            }
            Spinner {
                objectName: "signInSpinner"
                theme: row.theme
                reduceMotion: row.reduceMotion
                anchors.verticalCenter: parent.verticalCenter
                visible: row.barModel.signIn.authWorking
            }
        }
        Item {
            x: 34
            width: column.width - 34
            height: Math.max(message.implicitHeight, links.height)

            PlainText {
                id: message
                objectName: "signInMessage"
                theme: row.theme
                anchors.left: parent.left
                anchors.right: links.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                text: row.barModel.signIn.message
                color: row.barModel.signIn.messageIsError ? theme.orange : theme.secondary
                font.pixelSize: 12
            }
            Row {
                id: links
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                visible: row.barModel.signIn.awaitingCode
                width: visible ? implicitWidth : 0
                TextButton {
                    objectName: "resendButton"
                    theme: row.theme
                    reduceMotion: row.reduceMotion
                    style: "link"
                    text: row.barModel.signIn.resendLabel
                    enabled: row.barModel.signIn.resendEnabled
                    onClicked: row.barModel.signIn.resendCode()
                }
                TextButton {
                    objectName: "anotherEmailButton"
                    theme: row.theme
                    reduceMotion: row.reduceMotion
                    style: "link"
                    text: qsTrId("signin.another_email")
                    onClicked: row.barModel.signIn.useAnotherEmail()
                }
            }
        }
    }
}
