pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// The Voice tab: the language dictation is transcribed in.
FormPane {
    id: pane
    required property AppSettings settings
    FormSection {
        objectName: "voiceSection"
        footer: qsTrId("settings.voice.footer")
        FormPicker {
            objectName: "dictationLanguagePicker"
            label: qsTrId("settings.dictation_language")
            // The languages are named in their own language, in every interface language.
            choices: [
                { text: qsTrId("language.auto"), value: "auto" },
                { text: "Русский", value: "ru" },
                { text: "Қазақша", value: "kk" },
                { text: "English", value: "en" }
            ]
            value: pane.settings.dictationLanguage
            onChosen: value => pane.settings.dictationLanguage = value
        }
    }
}
