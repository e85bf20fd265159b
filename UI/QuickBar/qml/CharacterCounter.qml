pragma ComponentBehavior: Bound
import QtQuick

// "count/limit", red once over the limit.
PlainText {
    property int count
    property int limit

    objectName: "characterCounter"
    text: count + "/" + limit
    font.pixelSize: 11
    font.weight: Font.Medium
    color: count > limit ? theme.red : theme.secondary
    Accessible.name: qsTrId("bar.counter", limit).arg(count)
}
