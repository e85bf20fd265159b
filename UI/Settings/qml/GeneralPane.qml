import QtQuick
import PenWise.Settings

// The General tab: the global shortcut and starting at login, where the panel appears and how
// the application looks, and what happens with copied text and copied replies.
FormPane {
    FormSection {
        objectName: "shortcutSection"
        FormRow {
            objectName: "shortcutRow"
            label: qsTrId("settings.shortcut")
            ShortcutRecorder {
                id: recorder
                objectName: "shortcutRecorder"
                keyCode: settings.shortcutKeyCode
                modifiers: settings.shortcutModifiers
                implicitWidth: Math.max(150, recorderTitle.implicitWidth + 28)
                implicitHeight: 26
                width: implicitWidth
                height: implicitHeight
                Accessible.role: Accessible.Button
                Accessible.name: qsTrId("settings.shortcut")
                Accessible.description: title
                Accessible.onPressAction: if (recorder.enabled) recorder.toggleRecording()
                onRecordingChanged: info.setShortcutSuspended(recording)
                onRecorded: (keyCode, modifiers) => info.changeShortcut(keyCode, modifiers)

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
            visible: info.shortcutNote !== ""
            width: parent.width
            height: note.implicitHeight + 12
            PlainLabel {
                id: note
                objectName: "shortcutNote"
                x: 12
                y: 2
                width: parent.width - 24
                wrapMode: Text.Wrap
                text: info.shortcutNote
                color: Theme.orange
                font.pixelSize: Theme.captionSize
            }
        }
        FormToggle {
            objectName: "loginItemToggle"
            label: qsTrId("settings.login_item")
            checked: info.loginItemOn
            onToggled: on => info.setLoginItem(on)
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
            value: settings.placement
            onChosen: value => settings.placement = value
        }
        FormPicker {
            objectName: "appearancePicker"
            label: qsTrId("settings.appearance")
            choices: [
                { text: qsTrId("settings.appearance.system"), value: "system" },
                { text: qsTrId("settings.appearance.light"), value: "light" },
                { text: qsTrId("settings.appearance.dark"), value: "dark" }
            ]
            value: settings.appearance
            onChosen: value => info.chooseAppearance(value)
        }
    }
    FormSection {
        objectName: "copySection"
        footer: qsTrId("settings.paste_after_copy.footer")
        FormToggle {
            objectName: "offerCopiedToggle"
            label: qsTrId("settings.offer_copied")
            checked: settings.offerCopiedText
            onToggled: on => settings.offerCopiedText = on
        }
        FormToggle {
            objectName: "closeAfterCopyToggle"
            label: qsTrId("settings.close_after_copy")
            checked: settings.closeAfterCopy
            onToggled: on => settings.closeAfterCopy = on
        }
        FormToggle {
            objectName: "pasteAfterCopyToggle"
            label: qsTrId("settings.paste_after_copy")
            checked: settings.pasteAfterCopy
            onToggled: on => info.setPasteAfterCopy(on)
        }
    }
}
