pragma ComponentBehavior: Bound
import QtQuick

// A row that shows a value beside its label, as plain text.
FormRow {
    id: valueRow
    property string value
    property color valueColor: Theme.secondary

    PlainLabel {
        objectName: valueRow.objectName + "Value"
        width: Math.min(implicitWidth, valueRow.width * 0.62)
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideMiddle
        text: valueRow.value
        color: valueRow.valueColor
    }
}
