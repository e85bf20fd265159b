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

// The status item's icon, made once on first use and shared (the quick bar's brand glyph uses
// the same one): drawn at each size and device pixel ratio asked of it, in the colour of the
// application palette's window text (tray hosts on Linux do not tint icons).
const QIcon& statusIcon();

}  // namespace penwise
