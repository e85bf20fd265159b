#include "UI/QuickPanel.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QStyleHints>
#include <QSurfaceFormat>

#include <algorithm>
#include <cmath>
#include <functional>

#include "System/PanelWindowSystem.h"
#include "UI/QuickPanelGeometry.h"

namespace penwise {

namespace {

// Until the quick bar's views move in: the card alone.
constexpr char kPlaceholder[] = R"(
import QtQuick
Item {
    id: root
    property bool translucent: true
    SystemPalette { id: colors; colorGroup: SystemPalette.Active }
    Rectangle {
        objectName: "cardBackground"
        anchors.fill: parent
        anchors.margins: 18
        radius: 16
        color: colors.window
        border.width: 1
        border.color: Qt.rgba(colors.windowText.r, colors.windowText.g, colors.windowText.b, 0.08)
    }
}
)";

// A rounded rectangle as the X server can cut a window to: whole pixel rows, each as wide as the
// rounded outline is at its middle.
QRegion roundedRegion(const QRect& r, double radius) {
    radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2.0);
    const int rows = static_cast<int>(std::ceil(radius));
    QList<QRect> rects;
    for (int row = 0; row < rows; ++row) {
        const double dy = radius - (row + 0.5);
        const int inset = static_cast<int>(std::lround(radius - std::sqrt(std::max(0.0, radius * radius - dy * dy))));
        rects.append(QRect(r.x() + inset, r.y() + row, r.width() - 2 * inset, 1));
        rects.append(QRect(r.x() + inset, r.bottom() - row, r.width() - 2 * inset, 1));
    }
    rects.append(QRect(r.x(), r.y() + rows, r.width(), r.height() - 2 * rows));
    // A region is a list of bands from top to bottom: unsorted, it comes apart when joined with another.
    std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) { return a.y() < b.y(); });
    QRegion region;
    region.setRects(rects.constData(), static_cast<int>(rects.size()));
    return region;
}

double effectiveOpacity(const QQuickItem* item) {
    double opacity = 1;
    for (; item != nullptr; item = item->parentItem()) opacity *= item->opacity();
    return opacity;
}

// X counts in device pixels. Qt keeps each screen's origin and scales what lies beyond it.
QRect fromDevicePixels(const QRect& rect, qreal fallbackRatio) {
    QPoint origin;
    qreal ratio = fallbackRatio;
    const auto screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        const QRect logical = screen->geometry();
        const qreal r = screen->devicePixelRatio();
        if (QRect(logical.topLeft(), (QSizeF(logical.size()) * r).toSize()).contains(rect.center())) {
            origin = logical.topLeft();
            ratio = r;
            break;
        }
    }
    return QRect(origin + (rect.topLeft() - origin) / ratio, (QSizeF(rect.size()) / ratio).toSize());
}

bool isOurWindow(std::uint32_t id) {
    const auto windows = QGuiApplication::allWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [id](QWindow* w) { return w->handle() != nullptr && w->winId() == id; });
}

}  // namespace

QuickPanel::QuickPanel(Options options) {
    // Watched before the owner is asked, so that no change in between goes unseen.
    if (!options.translucent && panelx11::available())
        compositorWatcher_ = std::make_unique<panelx11::CompositorWatch>(
            [this](bool compositing) { setTranslucent(alphaChannel_ && compositing); });
    alphaChannel_ = options.translucent.value_or(panelx11::available() ? panelx11::compositing() : true);
    translucent_ = alphaChannel_;
    engine_ = options.engine;
    if (engine_ == nullptr) {
        ownEngine_ = std::make_unique<QQmlEngine>();
        engine_ = ownEngine_.get();
    }
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setTitle(QStringLiteral("Pen Wise"));
    if (alphaChannel_) {
        QSurfaceFormat surface = format();
        surface.setAlphaBufferSize(8);
        setFormat(surface);
    }
    setColor(translucent_ ? QColor(Qt::transparent) : opaqueFill_);
    setPanelFrame(QRectF(0, 0, panelgeometry::kWidth, panelgeometry::kInitialHeight));
    create();
    if (panelx11::available()) {
        // The global shortcut's key press must not count as the panel losing the focus.
        grabWatcher_ = std::make_unique<panelx11::FocusWatch>(panelx11::FocusWatch::Handlers{
            .window = [this] { return handle() ? static_cast<std::uint32_t>(winId()) : 0u; },
            .keyboardGrab =
                [this](bool grabbed) {
                    const bool ended = keyboardGrabbed_ && !grabbed;
                    keyboardGrabbed_ = grabbed;
                    if (ended) emit keyboardGrabEnded();
                },
            .focusIn = [this] { focusedSincePresented_ = true; },
        });
        placeWatcher_ = std::make_unique<panelx11::PlaceWatch>(panelx11::PlaceWatch::Handlers{
            .window = [this] { return handle() ? static_cast<std::uint32_t>(winId()) : 0u; },
            .reported =
                [this](const panelx11::PlaceWatch::Report& report) {
                    const QRect device(report.x, report.y, static_cast<int>(report.width),
                                       static_cast<int>(report.height));
                    if (report.takenIn) {
                        emit takenIn(fromDevicePixels(device, devicePixelRatio()));
                        return;
                    }
                    // A size alone is the window's own, in its own screen's device pixels.
                    emit geometryReported(report.placed
                                              ? fromDevicePixels(device, devicePixelRatio())
                                              : QRect(QPoint(), (QSizeF(device.size()) / devicePixelRatio()).toSize()),
                                          report.placed);
                },
        });
    }
    connect(this, &QWindow::activeChanged, this, [this] {
        if (isActive()) focusedSincePresented_ = true;
    });
    // Without a compositor the window is cut to the cards and open popups, so that no margin,
    // square corner or gap between two cards shows the window's fill; each frame brings the
    // outline up to date.
    connect(this, &QQuickWindow::afterAnimating, this, &QuickPanel::updateShape);
    setContent(makePlaceholder());
}

