pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import PenWise

// Mode, template, the context editor's chip and the account button.
Item {
    id: bar
    objectName: "contextToolbar"
    required property QuickBarModel barModel
    required property QuickBarPresentation barInfo
    required property QuickBarTheme theme
    width: parent ? parent.width : 680
    implicitHeight: 26 + 10
    height: implicitHeight
    enabled: barInfo.phase !== "generating"

    readonly property var templates: [
        { raw: "friend", key: "bar.template.friend" },
        { raw: "business", key: "bar.template.business" },
        { raw: "customer", key: "bar.template.customer" },
        { raw: "custom", key: "bar.template.custom" }
    ]
    readonly property var templateTitles: ({
        "bar.template.friend": qsTrId("bar.template.friend"),
        "bar.template.business": qsTrId("bar.template.business"),
        "bar.template.customer": qsTrId("bar.template.customer"),
        "bar.template.custom": qsTrId("bar.template.custom")
    })
    function templateTitle(raw) {
        for (const t of templates) if (t.raw === raw) return templateTitles[t.key]
        return ""
    }

    Item {
        x: 14
        y: 10
        width: parent.width - 28
        height: 26

        PlainText {
            id: modeTitle
            theme: bar.theme
            anchors.verticalCenter: parent.verticalCenter
            text: qsTrId("bar.mode")
            color: theme.secondary
            font.pixelSize: 12
        }
        Segmented {
            id: modePicker
            objectName: "modePicker"
            theme: bar.theme
            anchors.left: modeTitle.right
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            width: 210
            titles: [qsTrId("bar.mode.message"), qsTrId("bar.mode.reply")]
            selectedIndex: bar.barInfo.mode === "compose" ? 0 : 1
            onChosen: (index) => index === 1 ? bar.barModel.selectReplyMode() : bar.barModel.dismissCopied()
        }
        Item {
            id: templateButton
            objectName: "templateMenu"
            anchors.left: modePicker.right
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: templateRow.implicitWidth + 8
            height: 24
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTrId("bar.template")
            opacity: enabled ? 1 : 0.5
            Row {
                id: templateRow
                anchors.centerIn: parent
                spacing: 5
                Icon {
                    theme: bar.theme
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "text.bubble"
                    tint: theme.primary
                    size: 13
                }
                PlainText {
                    objectName: "templateLabel"
                    theme: bar.theme
                    Accessible.ignored: true  // the menu button reads it
                    anchors.verticalCenter: parent.verticalCenter
                    text: bar.templateTitle(bar.barModel.templateName)
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
                Icon {
                    theme: bar.theme
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "chevron.down"
                    size: 9
                }
            }
            // The menu is made when first asked for, not with the bar.
            property Menu menu: null
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    if (!templateButton.menu) templateButton.menu = templateMenu.createObject(templateButton) as Menu
                    templateButton.menu.popup(templateButton, 0, templateButton.height)
                }
            }
            // The menu in the bar's colours; every title starts at the same place, the check
            // mark sits in a column of its own before it.
            Component {
                id: templateMenu
                Menu {
                    objectName: "templateMenuPopup"
                    padding: 4
                    // As wide as its widest title needs, in every language.
                    implicitWidth: {
                        let widest = implicitBackgroundWidth
                        for (let i = 0; i < count; ++i)
                            widest = Math.max(widest, itemAt(i).implicitWidth + leftPadding + rightPadding)
                        return widest
                    }
                    background: Rectangle {
                        objectName: "templateMenuBackground"
                        implicitWidth: 180
                        radius: 7
                        color: bar.theme.control
                        border.width: 1
                        border.color: Qt.rgba(bar.theme.edge.r, bar.theme.edge.g, bar.theme.edge.b, 0.16)
                    }
                    Repeater {
                        model: bar.templates
                        MenuItem {
                            id: item
                            required property var modelData
                            required property int index
                            objectName: "templateEntry_" + index
                            readonly property bool current: bar.barModel.templateName === modelData.raw
                            text: bar.templateTitles[modelData.key]
                            implicitHeight: 24
                            padding: 0
                            leftPadding: 8
                            rightPadding: 12
                            Accessible.checkable: true
                            Accessible.checked: current
                            contentItem: Row {
                                spacing: 6
                                Icon {
                                    theme: bar.theme
                                    anchors.verticalCenter: parent.verticalCenter
                                    symbol: "checkmark"
                                    size: 12
                                    tint: item.highlighted ? theme.onAccent : theme.primary
                                    opacity: item.current ? 1 : 0
                                }
                                PlainText {
                                    objectName: "entryText"
                                    theme: bar.theme
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: item.text
                                    Accessible.ignored: true  // the item reads it
                                    font.pixelSize: 13
                                    color: item.highlighted ? theme.onAccent : theme.primary
                                }
                            }
                            background: Rectangle {
                                radius: 4
                                color: item.highlighted ? bar.theme.accent : "transparent"
                            }
                            onTriggered: bar.barModel.selectTemplateNamed(modelData.raw)
                        }
                    }
                }
            }
        }
        Item {
            id: contextChip
            objectName: "contextChip"
            anchors.right: account.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: chipRow.implicitWidth + 8
            height: 24
            readonly property color foreground: bar.barModel.advancedExpanded ? bar.theme.accent : bar.theme.secondary
            Accessible.role: Accessible.Button
            Accessible.name: qsTrId("bar.context.title")
            Accessible.description: bar.barModel.advancedExpanded ? qsTrId("bar.context.expanded") : qsTrId("bar.context.collapsed")
            Accessible.onPressAction: if (contextChip.enabled) bar.barModel.advancedExpanded = !bar.barModel.advancedExpanded
            opacity: enabled ? 1 : 0.5
            Row {
                id: chipRow
                anchors.centerIn: parent
                spacing: 5
                Rectangle {
                    objectName: "contextDot"
                    visible: bar.barModel.hasAdvancedContext
                    anchors.verticalCenter: parent.verticalCenter
                    width: 5
                    height: 5
                    radius: 2.5
                    color: bar.theme.accent
                }
                PlainText {
                    theme: bar.theme
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: true  // the chip reads it
                    text: qsTrId("bar.context.title")
                    color: contextChip.foreground
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
                Icon {
                    theme: bar.theme
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: bar.barModel.advancedExpanded ? "chevron.up" : "chevron.down"
                    tint: contextChip.foreground
                    size: 10
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: bar.barModel.advancedExpanded = !bar.barModel.advancedExpanded
            }
        }
        IconButton {
            id: account
            objectName: "accountButton"
            theme: bar.theme
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 26
            height: 26
            symbol: "person.crop.circle"
            label: qsTrId("settings.account")
            onClicked: bar.barModel.openAccountSettings()
        }
    }
}
