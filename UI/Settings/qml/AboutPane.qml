pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// The About tab: the application's name and version, the service's legal pages and the
// diagnostics text for support.
FormPane {
    id: pane
    required property SettingsPresentation info
    // Once the diagnostics were copied the button says so for the rest of the run.
    property bool copied: false

    FormSection {
        Item {
            width: parent.width
            height: identity.implicitHeight + 28
            Row {
                id: identity
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 14
                Image {
                    objectName: "appIcon"
                    width: 56
                    height: 56
                    anchors.verticalCenter: parent.verticalCenter
                    sourceSize.width: 112
                    sourceSize.height: 112
                    source: "image://penwise-settings/application/" + String(Theme.primary).substring(1)
                    smooth: true
                    Accessible.ignored: true
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    PlainLabel {
                        text: "Pen Wise"
                        font.pixelSize: 20
                        font.weight: Font.DemiBold
                    }
                    PlainLabel {
                        objectName: "versionText"
                        text: pane.info.versionText
                        color: Theme.secondary
                    }
                }
            }
        }
    }
    FormSection {
        objectName: "aboutActions"
        FormButton {
            objectName: "privacyLink"
            visible: pane.info.privacyURL !== ""
            text: qsTrId("consent.privacy")
            onClicked: pane.info.openLegalLink(0)
        }
        FormButton {
            objectName: "termsLink"
            visible: pane.info.termsURL !== ""
            text: qsTrId("consent.terms")
            onClicked: pane.info.openLegalLink(1)
        }
        FormButton {
            objectName: "supportLink"
            visible: pane.info.supportURL !== ""
            text: qsTrId("settings.about.support")
            onClicked: pane.info.openLegalLink(2)
        }
        FormButton {
            objectName: "diagnosticsButton"
            text: pane.copied ? qsTrId("settings.about.copied") : qsTrId("settings.about.copy_diagnostics")
            onClicked: {
                pane.info.copyDiagnostics();
                pane.copied = true;
            }
        }
    }
}
