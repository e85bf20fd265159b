pragma ComponentBehavior: Bound
import QtQuick

// A group of rows on a rounded card, with an optional caption under it.
Column {
    id: section
    default property alias rows: rowColumn.data
    property string footer
    property color footerColor: Theme.secondary
    width: parent ? parent.width : 480
    spacing: 6

    Rectangle {
        width: section.width
        height: rowColumn.implicitHeight
        radius: 8
        color: Theme.group
        border.width: 1
        border.color: Theme.separator
        Column {
            id: rowColumn
            width: parent.width
        }
    }
    PlainLabel {
        objectName: section.objectName + "Footer"
        visible: section.footer !== ""
        x: 10
        width: section.width - 20
        wrapMode: Text.Wrap
        text: section.footer
        color: section.footerColor
        font.pixelSize: Theme.captionSize
    }
}
