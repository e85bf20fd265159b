pragma ComponentBehavior: Bound
import QtQuick
import PenWise.Settings
import PenWise

// The General tab: the global shortcut and starting at login, where the panel appears and how
// the application looks, and what happens with copied text and copied replies.
FormPane {
    id: pane
    required property AppSettings settings
    required property SettingsPresentation info
    FormSection {
        objectName: "shortcutSection"
        FormRow {
            objectName: "shortcutRow"
            label: qsTrId("settings.shortcut")
            ShortcutRecorder {
                id: recorder
                objectName: "shortcutRecorder"
                keyCode: pane.settings.shortcutKeyCode
                modifiers: pane.settings.shortcutModifiers
                implicitWidth: Math.max(150, recorderTitle.implicitWidth + 28)
                implicitHeight: 26
                width: implicitWidth
                height: implicitHeight
                Accessible.role: Accessible.Button
                Accessible.name: qsTrId("settings.shortcut")
                Accessible.description: title
                Accessible.onPressAction: if (recorder.enabled) recorder.toggleRecording()
                onRecordingChanged: pane.info.setShortcutSuspended(recording)
                onRecorded: (keyCode, modifiers) => pane.info.changeShortcut(keyCode, modifiers)

                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: recorder.recording ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14) : Theme.palette.button
                    border.width: recorder.recording || recorder.activeFocus ? 1.5 : 1
                    border.color: recorder.recording || recorder.activeFocus ? Theme.accent : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.22)
                }
                PlainLabel {
                    id: recorderTitle
                    objectName: "shortcutRecorderTitle"
                    Accessible.ignored: true  // the recorder describes itself with it
                    anchors.centerIn: parent
                    text: recorder.title
                    color: recorder.recording ? Theme.accent : Theme.palette.buttonText
                }
            }
        }
        Item {
            objectName: "shortcutNoteRow"
            visible: pane.info.shortcutNote !== ""
            width: parent.width
            height: note.implicitHeight + 12
            PlainLabel {
                id: note
                objectName: "shortcutNote"
                x: 12
                y: 2
                width: parent.width - 24
                wrapMode: Text.Wrap
                text: pane.info.shortcutNote
                color: Theme.orange
                font.pixelSize: Theme.captionSize
            }
        }
        FormToggle {
            objectName: "loginItemToggle"
            label: qsTrId("settings.login_item")
            checked: pane.info.loginItemOn
            onToggled: on => pane.info.setLoginItem(on)
        }
    }
    FormSection {
        FormPicker {
            objectName: "placementPicker"
            label: qsTrId("settings.placement")
            choices: [
                { text: qsTrId("settings.placement.top"), value: "top" },
                { text: qsTrId("settings.placement.bottom"), value: "bottom" },
                { text: qsTrId("settings.placement.remembered"), value: "remembered" }
            ]
            value: pane.settings.placement
            onChosen: value => pane.settings.placement = value
        }
        FormPicker {
            objectName: "appearancePicker"
            label: qsTrId("settings.appearance")
            choices: [
                { text: qsTrId("settings.appearance.system"), value: "system" },
                { text: qsTrId("settings.appearance.light"), value: "light" },
                { text: qsTrId("settings.appearance.dark"), value: "dark" }
            ]
            value: pane.settings.appearance
            onChosen: value => pane.info.chooseAppearance(value)
        }
    }
    FormSection {
        objectName: "copySection"
        footer: qsTrId("settings.paste_after_copy.footer")
        FormToggle {
            objectName: "offerCopiedToggle"
            label: qsTrId("settings.offer_copied")
            checked: pane.settings.offerCopiedText
            onToggled: on => pane.settings.offerCopiedText = on
        }
        FormToggle {
            objectName: "closeAfterCopyToggle"
            label: qsTrId("settings.close_after_copy")
            checked: pane.settings.closeAfterCopy
            onToggled: on => pane.settings.closeAfterCopy = on
        }
        FormToggle {
            objectName: "pasteAfterCopyToggle"
            label: qsTrId("settings.paste_after_copy")
            checked: pane.settings.pasteAfterCopy
            onToggled: on => pane.info.setPasteAfterCopy(on)
        }
    }
}
