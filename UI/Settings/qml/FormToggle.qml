pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion

// A row with a switch. `checked` shows the value; a switch by the user emits `toggled` and the
// switch follows `checked` again, so it always shows what was stored.
FormRow {
    id: toggle
    property bool checked
    signal toggled(bool on)

    Switch {
        id: control
        objectName: toggle.objectName + "Switch"
        checked: toggle.checked
        padding: 0
        Accessible.name: toggle.label
        indicator: Rectangle {
            implicitWidth: 36
            implicitHeight: 20
            x: control.leftPadding
            y: (control.height - height) / 2
            radius: 10
            color: control.checked ? Theme.palette.highlight : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.2)
            border.width: control.visualFocus ? 2 : 0
            border.color: Theme.accent
            Rectangle {
                width: 16
                height: 16
                radius: 8
                y: 2
                x: control.checked ? parent.width - width - 2 : 2
                color: "white"
                border.width: 1
                border.color: Qt.rgba(0, 0, 0, 0.12)
            }
        }
        onToggled: {
            const on = checked;
            checked = Qt.binding(() => toggle.checked);
            toggle.toggled(on);
        }
    }
}
