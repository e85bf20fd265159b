#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>

namespace penwise {

// The application's glyph: two overlapping speech bubbles, the front one solid with three round
// holes. It is drawn in code in one colour on a transparent ground (only its alpha carries the
// shape), at any size.

// The glyph at `pixels` (device pixels) for a device pixel ratio of `ratio`, in `color`.
QImage statusIconImage(QSize pixels, qreal ratio, const QColor& color);

// The glyph as the tray shows it: light, inside a dark outline, so that it reads on a light tray
// and on a dark one alike. Tray hosts on Linux do not tint icons, and the tray's background is
// the desktop's, not the application's appearance: the drawing never depends on the palette.
QImage statusTrayImage(QSize pixels, qreal ratio);

// The status item's icon, made once on first use and shared: statusTrayImage at each size and
// device pixel ratio asked of it (half opaque when disabled).
const QIcon& statusIcon();

}  // namespace penwise
