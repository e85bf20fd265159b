pragma ComponentBehavior: Bound
import QtQuick
import PenWise

// A text field that wraps and grows between `minimumLines` and `maximumLines` lines, then
// scrolls; plain text only. "plain" style has no frame; "rounded" has a rounded border.
// The box shows `text`, which its owner binds to a model's field; what the user types or pastes is
// told through `edited`, and the owner's answer comes back through that binding. A value that
// differs from what the field holds (a filtered code, a dictated sentence appended to the draft)
// keeps the caret where the typing left it. Pastes read the clipboard off the main thread
// (TextFieldSupport).
Item {
    id: box
    required property QuickBarTheme theme
    property string text
    property string placeholder
    property int minimumLines: 1
    property int maximumLines: 1
    property real fontSize: 13
    property bool rounded: false
    property alias field: edit
    property alias composing: edit.inputMethodComposing
    signal edited(string text)
    signal submitted

    readonly property real lineHeight: metrics.height
    readonly property real padding: rounded ? 6 : 0
    implicitHeight: Math.min(Math.max(edit.contentHeight, minimumLines * lineHeight), maximumLines * lineHeight)
                    + 2 * padding
    height: implicitHeight
    opacity: enabled ? 1 : 0.55

    function focusField() { edit.forceActiveFocus() }

    // The field holds `text` with each line end (CR LF, CR, LF, or a Unicode line or paragraph
    // separator) as one line feed, as a text edit keeps them; a value that differs from it only
    // there is held as it is, so that showing a value does not change it. What the field holds is
    // read from its document (`support.text()`): the edit's own `text` turns a no-break space into
    // a plain one.
    readonly property string shownText: text.replace(/\r\n?|\u2028|\u2029/g, "\n")
    // A paste was asked and its text has not come yet.
    readonly property bool pasting: support.pasting

    // Brings the field to `shownText`, the caret following the change as the text's support says
    // (before the changed run it stays, after it it keeps its distance from the end, inside it it
    // ends after the new run). The text is set whole, which also clears the undo history: Ctrl+Z
    // then steps back over what the user typed since, never over the owner's rewrite.
    property bool ready: false
    property bool syncing: false
    function sync() {
        if (!ready || syncing) return
        const from = support.text()
        const to = shownText
        if (from === to) return
        syncing = true
        const caret = support.caretAfterRewrite(from, to, edit.cursorPosition)
        // The edit ignores a text equal to its own `text`, in which a no-break space is a plain one.
        if (edit.text === to) edit.text = ""
        edit.text = to
        edit.cursorPosition = caret
        syncing = false
        // The owner is told once, as of a single edit: the value itself when the field holds it.
        const held = support.text()
        box.edited(held === shownText ? text : held)
    }
    onShownTextChanged: sync()
    Component.onCompleted: {
        ready = true
        sync()
    }

    TextFieldSupport {
        id: support
        field: edit
    }
    // Inside a scroll area (the profile form on a low screen), the box shows whole once the field
    // takes the keyboard, by Tab, Shift+Tab or a click, and its caret stays in view while typing.
    KeepInView {
        item: box
        field: edit
    }
    FontMetrics {
        id: metrics
        font.pixelSize: box.fontSize
    }
    Rectangle {
        visible: box.rounded
        anchors.fill: parent
        radius: 6
        color: box.theme.field
        border.width: 1
        border.color: edit.activeFocus ? Qt.rgba(box.theme.accent.r, box.theme.accent.g, box.theme.accent.b, 0.7)
                                       : Qt.rgba(box.theme.edge.r, box.theme.edge.g, box.theme.edge.b, 0.16)
    }
    // A press anywhere on the box, its frame and the room below the text included, is a press on
    // the field: it takes the keyboard focus (and never reaches the card below).
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.IBeamCursor
        onPressed: edit.forceActiveFocus()
    }
    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: box.padding
        anchors.leftMargin: box.rounded ? 8 : 0
        anchors.rightMargin: box.rounded ? 8 : 0
        contentWidth: width
        contentHeight: edit.contentHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height

        function ensureVisible(r) {
            if (contentY >= r.y) contentY = r.y
            else if (contentY + height <= r.y + r.height) contentY = r.y + r.height - height
        }

        TextEdit {
            id: edit
            width: flick.width
            textFormat: TextEdit.PlainText
            wrapMode: box.maximumLines > 1 ? TextEdit.Wrap : TextEdit.NoWrap
            font.pixelSize: box.fontSize
            color: box.theme.primary
            selectByMouse: true
            activeFocusOnTab: true
            Accessible.role: Accessible.EditableText
            Accessible.multiLine: box.maximumLines > 1
            // Named by its placeholder unless the user of the box names it.
            Accessible.name: box.placeholder
            Accessible.description: Accessible.name === box.placeholder ? "" : box.placeholder
            selectionColor: Qt.rgba(box.theme.accent.r, box.theme.accent.g, box.theme.accent.b, 0.3)
            selectedTextColor: box.theme.primary
            onCursorRectangleChanged: flick.ensureVisible(cursorRectangle)
            onTextChanged: {
                if (box.syncing) return
                box.edited(support.text())
                box.sync()
            }
            Keys.onPressed: (event) => {
                // Tab goes on to the next control and Shift+Tab back, as in any form: the fields
                // hold no tab characters.
                if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                    const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
                    const next = edit.nextItemInFocusChain(forward)
                    if (next && next !== edit)
                        next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                    event.accepted = true
                    return
                }
                const submitKey = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                if (!submitKey) return
                // Return sends; with a modifier, or while an input method composes, it does not.
                if (event.modifiers === Qt.NoModifier || event.modifiers === Qt.KeypadModifier) {
                    if (!edit.inputMethodComposing) box.submitted()
                    event.accepted = true
                } else if (event.modifiers === Qt.ShiftModifier && box.maximumLines > 1) {
                    event.accepted = false
                } else {
                    event.accepted = true
                }
            }
        }
    }
    PlainText {
        theme: box.theme
        anchors.left: flick.left
        anchors.right: flick.right
        anchors.top: flick.top
        visible: edit.text === "" && !edit.inputMethodComposing
        text: box.placeholder
        Accessible.ignored: true  // the field describes itself with it
        color: Qt.rgba(theme.secondary.r, theme.secondary.g, theme.secondary.b, 0.85)
        font.pixelSize: box.fontSize
        elide: Text.ElideRight
    }
}
