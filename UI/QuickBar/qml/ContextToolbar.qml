pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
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
            // The menu, and the controls it is made of, load when it is first opened, not with the
            // bar. It is held untyped: naming its type here would load them with the bar too.
            property var menu: null
            function openMenu() {
                if (!menu) {
                    menu = Qt.createComponent("TemplateMenu.qml").createObject(templateButton, {
                        barModel: bar.barModel, theme: bar.theme, templates: bar.templates,
                        templateTitles: bar.templateTitles
                    })
                }
                // The menu takes the keyboard while it is open and gives it back to the field.
                menu.returnFocusTo = templateButton.Window.activeFocusItem
                menu.popup(templateButton, 0, templateButton.height)
            }
            Accessible.onPressAction: if (templateButton.enabled) templateButton.openMenu()
            MouseArea {
                anchors.fill: parent
                onClicked: templateButton.openMenu()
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
