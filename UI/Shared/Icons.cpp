/*
 * Serves icon requests by splitting the id into symbol and colour, then either drawing the glyph
 * in code or rendering a bundled SVG and recolouring it. The provider's constructor registers the
 * drawings' resource first, which the lookups under ":/penwise" depend on.
 */
#include "UI/Shared/Icons.h"

#include <QPainter>
#include <QSvgRenderer>

#include "UI/StatusIcon.h"

// The drawings sit in a static library; this reference keeps them in every program.
static void initIconResources() { Q_INIT_RESOURCE(penwise_icons); }

namespace penwise {

QuickBarIconProvider::QuickBarIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) { initIconResources(); }

IconRequest IconRequest::parse(const QString& id, const QSize& requestedSize) {
    // Split at the last slash: "brand/80ff0000" gives the symbol "brand" and "#80ff0000", a
    // half-opaque red.
    const qsizetype slash = id.lastIndexOf(u'/');
    QColor color = slash < 0 ? QColor(Qt::black) : QColor(u'#' + id.mid(slash + 1));
    if (!color.isValid()) color = Qt::black;
    // Width and height fall back separately, so a request of 32 by 0 becomes 32 by 24.
    return {slash < 0 ? id : id.left(slash), color,
            QSize(requestedSize.width() > 0 ? requestedSize.width() : 24,
                  requestedSize.height() > 0 ? requestedSize.height() : 24)};
}

QImage tintedSymbol(const QString& path, QSize pixels, const QColor& color) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; clearing it first also makes the early return below
    // fully transparent.
    image.fill(Qt::transparent);
    QSvgRenderer svg(path);
    if (!svg.isValid()) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    // The drawing is black on transparent: keep its shape, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

QImage QuickBarIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const auto request = IconRequest::parse(id, requestedSize);
    if (size) *size = request.pixels;
    if (request.symbol == u"brand") return statusIconImage(request.pixels, 1.0, request.color);
    return tintedSymbol(QStringLiteral(":/penwise/shared/icons/%1.svg").arg(request.symbol), request.pixels,
                        request.color);
}

}  // namespace penwise
