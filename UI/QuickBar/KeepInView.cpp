#include "UI/QuickBar/KeepInView.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <utility>

namespace penwise {

namespace {

// How far a view `size` long must move along one axis so that the span [low, high] of it shows
// with `margin` on both sides (less where the view is too short for the whole margin): nothing
// when it shows already; a span longer than the view shows from its start.
qreal shiftToShow(qreal low, qreal high, qreal size, qreal margin) {
    const qreal spare = size - (high - low);
    if (spare <= 0) return low;
    margin = std::min(margin, spare / 2);
    if (low - margin < 0) return low - margin;
    if (high + margin > size) return high + margin - size;
    return 0;
}

// Moves the Flickable `area` by `shift` along one axis, never past its content's ends (its
// margins included); returns how far it moved.
qreal scrollBy(QQuickItem* area, qreal shift, Qt::Orientation axis) {
    if (shift == 0) return 0;
    const bool vertical = axis == Qt::Vertical;
    const char* position = vertical ? "contentY" : "contentX";
    const qreal before = area->property(vertical ? "topMargin" : "leftMargin").toReal();
    const qreal after = area->property(vertical ? "bottomMargin" : "rightMargin").toReal();
    const qreal start = area->property(vertical ? "originY" : "originX").toReal() - before;
    const qreal length = area->property(vertical ? "contentHeight" : "contentWidth").toReal() + before + after;
    const qreal end = std::max(start, start + length - (vertical ? area->height() : area->width()));
    const qreal now = area->property(position).toReal();
    const qreal target = std::clamp(now + shift, start, end);
    if (target == now) return 0;
    area->setProperty(position, target);
    return target - now;
}

// The Flickable whose content `item` is, or null.
QQuickItem* areaAround(QQuickItem* item) {
    QQuickItem* area = item->parentItem();
    if (!area || !area->inherits("QQuickFlickable")) return nullptr;
    return area->property("contentItem").value<QQuickItem*>() == item ? area : nullptr;
}

}  // namespace

KeepInView::KeepInView(QObject* parent) : QObject(parent) {}

KeepInView::~KeepInView() {
    if (pressedIn_) pressedIn_->removeEventFilter(this);
}

void KeepInView::setItem(QQuickItem* item) {
    if (item == item_) return;
    item_ = item;
    emit itemChanged();
}

void KeepInView::setField(QQuickItem* field) {
    if (field == field_) return;
    if (field_) field_->disconnect(this);
    field_ = field;
    if (field_) {
        connect(field_, &QQuickItem::activeFocusChanged, this, &KeepInView::focusChanged);
        // The caret of a text edit or a text input; other controls are shown as they take the
        // keyboard only.
        const QMetaObject* meta = field_->metaObject();
        const int caret = meta->indexOfProperty("cursorRectangle");
        if (caret >= 0 && meta->property(caret).hasNotifySignal()) {
            connect(field_, meta->property(caret).notifySignal(), this,
                    staticMetaObject.method(staticMetaObject.indexOfSlot("caretMoved()")));
        }
    }
    emit fieldChanged();
}

void KeepInView::setMargin(qreal margin) {
    if (margin == margin_) return;
    margin_ = margin;
    emit marginChanged();
}

void KeepInView::reveal(QQuickItem* item, QQuickItem* from, QRectF rect, qreal margin) {
    if (!item || !from) return;
    QQuickItem* space = from;
    for (QQuickItem* content = item; content; content = content->parentItem()) {
        QQuickItem* area = areaAround(content);
        if (!area) continue;
        rect = space->mapRectToItem(area, rect);
        space = area;
        const qreal dy = scrollBy(area, shiftToShow(rect.top(), rect.bottom(), area->height(), margin), Qt::Vertical);
        const qreal dx = scrollBy(area, shiftToShow(rect.left(), rect.right(), area->width(), margin), Qt::Horizontal);
        // What this area still hides, the areas around it cannot show.
        const qreal top = std::max<qreal>(rect.top() - dy, 0);
        const qreal bottom = std::min<qreal>(rect.bottom() - dy, area->height());
        const qreal left = std::max<qreal>(rect.left() - dx, 0);
        const qreal right = std::min<qreal>(rect.right() - dx, area->width());
        if (bottom < top || right < left) return;
        rect = QRectF(QPointF(left, top), QPointF(right, bottom));
    }
}

void KeepInView::focusChanged(bool hasFocus) {
    if (hasFocus) schedule(Show::box);
}

void KeepInView::caretMoved() {
    if (field_ && field_->hasActiveFocus()) schedule(Show::caret);
}

void KeepInView::schedule(Show what) {
    pending_ = std::max(pending_, what);
    if (queued_) return;
    queued_ = true;
    QMetaObject::invokeMethod(this, &KeepInView::apply, Qt::QueuedConnection);
}

void KeepInView::apply() {
    queued_ = false;
    if (pending_ == Show::nothing || !item_ || !field_ || !field_->hasActiveFocus() || !item_->isVisible()) {
        pending_ = Show::nothing;
        return;
    }
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        waitForRelease();
        return;
    }
    if (std::exchange(pending_, Show::nothing) == Show::box) {
        reveal(item_, item_, QRectF(0, 0, item_->width(), item_->height()), margin_);
    } else {
        reveal(item_, field_, field_->property("cursorRectangle").toRectF(), margin_);
    }
}

void KeepInView::waitForRelease() {
    QQuickWindow* window = field_ ? field_->window() : nullptr;
    if (window == pressedIn_) return;
    if (pressedIn_) pressedIn_->removeEventFilter(this);
    pressedIn_ = window;
    if (pressedIn_) pressedIn_->installEventFilter(this);
}

bool KeepInView::eventFilter(QObject* watched, QEvent* event) {
    // The release is seen before the window delivers it; what it does there comes first.
    if (watched == pressedIn_ && event->type() == QEvent::MouseButtonRelease &&
        QGuiApplication::mouseButtons() == Qt::NoButton) {
        pressedIn_->removeEventFilter(this);
        pressedIn_ = nullptr;
        if (pending_ != Show::nothing) schedule(pending_);
    }
    return false;
}

}  // namespace penwise
