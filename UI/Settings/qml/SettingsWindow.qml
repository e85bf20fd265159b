pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import PenWise

// The settings window's content: the tab toolbar over the selected pane. Every pane is built
// once and kept; the window takes the selected pane's height. The controls inside take their
// colours from the application's palette, through this root.
Pane {
    id: root
    objectName: "settingsRoot"
    required property AppSettings settings
    required property SettingsPresentation info
    property int currentTab: 0
    signal tabChosen(int index)

    readonly property var panes: [general, voice, account, about]
    readonly property var tabs: [
        { title: qsTrId("settings.general"), symbol: "gearshape" },
        { title: qsTrId("settings.voice"), symbol: "mic" },
        { title: qsTrId("settings.account"), symbol: "person.crop.circle" },
        { title: qsTrId("settings.about"), symbol: "info.circle" }
    ]
    readonly property string title: tabs[currentTab] ? tabs[currentTab].title : ""

    implicitWidth: 520
    implicitHeight: toolbar.implicitHeight + (panes[currentTab] ? panes[currentTab].implicitHeight : 0)
    padding: 0
    background: Rectangle {
        color: Theme.window
    }
    palette {
        window: Theme.palette.window
        windowText: Theme.palette.windowText
        base: Theme.palette.base
        alternateBase: Theme.palette.alternateBase
        text: Theme.palette.text
        button: Theme.palette.button
        buttonText: Theme.palette.buttonText
        highlight: Theme.palette.highlight
        highlightedText: Theme.palette.highlightedText
        light: Theme.palette.light
        midlight: Theme.palette.midlight
        mid: Theme.palette.mid
        dark: Theme.palette.dark
        shadow: Theme.palette.shadow
        placeholderText: Theme.palette.placeholderText
    }

    TabStrip {
        id: toolbar
        objectName: "tabStrip"
        width: root.width
        height: implicitHeight
        tabs: root.tabs
        currentIndex: root.currentTab
        onChosen: index => root.tabChosen(index)
    }
    Item {
        anchors.top: toolbar.bottom
        width: root.width
        height: root.height - toolbar.height

        GeneralPane {
            id: general
            objectName: "generalPane"
            settings: root.settings
            info: root.info
            visible: root.currentTab === 0
        }
        VoicePane {
            id: voice
            objectName: "voicePane"
            settings: root.settings
            visible: root.currentTab === 1
        }
        AccountPane {
            id: account
            objectName: "accountPane"
            info: root.info
            visible: root.currentTab === 2
        }
        AboutPane {
            id: about
            objectName: "aboutPane"
            info: root.info
            visible: root.currentTab === 3
        }
    }
}
