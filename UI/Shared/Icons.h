#pragma once

#include <QColor>
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

namespace penwise {

// An image provider's request "<symbol>/<colour>": the symbol, the colour given as hexadecimal
// ARGB (black when missing or unreadable), and the size in pixels (24 by 24 unless asked for).
struct IconRequest {
    QString symbol;
    QColor color;
    QSize pixels;

    static IconRequest parse(const QString& id, const QSize& requestedSize);
};

// The black-on-transparent drawing at `path` rendered at `pixels`, its shape filled with `color`;
// fully transparent when the drawing cannot be read.
QImage tintedSymbol(const QString& path, QSize pixels, const QColor& color);

// The quick bar's icons for Qt Quick, as image://penwise/<symbol>/<colour>: the bundled symbol
// drawings (UI/Shared/icons), and "brand" for the application's glyph (the status icon's
// drawing), in the colour given as hexadecimal ARGB. The settings window falls back to them.
class QuickBarIconProvider final : public QQuickImageProvider {
public:
    QuickBarIconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace penwise