QuickPanel::~QuickPanel() { delete content_.data(); }

void QuickPanel::setOpaqueFill(const QColor& color) {
    opaqueFill_ = color;
    if (!translucent_) setColor(color);
}

// A compositor that stops leaves the window's see-through pixels black, margin, shadows and all:
// it becomes opaque and cut to its cards at once, shown or not, and the views drop their shadows
// and see-through colours. One that comes back finds it see-through again.
void QuickPanel::setTranslucent(bool translucent) {
    if (translucent == translucent_) return;
    translucent_ = translucent;
    setColor(translucent ? QColor(Qt::transparent) : opaqueFill_);
    shape_ = QRegion();
    if (translucent)
        setMask(QRegion());
    else
        updateShape();
    emit translucentChanged();
}

QRectF QuickPanel::panelFrame() const { return QRectF(geometry()); }

void QuickPanel::setPanelFrame(const QRectF& frame) {
    setGeometry(windowGeometry(frame));
    layoutContent();
}

QRect QuickPanel::windowGeometry(const QRectF& frame) {
    QRect rect(qRound(frame.x()), qRound(frame.y()), qRound(frame.width()), qRound(frame.height()));
    rect.setWidth(std::max(rect.width(), 1));
    rect.setHeight(std::max(rect.height(), 1));
    return rect;
}

void QuickPanel::setContent(QQuickItem* item) {
    if (item == content_) return;
    delete content_.data();
    content_ = item;
    if (item != nullptr) {
        item->setParentItem(contentItem());
        layoutContent();
    }
}

void QuickPanel::layoutContent() {
    if (!content_) return;
    content_->setPosition(QPointF(0, 0));
    content_->setSize(panelFrame().size());
    updateShape();
}

void QuickPanel::updateShape() {
    if (translucent_ || !content_) return;
    QRegion shape;
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        if (item->objectName() == QLatin1String("cardBackground") && effectiveOpacity(item) > 0.01) {
            const QRect rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
            shape += roundedRegion(rect, item->property("radius").toDouble());
        }
        for (QQuickItem* child : item->childItems()) collect(child);
    };
    collect(content_);
    // An open menu or tooltip lives in the window's overlay and may reach past the cards.
    const std::function<void(QQuickItem*)> popups = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        if (QByteArrayView(item->metaObject()->className()).contains("PopupItem")) {
            if (effectiveOpacity(item) > 0.01) {
                const QRect rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
                const auto* background = item->property("background").value<QQuickItem*>();
                shape += roundedRegion(rect, background ? background->property("radius").toDouble() : 0);
            }
            return;
        }
        for (QQuickItem* child : item->childItems())
            if (child != content_) popups(child);
    };
    popups(contentItem());
    // Content without a card (a placeholder) keeps the whole window.
    if (shape.isEmpty()) shape = QRegion(0, 0, width(), height());
    if (shape == shape_) return;
    shape_ = shape;
    setMask(shape);
}

QQuickItem* QuickPanel::makePlaceholder() {
    QQmlComponent component(engine_);
    component.setData(QByteArray(kPlaceholder), QUrl(QStringLiteral("qrc:/penwise/PanelPlaceholder.qml")));
    QObject* object = component.createWithInitialProperties({{QStringLiteral("translucent"), translucent_}});
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item == nullptr) {
        delete object;
        qWarning("quick panel: the placeholder content did not load: %s", qPrintable(component.errorString()));
        return nullptr;
    }
    item->setObjectName(QStringLiteral("panelPlaceholder"));
    return item;
}

bool QuickPanel::focusIsOurs() const {
    if (!panelx11::available()) return false;
    const std::uint32_t focus = panelx11::focusedWindow();
    return focus != 0 && isOurWindow(focus);
}

