#include "UI/StatusIcon.h"

#include <cmath>

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace penwise {

namespace {

constexpr qreal kSide = 18;  // the glyph's own square, in points

// Paints the glyph into `image`, whose logical size is `side` by `side`.
void paintGlyph(QImage& image, qreal side, const QColor& color) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The glyph's coordinates have their origin at the bottom left and y growing upward.
    painter.translate(0, side);
    painter.scale(side / kSide, -side / kSide);

    QPainterPath back;
    back.addRoundedRect(QRectF(6.5, 5.5, 10.5, 9.5), 3.6, 3.6);
    painter.strokePath(back, QPen(color, 1.5));

    QPainterPath front;
    front.addRoundedRect(QRectF(1, 3.5, 12, 10.5), 4, 4);
    front.moveTo(3, 4.5);
    front.lineTo(2, 1);
    front.lineTo(6.5, 3.6);
    front.closeSubpath();
    // Erase the back bubble's outline where the front bubble lies.
    front.setFillRule(Qt::WindingFill);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(front, Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    for (const qreal x : {3.1, 5.9, 8.7}) front.addEllipse(QRectF(x, 7.6, 2.2, 2.2));
    front.setFillRule(Qt::OddEvenFill);
    painter.fillPath(front, color);
}

// The tray glyph's fill and outline: near white and near black, each reading on the grounds where
// the other does not.
const QColor kTrayFill(0xf5, 0xf5, 0xf7);
const QColor kTrayOutline(0x1d, 0x1d, 0x1f);

QImage trayImage(QSize pixels, qreal ratio, QIcon::Mode mode) {
    QImage image = statusTrayImage(pixels, ratio);
    if (mode != QIcon::Disabled) return image;
    QImage faded(image.size(), QImage::Format_ARGB32_Premultiplied);
    faded.setDevicePixelRatio(image.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(0.5);
    painter.drawImage(QPointF(0, 0), image);
    return faded;
}

class StatusIconEngine final : public QIconEngine {
public:
    QIconEngine* clone() const override { return new StatusIconEngine; }
    QString key() const override { return QStringLiteral("penwise.status"); }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = std::min(rect.width(), rect.height());
        const QImage image = trayImage(QSize(side, side) * ratio, ratio, mode);
        painter->drawImage(
            QRectF(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side), image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // Qt asks with the size in device pixels already.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        const int side = std::min(size.width(), size.height());
        return QPixmap::fromImage(trayImage(QSize(side, side), scale > 0 ? scale : 1.0, mode));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(18, 18), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48)};
    }
};

}  // namespace

QImage statusIconImage(QSize pixels, qreal ratio, const QColor& color) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (pixels.isEmpty() || !(ratio > 0)) return image;
    image.setDevicePixelRatio(ratio);
    paintGlyph(image, std::min(pixels.width(), pixels.height()) / ratio, color);
    return image;
}

QImage statusTrayImage(QSize pixels, qreal ratio) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const int side = std::min(pixels.width(), pixels.height());
    if (side <= 0 || !(ratio > 0)) return image;
    // The outline is a device pixel wide at tray sizes and grows with the icon; the glyph shrinks
    // by as much on each side, so that the outline stays inside the square.
    const int outline = std::max(1, static_cast<int>(std::lround(side / 22.0)));
    const int inner = std::max(1, side - 2 * outline);
    const QImage fill = statusIconImage(QSize(inner, inner), 1.0, kTrayFill);
    const QImage edge = statusIconImage(QSize(inner, inner), 1.0, kTrayOutline);
    {
        QPainter painter(&image);
        // The glyph's shape in the outline's colour, moved by up to `outline` pixels every way,
        // and the glyph itself on top.
        for (int dy = -outline; dy <= outline; ++dy)
            for (int dx = -outline; dx <= outline; ++dx)
                if (dx * dx + dy * dy <= outline * outline + outline)
                    painter.drawImage(QPoint(outline + dx, outline + dy), edge);
        painter.drawImage(QPoint(outline, outline), fill);
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

const QIcon& statusIcon() {
    // Kept for the life of the process, like the status item that shows it.
    static const QIcon* icon = new QIcon(new StatusIconEngine);
    return *icon;
}

}  // namespace penwise
