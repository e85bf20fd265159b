import QtQuick
import QtQuick.Window
import PenWise

// A Loader of Qt 6.4 cannot create a component bound to its file (pragma ComponentBehavior:
// Bound), so the components the Loaders below create reach this file's root through its id in a
// way the linter cannot check: those lines are marked for it; what they pass is typed where it lands.

// The quick bar: the bar's card and at most one further card (consent, issue or result), above
// or below it depending on the edge the panel grows from. Reports its height to the panel.
Item {
    id: root
    objectName: "quickBarView"
    required property QuickBarModel barModel
    required property QuickBarPresentation barInfo
    required property QuickBarTheme theme
    required property bool reduceMotion
    required property QuickBarView barView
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
    // What the context editor may take of the screen's height: all of it but the margins and
    // everything else the panel shows.
    readonly property real editorRoom: Math.min(Screen.height, Screen.desktopAvailableHeight) - 2 * margin
                                       - (stackHeight - editor.height)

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

    // The changes the bar animates: those that come with a change of the phase, the issue, the
    // mode or the editor's state (a card entering or leaving, a row replaced, the editor opening).
    // Everything else happens at once, and so does everything when reduced motion is asked for.
    function transactionKey() {
        return barModel.phase + "|" + barModel.mode + "|" + JSON.stringify(barModel.issueInfo) + "|"
               + barModel.advancedExpanded
    }
    property string settledKey: ""
    function settle() { settledKey = transactionKey() }
    function animatesNow() { return !reduceMotion && settledKey !== "" && transactionKey() !== settledKey }
    Component.onCompleted: settle()
    // The linter of Qt 6.4 takes Qt.callLater for a property of unknown type, not the method it is.
    Connections {
        target: root.barModel
        function onPhaseChanged() { Qt.callLater(root.settle) }  // qmllint disable type
        function onModeChanged() { Qt.callLater(root.settle) }  // qmllint disable type
        function onIssueChanged() { Qt.callLater(root.settle) }  // qmllint disable type
        function onAdvancedExpandedChanged() { Qt.callLater(root.settle) }  // qmllint disable type
    }

    BarCard {
        id: barCard
        objectName: "barCard"
        theme: root.theme
        x: root.margin
        y: root.margin + (root.growsUpward && cardsArea.shown ? cardsArea.height + 8 : 0)
        z: 1

        // Rows and cards that are not on screen when the bar first shows are loaded by address, so
        // that they and their imports load when first shown (the editor with the document picker,
        // dictation's rows, the cards); those the bar shows at once are built with it.
        Presence {
            id: signIn
            motion: root
            shown: !root.barInfo.signedIn
            Loader {
                objectName: "signInLoader"; width: parent.width; active: signIn.present
                Component.onCompleted: setSource("SignInRow.qml", { barModel: root.barModel, barInfo: root.barInfo, theme: root.theme, reduceMotion: Qt.binding(() => root.reduceMotion) })
            }
        }
        Presence {
            id: toolbar
            motion: root
            shown: root.barInfo.signedIn
            Loader { objectName: "toolbarLoader"; width: parent.width; active: toolbar.present; sourceComponent: ContextToolbar { barModel: root.barModel; barInfo: root.barInfo; theme: root.theme } }  // qmllint disable unqualified
        }
        Presence {
            id: copied
            motion: root
            shown: root.barInfo.signedIn && root.barInfo.mode === "reply" && root.voicePhase === "idle"
            Loader { objectName: "copiedLoader"; width: parent.width; active: copied.present; sourceComponent: CopiedRow { barModel: root.barModel; barInfo: root.barInfo; theme: root.theme } }  // qmllint disable unqualified
        }
        Presence {
            id: manual
            motion: root
            shown: root.barInfo.signedIn && root.barInfo.mode === "manualReply" && root.voicePhase === "idle"
            Loader {
                objectName: "manualSourceLoader"; width: parent.width; active: manual.present
                Component.onCompleted: setSource("ManualSourceRow.qml", { barModel: root.barModel, theme: root.theme })
            }
        }
        Presence {
            id: recording
            motion: root
            shown: root.barInfo.signedIn && (root.voicePhase === "requestingPermission" || root.voicePhase === "recording")
            Loader {
                objectName: "recordingLoader"; width: parent.width; active: recording.present
                Component.onCompleted: setSource("RecordingRow.qml", { barModel: root.barModel, barInfo: root.barInfo, theme: root.theme, reduceMotion: Qt.binding(() => root.reduceMotion) })
            }
        }
        Presence {
            id: transcribing
            motion: root
            shown: root.barInfo.signedIn && root.voicePhase === "transcribing"
            Loader {
                objectName: "transcribingLoader"; width: parent.width; active: transcribing.present
                Component.onCompleted: setSource("TranscribingRow.qml", { barModel: root.barModel, theme: root.theme, reduceMotion: Qt.binding(() => root.reduceMotion) })
            }
        }
        Presence {
            id: input
            motion: root
            shown: root.inputRowShown
            Loader { objectName: "inputLoader"; width: parent.width; active: input.present; sourceComponent: InputRow { barModel: root.barModel; barInfo: root.barInfo; theme: root.theme; reduceMotion: root.reduceMotion } }  // qmllint disable unqualified
        }
        Presence {
            id: editor
            motion: root
            shown: root.barInfo.signedIn && root.barModel.advancedExpanded
            Loader {
                objectName: "editorLoader"
                width: parent.width
                active: editor.present
                Component.onCompleted: setSource("AdvancedContextView.qml", {
                    barModel: root.barModel, barInfo: root.barInfo, theme: root.theme,
                    reduceMotion: Qt.binding(() => root.reduceMotion)
                })
                onLoaded: (item as AdvancedContextView).room = Qt.binding(() => root.editorRoom)
            }
        }
    }

    // The second card. Consent and result move in from the edge the bar grows from (the bottom
    // edge when it grows upward) as they fade; an issue only fades. A card that leaves keeps its
    // place until it has faded out, beside the one that comes.
    Item {
        id: cardsArea
        objectName: "cardsArea"
        readonly property bool shown: consent.present || issue.present || result.present
        x: root.margin
        y: root.margin + (root.growsUpward ? 0 : barCard.height + 8)
        // Drawn over the bar's shadow below it, under the bar when it stands above.
        z: root.growsUpward ? 0 : 2
        width: 680
        height: Math.max(consent.height, issue.height, result.height)
        visible: shown

        Presence {
            id: consent
            motion: root
            shown: root.cardKind === "consent"
            slide: root.growsUpward ? 1 : -1
            y: root.growsUpward ? cardsArea.height - height : 0
            BarCard {
                objectName: "secondCard"; theme: root.theme
                Loader {
                    width: parent.width; active: consent.present
                    Component.onCompleted: setSource("ConsentCard.qml", { barModel: root.barModel, barInfo: root.barInfo, theme: root.theme, reduceMotion: Qt.binding(() => root.reduceMotion) })
                }
            }
        }
        Presence {
            id: issue
            motion: root
            shown: root.cardKind === "issue"
            y: root.growsUpward ? cardsArea.height - height : 0
            BarCard {
                objectName: "secondCard"; theme: root.theme
                Loader {
                    width: parent.width; active: issue.present
                    Component.onCompleted: setSource("IssueCard.qml", { barInfo: root.barInfo, theme: root.theme, reduceMotion: Qt.binding(() => root.reduceMotion) })
                }
            }
        }
        Presence {
            id: result
            motion: root
            shown: root.cardKind === "result"
            slide: root.growsUpward ? 1 : -1
            y: root.growsUpward ? cardsArea.height - height : 0
            BarCard {
                objectName: "secondCard"; theme: root.theme
                Loader {
                    width: parent.width; active: result.present
                    Component.onCompleted: setSource("ResultCard.qml", { barModel: root.barModel, barInfo: root.barInfo, theme: root.theme, reduceMotion: Qt.binding(() => root.reduceMotion), barView: root.barView })
                }
            }
        }
    }

}