void QuickPanel::present(std::uint32_t userTime) {
    focusedSincePresented_ = false;
    pressArmed_ = false;
    endUserMove();
    if (panelx11::available()) {
        const std::uint32_t active = panelx11::activeWindow();
        if (!isOurWindow(active)) previousActive_ = active;
        if (!isVisible()) panelx11::setPanelStates(static_cast<std::uint32_t>(winId()));
    }
    show();
    raise();
    // One activation request only: a second one, answered late, would take the focus back from
    // the window the user turned to in the meantime.
    if (userTime != 0 && panelx11::available()) {
        panelx11::activate(static_cast<std::uint32_t>(winId()), userTime, panelx11::Source::application);
    } else {
        requestActivate();
    }
}

void QuickPanel::dismiss() {
    const bool hadFocus = isActive();
    pressArmed_ = false;
    endUserMove();
    hide();
    if (hadFocus && previousActive_ != 0) panelx11::activate(previousActive_, 0, panelx11::Source::user);
    previousActive_ = 0;
}

bool QuickPanel::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) break;
        key->ignore();
        QQuickWindow::event(event);
        if (!key->isAccepted()) {
            key->accept();
            if (onEscape) onEscape();
        }
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        endUserMove();
        pressArmed_ = false;
        mouse->ignore();
        const bool handled = QQuickWindow::event(event);
        if (mouse->isAccepted() || mouse->button() != Qt::LeftButton) return handled;
        // Nothing in the content took the press. Only the card's own background can start a
        // move, and only once the pointer travels: a tap (a click without a hold) moves nothing.
        if (!onCardBackground(mouse->scenePosition())) return handled;
        pressArmed_ = true;
        pressAt_ = mouse->globalPosition();
        grip_ = mouse->position();
        mouse->accept();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (manualMove_) {
            followPointer(mouse->globalPosition());
            return true;
        }
        if (pressArmed_) {
            const QPointF travelled = mouse->globalPosition() - pressAt_;
            if ((mouse->buttons() & Qt::LeftButton) &&
                travelled.manhattanLength() >= QGuiApplication::styleHints()->startDragDistance())
                beginUserMove(mouse->globalPosition());
            return true;
        }
        // The pointer is ours again without a button: a move the window manager ran has ended.
        if (userMoving_ && mouse->buttons() == Qt::NoButton) endUserMove();
        break;
    }
    case QEvent::MouseButtonRelease:
        if (manualMove_ || pressArmed_) {
            pressArmed_ = false;
            endUserMove();
            return true;
        }
        if (userMoving_) endUserMove();
        break;
    case QEvent::Enter:
        // The window manager hands the pointer back when the move it ran ends.
        if (userMoving_ && !manualMove_) endUserMove();
        break;
    default:
        break;
    }
    return QQuickWindow::event(event);
}

bool QuickPanel::onCardBackground(QPointF scenePoint) const {
    bool onCard = false;
    const std::function<bool(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (!item->isVisible()) return true;
        if (item != content_ && item->contains(item->mapFromScene(scenePoint))) {
            const bool takesInput = item->acceptedMouseButtons() != Qt::NoButton || item->acceptTouchEvents() ||
                                    (item->flags() & QQuickItem::ItemAcceptsInputMethod) || item->activeFocusOnTab();
            if (takesInput) return false;
            if (item->objectName() == QLatin1String("cardBackground")) onCard = true;
        }
        const auto children = item->childItems();
        return std::all_of(children.begin(), children.end(), visit);
    };
    return content_ && visit(content_) && onCard;
}

void QuickPanel::beginUserMove(QPointF globalPoint) {
    pressArmed_ = false;
    userMoving_ = true;
    emit userMoveStarted();
    // The point the user took stays under the pointer. The window manager keeps the offset between
    // the pointer and the window as it finds them when it starts the move, however late that is:
    // the window is placed for the pointer as it is now (it may be well past this motion), and the
    // move named from that same pointer position.
    if (panelx11::available()) {
        const qreal ratio = devicePixelRatio();
        if (panelx11::startMove(static_cast<std::uint32_t>(winId()), qRound(grip_.x() * ratio),
                                qRound(grip_.y() * ratio))) {
            // Qt's own request follows ours, which the window manager has begun by then (one
            // already moving the window ignores it): it is what has Qt follow the button held
            // over to the window manager, and hear of its release.
            startSystemMove();
            panelx11::flush();
            return;
        }
    } else if (startSystemMove()) {
        return;
    }
    manualMove_ = true;
    followPointer(globalPoint);
}

void QuickPanel::followPointer(QPointF globalPoint) {
    const QPoint at = (globalPoint - grip_).toPoint();
    setPosition(at);
    // On X the window manager or the server tells where the window went; elsewhere it goes
    // where it is asked, and the toolkit may tell only after the move ended.
    if (!placeWatcher_) emit geometryReported(QRect(at, size()), true);
}

void QuickPanel::endUserMove() {
    manualMove_ = false;
    if (!userMoving_) return;
    userMoving_ = false;
    emit userMoveEnded();
}

}  // namespace penwise
