pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import PenWise

// What context the next requests carry: profile, instructions, documents, output length.
Item {
    id: editor
    objectName: "advancedContextView"
    required property QuickBarModel barModel
    required property QuickBarPresentation barInfo
    required property QuickBarTheme theme
    required property bool reduceMotion
    width: parent ? parent.width : 680
    implicitHeight: column.implicitHeight + 12
    height: implicitHeight
    enabled: barInfo.phase !== "generating"

    readonly property var profileEntries: [{ id: "", name: qsTrId("bar.context.none") }, ...barInfo.profiles]
    readonly property var editing: barInfo.editing
    readonly property bool formOpen: barModel.editor.isEditingProfile
    // The height the whole editor may take so that the panel, with every other row and card,
    // stays on the screen (set by the bar's view).
    property real room: 100000
    // The profile form's scroll area: as tall as that room allows once the editor's other rows
    // are counted, between 245 and 640 points. Worked out after each change rather than bound,
    // since the rows counted include the area itself.
    property real formCap: 245
    function updateFormCap() {
        formCap = Math.max(245, Math.min(640, room - (implicitHeight - scroll.height)))
    }
    // The linter of Qt 6.4 takes Qt.callLater for a property of unknown type, not the method it is.
    onRoomChanged: Qt.callLater(updateFormCap)  // qmllint disable type
    onFormOpenChanged: {
        Qt.callLater(updateFormCap)  // qmllint disable type
        if (formOpen) {
            const item = editor.Window.activeFocusItem
            if (item && !editor.inForm(item)) editor.focusBeforeForm = item
        } else {
            Qt.callLater(editor.focusAfterForm)  // qmllint disable type
        }
    }

    // The item that had the keyboard when the profile form opened (usually the draft). A hidden
    // field keeps the keyboard, so once the form closes, however it closes, the keyboard goes
    // back there, or to the draft; unless the user has since moved it to another field.
    property Item focusBeforeForm: null
    function inForm(item) {
        for (let p = item; p; p = p.parent)
            if (p === form) return true
        return false
    }
    function focusAfterForm() {
        if (editor.formOpen) return  // a blank form took its place ("+" beside the pencil)
        const item = editor.focusBeforeForm
        editor.focusBeforeForm = null
        const holder = editor.Window.activeFocusItem
        const moved = holder && holder !== item && holder !== profilePicker && holder !== editor.Window.contentItem
                      && !editor.inForm(holder) && holder.visible && holder.enabled
        if (moved) return
        if (item && item.visible && item.enabled) item.forceActiveFocus()
        else editor.barModel.focusDraft()
    }

    // The item that had the keyboard focus when the picker opened (usually the instruction field).
    // The picker is a window of its own; once it is gone, the focus goes back there.
    property Item focusBeforePicker: null
    Connections {
        target: editor.barModel.editor
        function onChoosingDocumentChanged() {
            if (editor.barModel.editor.choosingDocument)
                editor.focusBeforePicker = editor.Window.activeFocusItem
            else
                Qt.callLater(editor.restoreFocus)  // qmllint disable type
        }
    }
    function restoreFocus() {
        const item = editor.focusBeforePicker
        editor.focusBeforePicker = null
        if (item && item.visible && item.enabled) item.forceActiveFocus()
    }

    // Once the form has opened from its buttons, the caret is in its first field, the profile's
    // name (after the form has been laid out, so that the field is on screen).
    function focusProfileName() {
        Qt.callLater(() => { if (editor.formOpen) nameField.focusField() })  // qmllint disable type
    }

    Column {
        id: column
        x: 14
        width: parent.width - 28
        spacing: 10

        Rectangle {
            width: column.width
            height: 1
            color: Qt.rgba(editor.theme.primary.r, editor.theme.primary.g, editor.theme.primary.b, 0.1)
        }
        PlainText {
            objectName: "serverNote"
            theme: editor.theme
            visible: !editor.barModel.desktopContextAvailable
            width: column.width
            wrapMode: Text.Wrap
            text: qsTrId("bar.context.server_update")
            color: theme.orange
            font.pixelSize: 12
        }
        Flickable {
            id: scroll
            objectName: "contextScroll"
            width: column.width
            // While the profile form is open the area grows to hold it whole, so that no row is
            // cut and its buttons show without scrolling, as far as the screen has room for the
            // panel around it: the editor's own other rows, the bar and the card below it.
            height: Math.min(sections.implicitHeight,
                             editor.formOpen ? editor.formCap : 245)
            contentWidth: width
            contentHeight: sections.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: scroll.contentHeight > scroll.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

            Column {
                id: sections
                width: scroll.width - 4 - (scroll.contentHeight > scroll.height ? 8 : 0)
                spacing: 12

                // A. profile row
                Row {
                    id: profileRow
                    spacing: 8
                    enabled: !editor.barModel.editor.contextStorageBusy
                    PlainText {
                        theme: editor.theme
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTrId("bar.context.profile")
                        font.pixelSize: 12
                    }
                    ComboBox {
                        id: profilePicker
                        objectName: "profilePicker"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 200
                        height: 24
                        font.pixelSize: 12
                        model: editor.profileEntries
                        textRole: "name"
                        valueRole: "id"
                        currentIndex: {
                            for (let i = 0; i < editor.profileEntries.length; ++i)
                                if (editor.profileEntries[i].id === barModel.editor.selectedProfileID) return i
                            return 0
                        }
                        onActivated: (index) => editor.barModel.editor.selectedProfileID = editor.profileEntries[index].id
                        // A press opens the list without taking the keyboard from the field being
                        // typed in; the picker holds it only while its list is open (for the arrow
                        // keys, Return and Escape) and then gives it back, however the list closes.
                        focusPolicy: Qt.NoFocus
                        property Item returnFocusTo: null
                        Accessible.onPressAction: if (profilePicker.enabled) profilePicker.popup.open()
                        // The list in the bar's colours, one line per profile, never cut.
                        delegate: ItemDelegate {
                            id: entry
                            required property var modelData
                            required property int index
                            objectName: "profileEntry_" + index
                            width: profilePicker.popup.availableWidth
                            height: 26
                            padding: 0
                            leftPadding: 8
                            rightPadding: 8
                            highlighted: profilePicker.highlightedIndex === index
                            contentItem: PlainText {
                                objectName: "entryText"
                                theme: editor.theme
                                text: entry.modelData.name
                                font.pixelSize: 12
                                font.weight: profilePicker.currentIndex === entry.index ? Font.DemiBold : Font.Normal
                                color: entry.highlighted ? theme.onAccent : theme.primary
                                elide: Text.ElideRight
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                radius: 4
                                color: entry.highlighted ? editor.theme.accent : "transparent"
                            }
                        }
                        popup: Popup {
                            y: profilePicker.height + 2
                            onAboutToShow: {
                                profilePicker.returnFocusTo = profilePicker.Window.activeFocusItem
                                profilePicker.forceActiveFocus()
                            }
                            onClosed: {
                                const item = profilePicker.returnFocusTo
                                profilePicker.returnFocusTo = null
                                if (item && item !== profilePicker && item.visible && item.enabled) item.forceActiveFocus()
                            }
                            width: Math.max(profilePicker.width, 240)
                            implicitHeight: Math.min(contentItem.implicitHeight + 8, 26 * 8 + 8)
                            padding: 4
                            contentItem: ListView {
                                clip: true
                                implicitHeight: contentHeight
                                model: profilePicker.popup.visible ? profilePicker.delegateModel : null
                                currentIndex: profilePicker.highlightedIndex
                                ScrollIndicator.vertical: ScrollIndicator {}
                            }
                            background: Rectangle {
                                objectName: "profileListBackground"
                                radius: 7
                                color: editor.theme.control
                                border.width: 1
                                border.color: Qt.rgba(editor.theme.edge.r, editor.theme.edge.g, editor.theme.edge.b, 0.16)
                            }
                        }
                        background: Rectangle {
                            radius: 6
                            color: editor.theme.control
                            border.width: 1
                            border.color: Qt.rgba(editor.theme.edge.r, editor.theme.edge.g, editor.theme.edge.b, 0.14)
                        }
                        indicator: Icon {
                            theme: editor.theme
                            x: profilePicker.width - width - 8
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "chevron.down"
                            size: 10
                        }
                        contentItem: PlainText {
                            theme: editor.theme
                            leftPadding: 8
                            rightPadding: 22
                            text: profilePicker.displayText
                            font.pixelSize: 12
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                    TextButton {
                        objectName: "editProfileButton"
                        theme: editor.theme
                        reduceMotion: editor.reduceMotion
                        anchors.verticalCenter: parent.verticalCenter
                        small: true
                        symbol: editor.barInfo.hasSelectedProfile ? "pencil" : "plus"
                        help: editor.barInfo.hasSelectedProfile ? qsTrId("bar.context.edit") : qsTrId("bar.context.create")
                        onClicked: {
                            editor.barModel.editor.beginProfileEdit()
                            editor.focusProfileName()
                        }
                    }
                    TextButton {
                        objectName: "newProfileButton"
                        theme: editor.theme
                        reduceMotion: editor.reduceMotion
                        anchors.verticalCenter: parent.verticalCenter
                        visible: editor.barInfo.hasSelectedProfile
                        small: true
                        symbol: "plus"
                        help: qsTrId("bar.context.new")
                        onClicked: {
                            editor.barInfo.newProfile()
                            editor.focusProfileName()
                        }
                    }
                    TextButton {
                        objectName: "clearContextButton"
                        theme: editor.theme
                        reduceMotion: editor.reduceMotion
                        anchors.verticalCenter: parent.verticalCenter
                        style: "link"
                        text: qsTrId("bar.context.clear")
                        onClicked: editor.barModel.editor.clearContext()
                    }
                    Spinner {
                        theme: editor.theme
                        reduceMotion: editor.reduceMotion
                        anchors.verticalCenter: parent.verticalCenter
                        visible: editor.barModel.editor.contextStorageBusy
                        size: 14
                    }
                }

                // B. profile form
                Item {
                    id: form
                    objectName: "profileForm"
                    visible: editor.formOpen
                    width: sections.width
                    height: visible ? formColumn.implicitHeight + 20 : 0
                    enabled: !editor.barModel.editor.contextStorageBusy

                    Rectangle {
                        anchors.fill: parent
                        radius: 9
                        color: Qt.rgba(editor.theme.primary.r, editor.theme.primary.g, editor.theme.primary.b, 0.035)
                    }
                    Column {
                        id: formColumn
                        x: 10
                        y: 10
                        width: parent.width - 20
                        spacing: 8

                        component FormField: TextBox {
                            theme: editor.theme
                            property string key
                            width: formColumn.width
                            rounded: true
                            fontSize: 12
                            objectName: "field_" + key
                            text: editor.editing[key] !== undefined ? editor.editing[key] : ""
                            onEdited: (text) => { if (editor.formOpen && editor.editing[key] !== text) editor.barModel.editor.setEditingField(key, text) }
                        }

                        FormField { id: nameField; key: "name"; placeholder: qsTrId("bar.context.profile_name") }
                        Row {
                            spacing: 8
                            FormField { key: "personName"; width: (formColumn.width - 8) / 2; placeholder: qsTrId("bar.context.person") }
                            FormField { key: "company"; width: (formColumn.width - 8) / 2; placeholder: qsTrId("bar.context.company") }
                        }
                        FormField { key: "occupation"; placeholder: qsTrId("bar.context.occupation") }
                        Row {
                            spacing: 8
                            PlainText {
                                theme: editor.theme
                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTrId("bar.context.purpose")
                                font.pixelSize: 12
                            }
                            Segmented {
                                objectName: "rolePicker"
                                theme: editor.theme
                                anchors.verticalCenter: parent.verticalCenter
                                width: 200
                                titles: [qsTrId("bar.context.personal"), qsTrId("bar.context.business")]
                                selectedIndex: editor.editing.role === "business" ? 1 : 0
                                onChosen: (index) => editor.barModel.editor.setEditingField("role", index === 1 ? "business" : "personal")
                            }
                            FormField {
                                key: "industry"
                                anchors.verticalCenter: parent.verticalCenter
                                width: formColumn.width - 200 - purposeWidth.width - 16
                                placeholder: qsTrId("bar.context.industry")
                            }
                        }
                        FormField { key: "description"; minimumLines: 2; maximumLines: 3; placeholder: qsTrId("bar.context.description") }
                        FormField { key: "communicationStyle"; placeholder: qsTrId("bar.context.style") }
                        FormField { key: "products"; minimumLines: 1; maximumLines: 2; placeholder: qsTrId("bar.context.products") }
                        FormField { key: "services"; minimumLines: 1; maximumLines: 2; placeholder: qsTrId("bar.context.services") }
                        FormField { key: "policies"; minimumLines: 1; maximumLines: 2; placeholder: qsTrId("bar.context.policies") }
                        FormField { key: "instructions"; minimumLines: 2; maximumLines: 3; placeholder: qsTrId("bar.context.profile_instructions") }
                        Item {
                            width: formColumn.width
                            height: 22
                            TextButton {
                                objectName: "deleteProfileButton"
                                theme: editor.theme
                                reduceMotion: editor.reduceMotion
                                visible: editor.barInfo.hasSelectedProfile
                                small: true
                                style: "destructive"
                                text: qsTrId("bar.context.delete")
                                onClicked: editor.barModel.editor.removeSelectedProfile()
                            }
                            Row {
                                anchors.right: parent.right
                                spacing: 8
                                TextButton {
                                    objectName: "cancelProfileButton"
                                    theme: editor.theme
                                    reduceMotion: editor.reduceMotion
                                    small: true
                                    text: qsTrId("bar.context.cancel")
                                    onClicked: editor.barInfo.cancelProfileEdit()
                                }
                                TextButton {
                                    objectName: "saveProfileButton"
                                    theme: editor.theme
                                    reduceMotion: editor.reduceMotion
                                    small: true
                                    style: "prominent"
                                    text: qsTrId("bar.context.save")
                                    enabled: editor.barInfo.canSaveProfile
                                    onClicked: editor.barModel.editor.saveProfile()
                                }
                            }
                        }
                    }
                    PlainText {
                        id: purposeWidth
                        theme: editor.theme
                        visible: false
                        text: qsTrId("bar.context.purpose")
                        font.pixelSize: 12
                    }
                }

                // C. custom instructions and D. their counter
                TextBox {
                    objectName: "instructionsField"
                    theme: editor.theme
                    width: sections.width
                    rounded: true
                    fontSize: 12
                    minimumLines: 2
                    maximumLines: 3
                    placeholder: qsTrId("bar.context.instructions")
                    text: editor.barModel.editor.customInstructions
                    onEdited: (text) => editor.barModel.editor.customInstructions = text
                }
                PlainText {
                    objectName: "instructionsCounter"
                    theme: editor.theme
                    visible: editor.barInfo.instructionsCount > 900
                    text: editor.barInfo.instructionsCount + "/1000"
                    font.pixelSize: 11
                    color: editor.barInfo.instructionsCount > 1000 ? theme.red : theme.secondary
                }

                // E. attachments
                Column {
                    width: sections.width
                    spacing: 7
                    Row {
                        spacing: 8
                        TextButton {
                            objectName: "attachButton"
                            theme: editor.theme
                            reduceMotion: editor.reduceMotion
                            anchors.verticalCenter: parent.verticalCenter
                            small: true
                            symbol: "paperclip"
                            text: qsTrId("bar.context.attach")
                            enabled: editor.barInfo.canAttach
                            onClicked: editor.barModel.editor.chooseDocument()
                        }
                        Spinner {
                            theme: editor.theme
                            reduceMotion: editor.reduceMotion
                            anchors.verticalCenter: parent.verticalCenter
                            visible: editor.barModel.editor.importingDocument
                            size: 12
                        }
                        PlainText {
                            objectName: "attachHint"
                            theme: editor.theme
                            anchors.verticalCenter: parent.verticalCenter
                            text: editor.barModel.editor.importingDocument ? qsTrId("bar.context.importing") : qsTrId("bar.context.formats")
                            color: theme.secondary
                            font.pixelSize: 11
                        }
                    }
                    Repeater {
                        model: editor.barInfo.attachments
                        Item {
                            id: attachment
                            required property var modelData
                            objectName: "attachment_" + modelData.name
                            width: sections.width
                            height: 20
                            Icon {
                                id: docIcon
                                theme: editor.theme
                                anchors.verticalCenter: parent.verticalCenter
                                symbol: "doc.text"
                                size: 13
                            }
                            PlainText {
                                theme: editor.theme
                                anchors.left: docIcon.right
                                anchors.leftMargin: 7
                                anchors.right: remove.left
                                anchors.rightMargin: 7
                                anchors.verticalCenter: parent.verticalCenter
                                text: attachment.modelData.name
                                font.pixelSize: 12
                                elide: Text.ElideMiddle
                            }
                            IconButton {
                                id: remove
                                objectName: "removeAttachment"
                                theme: editor.theme
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                width: 20
                                height: 20
                                symbol: "xmark.circle.fill"
                                symbolSize: 13
                                label: qsTrId("bar.context.remove_attachment")
                                onClicked: editor.barModel.editor.removeAttachmentWithID(attachment.modelData.id)
                            }
                        }
                    }
                }

                // F. output length
                Item {
                    objectName: "outputRow"
                    width: sections.width
                    height: 26
                    enabled: editor.barModel.desktopContextAvailable
                    opacity: enabled ? 1 : 0.5
                    PlainText {
                        theme: editor.theme
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTrId("bar.context.output")
                        font.pixelSize: 13
                    }
                    Segmented {
                        objectName: "outputPicker"
                        theme: editor.theme
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 300
                        titles: [qsTrId("bar.context.standard"), qsTrId("bar.context.extended")]
                        selectedIndex: editor.barModel.editor.outputLength === 600 ? 1 : 0
                        onChosen: (index) => editor.barModel.editor.outputLength = index === 1 ? 600 : 400
                    }
                }

                // G. privacy note
                PlainText {
                    theme: editor.theme
                    width: sections.width
                    wrapMode: Text.Wrap
                    text: qsTrId("bar.context.privacy")
                    color: theme.secondary
                    font.pixelSize: 12
                }
            }
        }
        PlainText {
            objectName: "contextIssue"
            theme: editor.theme
            visible: editor.barModel.editor.contextIssue !== ""
            width: column.width
            wrapMode: Text.Wrap
            text: editor.barModel.editor.contextIssue
            color: theme.orange
            font.pixelSize: 12
        }
    }
}
