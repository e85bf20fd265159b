/*
 * Computes the panel's frame from plain values and keeps no state between calls. A showing goes
 * through place, which takes a raw frame and its anchored edge from position and then clamps the
 * frame. The caller keeps that edge flag and passes it to resized and movedTo, so later changes
 * work from the same edge. The remembered case of position and fractions are inverses and must
 * change together.
 */
#include "UI/QuickPanelGeometry.h"

#include <algorithm>

namespace penwise::panelgeometry {

namespace {
constexpr double kDefaultX = 0.5;
constexpr double kDefaultY = 0.78;
constexpr double kTopOffset = 0.22;  // the card's top edge below the visible top, of the visible height
constexpr double kBottomGap = 24;    // the card's bottom edge above the visible bottom
}  // namespace

Placed position(Placement placement, std::optional<Fractions> remembered, const Rect& visible, double height) {
    Placed placed;
    double centreX = visible.midX();
    double y = 0;
    switch (placement) {
    case Placement::top:
        placed.anchoredToBottom = false;
        // The margin turns the card's top into the panel's: with a visible frame from 0 to 1000
        // and height 100, y is 698, the panel's top 798 and the card's top 780.
        y = visible.maxY() - kTopOffset * visible.height - height + kMargin;
        break;
    case Placement::bottom:
        placed.anchoredToBottom = true;
        y = visible.minY() + kBottomGap - kMargin;
        break;
    case Placement::remembered: {
        const Fractions f = remembered.value_or(Fractions{kDefaultX, kDefaultY});
        centreX = visible.minX() + f.x * visible.width;
        const double anchor = visible.minY() + f.y * visible.height;
        // Exactly 0.5 anchors to the top, the same split fractions makes, so a stored edge is read
        // back as the edge it came from.
        placed.anchoredToBottom = f.y < 0.5;
        y = placed.anchoredToBottom ? anchor - kMargin : anchor - height + kMargin;
        break;
    }
    }
    placed.frame = Rect{centreX - kWidth / 2, y, kWidth, height};
    return placed;
}

Rect clampHorizontally(Rect frame, const Rect& visible) {
    if (frame.x <= visible.minX() - kMargin) frame.x = visible.minX() - kMargin;
    // Applied last, so the right limit wins when the visible frame is narrower than the card.
    frame.x = std::min(frame.x, visible.maxX() - kWidth + kMargin);
    return frame;
}

Rect clampVertically(Rect frame, const Rect& visible) {
    if (frame.maxY() > visible.maxY() + kMargin) frame.y = visible.maxY() + kMargin - frame.height;
    if (frame.y < visible.minY() - kMargin) frame.y = visible.minY() - kMargin;
    return frame;
}

Placed place(Placement placement, std::optional<Fractions> remembered, const Rect& visible, double height) {
    Placed placed = position(placement, remembered, visible, height);
    placed.frame = clampVertically(clampHorizontally(placed.frame, visible), visible);
    return placed;
}

Rect resized(Rect frame, bool anchoredToBottom, double height, const Rect& visible) {
    // Growing from 100 to 160 at y 698 gives y 638: the top stays at 798.
    if (!anchoredToBottom) frame.y = frame.y + frame.height - height;
    frame.height = height;
    return clampVertically(frame, visible);
}

Rect movedTo(Rect frame, const Rect& place, bool anchoredToBottom) {
    frame.x = place.x;
    // The height of `place` may be outdated, so only its edge counts.
    frame.y = anchoredToBottom ? place.minY() : place.maxY() - frame.height;
    return frame;
}

std::optional<Fractions> fractions(const Rect& frame, const Rect& visible) {
    if (visible.width <= 0 || visible.height <= 0) return std::nullopt;
    // Whichever edge the panel grew from while it was up: the next showing picks its anchoring
    // afresh from where the card lies now.
    const double bottom = (frame.minY() + kMargin - visible.minY()) / visible.height;
    const double top = (frame.maxY() - kMargin - visible.minY()) / visible.height;
    return Fractions{(frame.midX() - visible.minX()) / visible.width, bottom < 0.5 ? bottom : top};
}

// Negating Qt's bottom edge gives the lower edge here, so on-screen y values are usually negative.
Rect fromQt(const QRectF& rect) { return Rect{rect.x(), -(rect.y() + rect.height()), rect.width(), rect.height()}; }

QRectF toQt(const Rect& rect) { return QRectF(rect.x, -(rect.y + rect.height), rect.width, rect.height); }

}  // namespace penwise::panelgeometry
