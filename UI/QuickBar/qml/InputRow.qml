pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// The instruction field with its counter, the microphone and the send button.
Item {
    id: row
    objectName: "inputRow"
    required property QuickBarModel barModel
    required property QuickBarPresentation barInfo
    required property QuickBarTheme theme
    required property bool reduceMotion
    width: parent ? parent.width : 680
    implicitHeight: content.implicitHeight + 28
    height: implicitHeight

    readonly property bool generating: barInfo.phase === "generating"

    Component.onCompleted: field.focusField()
    Connections {
        target: row.barModel
        function onFocusRequestChanged() { field.focusField() }
    }

    Row {
        id: content
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 10

        BrandIcon { theme: row.theme; anchors.verticalCenter: parent.verticalCenter }
        TextBox {
            id: field
            objectName: "inputField"
            theme: row.theme
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - 22 - 32 - content.spacing * (2 + (counter.visible ? 1 : 0) + (mic.visible ? 1 : 0))
                   - (counter.visible ? counter.width : 0) - (mic.visible ? mic.width : 0)
            minimumLines: 1
            maximumLines: 5
            fontSize: 17
            enabled: !row.generating
            text: row.barModel.draft
            placeholder: row.barInfo.mode === "compose" ? qsTrId("bar.placeholder.compose") : qsTrId("bar.placeholder.reply")
            field.Accessible.name: qsTrId("bar.field.accessibility")
            onEdited: (text) => row.barModel.draft = text
            onSubmitted: row.barModel.submit()
        }
        CharacterCounter {
            id: counter
            theme: row.theme
            anchors.verticalCenter: parent.verticalCenter
            visible: row.barInfo.draftCounterShown
            count: row.barModel.draftLength
            limit: row.barModel.instructionLimit
        }
        IconButton {
            id: mic
            objectName: "micButton"
            theme: row.theme
            anchors.verticalCenter: parent.verticalCenter
            visible: row.barModel.voiceAvailable
            enabled: !row.generating
            symbol: "mic"
            label: qsTrId("bar.mic")
            onClicked: row.barModel.toggleVoice()
        }
        SendButton {
            theme: row.theme
            reduceMotion: row.reduceMotion
            anchors.verticalCenter: parent.verticalCenter
            isWorking: row.generating
            isEnabled: row.barModel.canSubmit
            onClicked: row.barModel.submit()
        }
    }
}
