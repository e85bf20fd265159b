pragma ComponentBehavior: Bound
import QtQuick

// The application's glyph, the status icon's drawing in the accent colour.
Icon {
    objectName: "brandIcon"
    symbol: "brand"
    tint: theme.accent
    size: 22
    Accessible.ignored: true
}
