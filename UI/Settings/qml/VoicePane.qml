import QtQuick

// The Voice tab: the language dictation is transcribed in.
FormPane {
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
            value: settings.dictationLanguage
            onChosen: value => settings.dictationLanguage = value
        }
    }
}
