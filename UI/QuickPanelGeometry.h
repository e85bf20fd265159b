#pragma once

#include <optional>

#include <QRectF>

namespace penwise::panelgeometry {

// The quick panel's frame arithmetic. Rectangles here live in a space whose y axis grows upward
// from the bottom of the screen, which is the space the placement rules are written in; toQt and
// fromQt convert to and from Qt's top-left space (the same flip for every screen, so fractions of a
// screen's visible frame keep their meaning: y counted from the visible bottom).

// The card is 680 wide with this margin on every side; the panel may reach this far past the
// visible frame so that the card itself stays inside it.
inline constexpr double kMargin = 18;
inline constexpr double kWidth = 716;
inline constexpr double kInitialHeight = 100;

enum class Placement { top, bottom, remembered };

struct Rect {
    double x = 0;
    double y = 0;  // the bottom edge
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool operator==(const Rect&) const = default;
};

// A point in fractions of a visible frame: x of the card's horizontal centre from the left edge,
// y of its anchored edge from the bottom edge (below the middle the bottom edge, else the top edge).
struct Fractions {
    double x = 0;
    double y = 0;
    bool operator==(const Fractions&) const = default;
};

// Where a showing puts the panel and which of its edges stays put while its height changes.
struct Placed {
    Rect frame;
    bool anchoredToBottom = false;
};

// Before the clamps: the frame by placement, with the content height `height`.
Placed position(Placement placement, std::optional<Fractions> remembered, const Rect& visible, double height);

// Keeps the panel horizontally within the visible frame plus the margin.
Rect clampHorizontally(Rect frame, const Rect& visible);

// Keeps the top at most a margin above the visible top, then the bottom at most a margin below
// the visible bottom (a panel too tall for both ends with its bottom past the visible bottom).
Rect clampVertically(Rect frame, const Rect& visible);

// position, then both clamps.
Placed place(Placement placement, std::optional<Fractions> remembered, const Rect& visible, double height);

// The frame for a new content height: the anchored edge stays, then the vertical clamp.
Rect resized(Rect frame, bool anchoredToBottom, double height, const Rect& visible);

// The frame moved to where `place` has its left and anchored edges, keeping its own height (the
// window may still be about to take that height).
Rect movedTo(Rect frame, const Rect& place, bool anchoredToBottom);

// The fractions a frame stands for on a visible frame, for the edge a showing anchors to: the
// card's bottom edge when it lies in the lower half of the visible frame, its top edge otherwise.
// A showing from them puts that edge back where it was. None for an empty visible frame.
std::optional<Fractions> fractions(const Rect& frame, const Rect& visible);

Rect fromQt(const QRectF& rect);
QRectF toQt(const Rect& rect);

}  // namespace penwise::panelgeometry
