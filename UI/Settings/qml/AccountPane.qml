pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// The Account tab: who is signed in, the plan and what is left, and the account's actions; or,
// signed out, the way to sign in (in the quick panel).
FormPane {
    id: pane
    required property SettingsPresentation info
    FormSection {
        objectName: "accountRows"
        visible: pane.info.signedIn
        FormValueRow {
            objectName: "emailRow"
            label: qsTrId("settings.account.email")
            value: pane.info.email
        }
        FormValueRow {
            objectName: "planRow"
            visible: pane.info.hasBalance
            label: qsTrId("settings.account.plan")
            value: pane.info.planName
        }
        FormValueRow {
            objectName: "balanceRow"
            visible: pane.info.hasBalance
            label: qsTrId("settings.account.balance")
            value: pane.info.balanceCaption
        }
    }
    FormSection {
        objectName: "accountActions"
        visible: pane.info.signedIn
        FormButton {
            objectName: "refreshButton"
            text: qsTrId("settings.account.refresh")
            onClicked: pane.info.refreshAccount()
        }
        FormButton {
            objectName: "plansButton"
            text: qsTrId("settings.account.plans")
            onClicked: pane.info.openPlans()
        }
        FormButton {
            objectName: "signOutButton"
            text: qsTrId("settings.account.sign_out")
            destructive: true
            onClicked: pane.info.signOut()
        }
        FormButton {
            objectName: "deleteAccountButton"
            text: qsTrId("settings.account.delete")
            onClicked: pane.info.deleteAccount()
        }
    }
    FormSection {
        objectName: "signedOutSection"
        visible: !pane.info.signedIn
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
            onClicked: pane.info.signIn()
        }
    }
}
