import QtQuick

// The Account tab: who is signed in, the plan and what is left, and the account's actions; or,
// signed out, the way to sign in (in the quick panel).
FormPane {
    FormSection {
        objectName: "accountRows"
        visible: info.signedIn
        FormValueRow {
            objectName: "emailRow"
            label: qsTrId("settings.account.email")
            value: info.email
        }
        FormValueRow {
            objectName: "planRow"
            visible: info.hasBalance
            label: qsTrId("settings.account.plan")
            value: info.planName
        }
        FormValueRow {
            objectName: "balanceRow"
            visible: info.hasBalance
            label: qsTrId("settings.account.balance")
            value: info.balanceCaption
        }
    }
    FormSection {
        objectName: "accountActions"
        visible: info.signedIn
        FormButton {
            objectName: "refreshButton"
            text: qsTrId("settings.account.refresh")
            onClicked: info.refreshAccount()
        }
        FormButton {
            objectName: "plansButton"
            text: qsTrId("settings.account.plans")
            onClicked: info.openPlans()
        }
        FormButton {
            objectName: "signOutButton"
            text: qsTrId("settings.account.sign_out")
            destructive: true
            onClicked: info.signOut()
        }
        FormButton {
            objectName: "deleteAccountButton"
            text: qsTrId("settings.account.delete")
            onClicked: info.deleteAccount()
        }
    }
    FormSection {
        objectName: "signedOutSection"
        visible: !info.signedIn
        Item {
            width: parent.width
            height: signedOutText.implicitHeight + 22
            PlainLabel {
                id: signedOutText
                objectName: "signedOutText"
                x: 12
                width: parent.width - 24
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                text: qsTrId("settings.account.signed_out")
                color: Theme.secondary
            }
        }
        FormButton {
            objectName: "signInButton"
            text: qsTrId("menu.sign_in")
            onClicked: info.signIn()
        }
    }
}
