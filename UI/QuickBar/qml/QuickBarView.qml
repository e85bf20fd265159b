import QtQuick

// The quick bar: the bar's card and at most one further card (consent, issue or result), above
// or below it depending on the edge the panel grows from. Reports its height to the panel.
Item {
    id: root
    objectName: "quickBarView"
    signal heightReported(real height)

    readonly property real margin: 18
    readonly property bool growsUpward: barModel.growsUpward
    // The second card, first rule that holds.
    readonly property string cardKind: barModel.needsConsent ? "consent"
                                     : barModel.hasIssue ? "issue"
                                     : barInfo.resultShown ? "result" : ""
    readonly property string voicePhase: barInfo.voicePhase
    readonly property bool inputRowShown: barInfo.signedIn
                                          && (voicePhase === "idle" || voicePhase === "finished" || voicePhase === "failed")
    readonly property real stackHeight: barCard.height + (cardsArea.shown ? 8 + cardsArea.height : 0)

    width: 680 + 2 * margin
    implicitWidth: width
    implicitHeight: stackHeight + 2 * margin
    height: implicitHeight

    function reportHeight() { heightReported(implicitHeight) }
    onImplicitHeightChanged: reportHeight()

    // The bar's shortcuts; each acts only while its control is on screen and enabled.
    function handleShortcut(name) {
        if (!barInfo.signedIn) return false
        switch (name) {
        case "reply1": case "reply2": case "reply3": case "reply4": {
            const chipsShown = barInfo.mode === "reply" && voicePhase === "idle"
                               && !(barModel.sourceLength > barModel.sourceLimit)
            if (!chipsShown || !barModel.canSubmit) return false
            barModel.replyTo(["friend", "client", "work", "business"][Number(name.charAt(5)) - 1])
            return true
        }
        case "dictation":
            if (!inputRowShown || !barModel.voiceAvailable || barInfo.phase === "generating") return false
            barModel.toggleVoice()
            return true
        case "regenerate":
            if (cardKind !== "result" || barInfo.phase !== "result") return false
            barModel.regenerate()
            return true
        case "copy":
            if (cardKind !== "result" || barInfo.phase !== "result") return false
            barModel.copyResult()
            return true
        case "stop":
            if (voicePhase !== "recording") return false
            barModel.toggleVoice()
            return true
        }
        return false
    }

    // The changes the bar animates: a card entering, a row replaced, the editor opening.
    property int animationDuration: reduceMotion ? 0 : 220

    BarCard {
        id: barCard
        objectName: "barCard"
        x: root.margin
        y: root.margin + (root.growsUpward && cardsArea.shown ? cardsArea.height + 8 : 0)

        Loader {
            objectName: "signInLoader"
            width: parent.width
            active: !barInfo.signedIn
            visible: active
            sourceComponent: SignInRow {}
        }
        Loader {
            objectName: "toolbarLoader"
            width: parent.width
            active: barInfo.signedIn
            visible: active
            sourceComponent: ContextToolbar {}
        }
        Loader {
            objectName: "copiedLoader"
            width: parent.width
            active: barInfo.signedIn && barInfo.mode === "reply" && root.voicePhase === "idle"
            visible: active
            sourceComponent: CopiedRow {}
        }
        Loader {
            objectName: "manualSourceLoader"
            width: parent.width
            active: barInfo.signedIn && barInfo.mode === "manualReply" && root.voicePhase === "idle"
            visible: active
            sourceComponent: manualSource
        }
        Loader {
            objectName: "recordingLoader"
            width: parent.width
            active: barInfo.signedIn && (root.voicePhase === "requestingPermission" || root.voicePhase === "recording")
            visible: active
            sourceComponent: RecordingRow {}
        }
        Loader {
            objectName: "transcribingLoader"
            width: parent.width
            active: barInfo.signedIn && root.voicePhase === "transcribing"
            visible: active
            sourceComponent: TranscribingRow {}
        }
        Loader {
            objectName: "inputLoader"
            width: parent.width
            active: root.inputRowShown
            visible: active
            sourceComponent: InputRow {}
        }
        Loader {
            id: editorLoader
            objectName: "editorLoader"
            width: parent.width
            active: barInfo.signedIn && barModel.advancedExpanded
            visible: active
            sourceComponent: AdvancedContextView {}
            onLoaded: fadeIn.restart()
            NumberAnimation {
                id: fadeIn
                target: editorLoader.item
                property: "opacity"
                from: 0
                to: 1
                duration: root.animationDuration
            }
        }
    }

    Item {
        id: cardsArea
        objectName: "cardsArea"
        readonly property bool shown: root.cardKind !== ""
        x: root.margin
        y: root.margin + (root.growsUpward ? 0 : barCard.height + 8)
        width: 680
        height: shown ? card.height : 0
        visible: shown

        BarCard {
            id: card
            objectName: "secondCard"
            Loader {
                id: cardLoader
                width: parent.width
                sourceComponent: root.cardKind === "consent" ? consentCard
                               : root.cardKind === "issue" ? issueCard
                               : root.cardKind === "result" ? resultCard : null
                onLoaded: {
                    // Consent and result slide in from the edge the bar grows from; an issue fades in.
                    const slide = root.cardKind !== "issue"
                    enter.fromY = slide ? (root.growsUpward ? 14 : -14) : 0
                    enter.restart()
                }
            }
        }
        ParallelAnimation {
            id: enter
            property real fromY: 0
            NumberAnimation { target: card; property: "opacity"; from: 0; to: 1; duration: root.animationDuration; easing.type: Easing.OutCubic }
            NumberAnimation { target: card; property: "y"; from: enter.fromY; to: 0; duration: root.animationDuration; easing.type: Easing.OutCubic }
        }
    }

    Component { id: consentCard; ConsentCard {} }
    Component { id: issueCard; IssueCard {} }
    Component { id: resultCard; ResultCard {} }
    Component {
        id: manualSource
        Item {
            objectName: "manualSource"
            width: parent ? parent.width : 680
            implicitHeight: sourceColumn.implicitHeight + 8
            height: implicitHeight
            Column {
                id: sourceColumn
                x: 14
                y: 8
                width: parent.width - 28
                spacing: 6
                TextBox {
                    objectName: "manualSourceField"
                    width: sourceColumn.width
                    rounded: true
                    minimumLines: 2
                    maximumLines: 3
                    text: barModel.manualReplySource
                    placeholder: qsTrId("bar.reply.source")
                    onEdited: (text) => barModel.manualReplySource = text
                }
                PlainText {
                    objectName: "sourceTooLong"
                    visible: barModel.sourceTooLong
                    width: sourceColumn.width
                    wrapMode: Text.Wrap
                    text: qsTrId("copied.too_long", barModel.sourceLimit).arg(barModel.sourceLength)
                    color: theme.orange
                    font.pixelSize: 12
                }
            }
        }
    }
}
