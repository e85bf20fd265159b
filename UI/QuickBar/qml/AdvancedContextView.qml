import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic

// What context the next requests carry: profile, instructions, documents, output length.
Item {
    id: editor
    objectName: "advancedContextView"
    width: parent ? parent.width : 680
    implicitHeight: column.implicitHeight + 12
    height: implicitHeight
    enabled: barInfo.phase !== "generating"

    readonly property var profileEntries: [{ id: "", name: qsTrId("bar.context.none") }].concat(barInfo.profiles)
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
    onRoomChanged: Qt.callLater(updateFormCap)
    onFormOpenChanged: Qt.callLater(updateFormCap)

    // The item that had the keyboard focus when the picker opened (usually the instruction field).
    // The picker is a window of its own; once it is gone, the focus goes back there.
    property Item focusBeforePicker: null
    Connections {
        target: barModel.editor
        function onChoosingDocumentChanged() {
            if (barModel.editor.choosingDocument)
                editor.focusBeforePicker = editor.Window.activeFocusItem
            else
                Qt.callLater(editor.restoreFocus)
        }
    }
    function restoreFocus() {
        const item = editor.focusBeforePicker
        editor.focusBeforePicker = null
        if (item && item.visible && item.enabled) item.forceActiveFocus()
    }

    Column {
        id: column
        x: 14
        width: parent.width - 28
        spacing: 10

        Rectangle {
            width: column.width
            height: 1
            color: Qt.rgba(theme.primary.r, theme.primary.g, theme.primary.b, 0.1)
        }
        PlainText {
            objectName: "serverNote"
            visible: !barModel.desktopContextAvailable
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
                    enabled: !barModel.editor.contextStorageBusy
                    PlainText {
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
                        onActivated: (index) => barModel.editor.selectedProfileID = editor.profileEntries[index].id
                        // The list in the bar's colours, one line per profile, never cut.
                        delegate: ItemDelegate {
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
                                text: modelData.name
                                font.pixelSize: 12
                                font.weight: profilePicker.currentIndex === index ? Font.DemiBold : Font.Normal
                                color: highlighted ? theme.onAccent : theme.primary
                                elide: Text.ElideRight
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                radius: 4
                                color: highlighted ? theme.accent : "transparent"
                            }
                        }
                        popup: Popup {
                            y: profilePicker.height + 2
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
                                color: theme.control
                                border.width: 1
                                border.color: Qt.rgba(theme.edge.r, theme.edge.g, theme.edge.b, 0.16)
                            }
                        }
                        background: Rectangle {
                            radius: 6
                            color: theme.control
                            border.width: 1
                            border.color: Qt.rgba(theme.edge.r, theme.edge.g, theme.edge.b, 0.14)
                        }
                        indicator: Icon {
                            x: profilePicker.width - width - 8
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "chevron.down"
                            size: 10
                        }
                        contentItem: PlainText {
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
                        anchors.verticalCenter: parent.verticalCenter
                        small: true
                        symbol: barInfo.hasSelectedProfile ? "pencil" : "plus"
                        help: qsTrId("bar.context.edit")
                        onClicked: barModel.editor.beginProfileEdit()
                    }
                    TextButton {
                        objectName: "newProfileButton"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: barInfo.hasSelectedProfile
                        small: true
                        symbol: "plus"
                        help: qsTrId("bar.context.new")
                        onClicked: barInfo.newProfile()
                    }
                    TextButton {
                        objectName: "clearContextButton"
                        anchors.verticalCenter: parent.verticalCenter
                        style: "link"
                        text: qsTrId("bar.context.clear")
                        onClicked: barModel.editor.clearContext()
                    }
                    Spinner {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: barModel.editor.contextStorageBusy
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
                    enabled: !barModel.editor.contextStorageBusy

                    Rectangle {
                        anchors.fill: parent
                        radius: 9
                        color: Qt.rgba(theme.primary.r, theme.primary.g, theme.primary.b, 0.035)
                    }
                    Column {
                        id: formColumn
                        x: 10
                        y: 10
                        width: parent.width - 20
                        spacing: 8

                        component FormField: TextBox {
                            property string key
                            width: formColumn.width
                            rounded: true
                            fontSize: 12
                            objectName: "field_" + key
                            text: editor.editing[key] !== undefined ? editor.editing[key] : ""
                            onEdited: (text) => { if (editor.formOpen && editor.editing[key] !== text) barModel.editor.setEditingField(key, text) }
                        }

                        FormField { key: "name"; placeholder: qsTrId("bar.context.profile_name") }
                        Row {
                            spacing: 8
                            FormField { key: "personName"; width: (formColumn.width - 8) / 2; placeholder: qsTrId("bar.context.person") }
                            FormField { key: "company"; width: (formColumn.width - 8) / 2; placeholder: qsTrId("bar.context.company") }
                        }
                        FormField { key: "occupation"; placeholder: qsTrId("bar.context.occupation") }
                        Row {
                            spacing: 8
                            PlainText {
                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTrId("bar.context.purpose")
                                font.pixelSize: 12
                            }
                            Segmented {
                                objectName: "rolePicker"
                                anchors.verticalCenter: parent.verticalCenter
                                width: 200
                                titles: [qsTrId("bar.context.personal"), qsTrId("bar.context.business")]
                                selectedIndex: editor.editing.role === "business" ? 1 : 0
                                onChosen: (index) => barModel.editor.setEditingField("role", index === 1 ? "business" : "personal")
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
                                visible: barInfo.hasSelectedProfile
                                small: true
                                style: "destructive"
                                text: qsTrId("bar.context.delete")
                                onClicked: barModel.editor.removeSelectedProfile()
                            }
                            Row {
                                anchors.right: parent.right
                                spacing: 8
                                TextButton {
                                    objectName: "cancelProfileButton"
                                    small: true
                                    text: qsTrId("bar.context.cancel")
                                    onClicked: barInfo.cancelProfileEdit()
                                }
                                TextButton {
                                    objectName: "saveProfileButton"
                                    small: true
                                    style: "prominent"
                                    text: qsTrId("bar.context.save")
                                    enabled: barInfo.canSaveProfile
                                    onClicked: barModel.editor.saveProfile()
                                }
                            }
                        }
                    }
                    PlainText {
                        id: purposeWidth
                        visible: false
                        text: qsTrId("bar.context.purpose")
                        font.pixelSize: 12
                    }
                }

                // C. custom instructions and D. their counter
                TextBox {
                    objectName: "instructionsField"
                    width: sections.width
                    rounded: true
                    fontSize: 12
                    minimumLines: 2
                    maximumLines: 3
                    placeholder: qsTrId("bar.context.instructions")
                    text: barModel.editor.customInstructions
                    onEdited: (text) => barModel.editor.customInstructions = text
                }
                PlainText {
                    objectName: "instructionsCounter"
                    visible: barInfo.instructionsCount > 900
                    text: barInfo.instructionsCount + "/1000"
                    font.pixelSize: 11
                    color: barInfo.instructionsCount > 1000 ? theme.red : theme.secondary
                }

                // E. attachments
                Column {
                    width: sections.width
                    spacing: 7
                    Row {
                        spacing: 8
                        TextButton {
                            objectName: "attachButton"
                            anchors.verticalCenter: parent.verticalCenter
                            small: true
                            symbol: "paperclip"
                            text: qsTrId("bar.context.attach")
                            enabled: barInfo.canAttach
                            onClicked: barModel.editor.chooseDocument()
                        }
                        Spinner {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: barModel.editor.importingDocument
                            size: 12
                        }
                        PlainText {
                            objectName: "attachHint"
                            anchors.verticalCenter: parent.verticalCenter
                            text: barModel.editor.importingDocument ? qsTrId("bar.context.importing") : qsTrId("bar.context.formats")
                            color: theme.secondary
                            font.pixelSize: 11
                        }
                    }
                    Repeater {
                        model: barInfo.attachments
                        Item {
                            required property var modelData
                            objectName: "attachment_" + modelData.name
                            width: sections.width
                            height: 20
                            Icon {
                                id: docIcon
                                anchors.verticalCenter: parent.verticalCenter
                                symbol: "doc.text"
                                size: 13
                            }
                            PlainText {
                                anchors.left: docIcon.right
                                anchors.leftMargin: 7
                                anchors.right: remove.left
                                anchors.rightMargin: 7
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.name
                                font.pixelSize: 12
                                elide: Text.ElideMiddle
                            }
                            IconButton {
                                id: remove
                                objectName: "removeAttachment"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                width: 20
                                height: 20
                                symbol: "xmark.circle.fill"
                                symbolSize: 13
                                label: qsTrId("bar.context.remove_attachment")
                                onClicked: barModel.editor.removeAttachmentWithID(modelData.id)
                            }
                        }
                    }
                }

                // F. output length
                Item {
                    objectName: "outputRow"
                    width: sections.width
                    height: 26
                    enabled: barModel.desktopContextAvailable
                    opacity: enabled ? 1 : 0.5
                    PlainText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTrId("bar.context.output")
                        font.pixelSize: 13
                    }
                    Segmented {
                        objectName: "outputPicker"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 300
                        titles: [qsTrId("bar.context.standard"), qsTrId("bar.context.extended")]
                        selectedIndex: barModel.editor.outputLength === 600 ? 1 : 0
                        onChosen: (index) => barModel.editor.outputLength = index === 1 ? 600 : 400
                    }
                }

                // G. privacy note
                PlainText {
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
            visible: barModel.editor.contextIssue !== ""
            width: column.width
            wrapMode: Text.Wrap
            text: barModel.editor.contextIssue
            color: theme.orange
            font.pixelSize: 12
        }
    }
}
