import QtQuick

// The instruction field with its counter, the microphone and the send button.
Item {
    id: row
    objectName: "inputRow"
    width: parent ? parent.width : 680
    implicitHeight: content.implicitHeight + 28
    height: implicitHeight

    readonly property bool generating: barInfo.phase === "generating"

    Component.onCompleted: field.focusField()
    Connections {
        target: barModel
        function onFocusRequestChanged() { field.focusField() }
    }

    Row {
        id: content
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 10

        BrandIcon { anchors.verticalCenter: parent.verticalCenter }
        TextBox {
            id: field
            objectName: "inputField"
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - 22 - 32 - content.spacing * (2 + (counter.visible ? 1 : 0) + (mic.visible ? 1 : 0))
                   - (counter.visible ? counter.width : 0) - (mic.visible ? mic.width : 0)
            minimumLines: 1
            maximumLines: 5
            fontSize: 17
            enabled: !row.generating
            text: barModel.draft
            placeholder: barInfo.mode === "compose" ? qsTrId("bar.placeholder.compose") : qsTrId("bar.placeholder.reply")
            field.Accessible.name: qsTrId("bar.field.accessibility")
            onEdited: (text) => barModel.draft = text
            onSubmitted: barModel.submit()
        }
        CharacterCounter {
            id: counter
            anchors.verticalCenter: parent.verticalCenter
            visible: barInfo.draftCounterShown
            count: barModel.draftLength
            limit: barModel.instructionLimit
        }
        IconButton {
            id: mic
            objectName: "micButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: barModel.voiceAvailable
            enabled: !row.generating
            symbol: "mic"
            label: qsTrId("bar.mic")
            onClicked: barModel.toggleVoice()
        }
        SendButton {
            anchors.verticalCenter: parent.verticalCenter
            isWorking: row.generating
            isEnabled: barModel.canSubmit
            onClicked: barModel.submit()
        }
    }
}
