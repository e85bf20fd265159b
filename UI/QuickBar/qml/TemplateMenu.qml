pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import PenWise

// The template menu of the context toolbar, made when it is first opened: in the bar's colours;
// every title starts at the same place, the check mark sits in a column of its own before it.
Menu {
    id: menu
    objectName: "templateMenuPopup"
    required property QuickBarModel barModel
    required property QuickBarTheme theme
    // The templates by stored name and title key, and the titles by key.
    required property var templates
    required property var templateTitles
    padding: 4
    // The item that had the keyboard focus when the menu opened (set by the one who opens it).
    // However the menu closes (a choice by mouse or keys, Escape, a press outside), the focus
    // goes back there, so that typing and Return reach the field again.
    property Item returnFocusTo: null
    onClosed: {
        const item = returnFocusTo
        returnFocusTo = null
        if (item && item.visible && item.enabled) item.forceActiveFocus()
    }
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
        color: menu.theme.control
        border.width: 1
        border.color: Qt.rgba(menu.theme.edge.r, menu.theme.edge.g, menu.theme.edge.b, 0.16)
    }
    Repeater {
        model: menu.templates
        MenuItem {
            id: item
            required property var modelData
            required property int index
            objectName: "templateEntry_" + index
            readonly property bool current: menu.barModel.templateName === modelData.raw
            text: menu.templateTitles[modelData.key]
            implicitHeight: 24
            padding: 0
            leftPadding: 8
            rightPadding: 12
            Accessible.checkable: true
            Accessible.checked: current
            contentItem: Row {
                spacing: 6
                Icon {
                    theme: menu.theme
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "checkmark"
                    size: 12
                    tint: item.highlighted ? theme.onAccent : theme.primary
                    opacity: item.current ? 1 : 0
                }
                PlainText {
                    objectName: "entryText"
                    theme: menu.theme
                    anchors.verticalCenter: parent.verticalCenter
                    text: item.text
                    Accessible.ignored: true  // the item reads it
                    font.pixelSize: 13
                    color: item.highlighted ? theme.onAccent : theme.primary
                }
            }
            background: Rectangle {
                radius: 4
                color: item.highlighted ? menu.theme.accent : "transparent"
            }
            onTriggered: menu.barModel.selectTemplateNamed(modelData.raw)
        }
    }
}
