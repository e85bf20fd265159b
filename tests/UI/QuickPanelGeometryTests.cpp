#include <optional>

#include <gtest/gtest.h>

#include "UI/QuickPanelGeometry.h"

namespace penwise::panelgeometry {
namespace {

constexpr Rect kVisible{0, 0, 1440, 875};

void expectFrame(const Rect& actual, const Rect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1.0);
    EXPECT_NEAR(actual.y, expected.y, 1.0);
    EXPECT_NEAR(actual.width, expected.width, 1.0);
    EXPECT_NEAR(actual.height, expected.height, 1.0);
}

struct PlacementCase {
    const char* name;
    Placement placement;
    std::optional<Fractions> remembered;
    Rect visible;
    double height;
    Rect frame;
    bool anchoredToBottom;
};

class PlacementTable : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTable, PlacesTheFrame) {
    const PlacementCase& c = GetParam();
    const Placed placed = place(c.placement, c.remembered, c.visible, c.height);
    expectFrame(placed.frame, c.frame);
    EXPECT_EQ(placed.anchoredToBottom, c.anchoredToBottom);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementTable,
    ::testing::Values(
        PlacementCase{"top", Placement::top, std::nullopt, kVisible, 100, {362, 600.5, 716, 100}, false},
        PlacementCase{"bottom", Placement::bottom, std::nullopt, kVisible, 100, {362, 6, 716, 100}, true},
        // No remembered position: centred, the card's top edge at 78 % from the visible bottom.
        PlacementCase{"rememberedDefault",
                      Placement::remembered,
                      std::nullopt,
                      kVisible,
                      100,
                      {362, 0.78 * 875 - 100 + 18, 716, 100},
                      false},
        PlacementCase{"rememberedLow",
                      Placement::remembered,
                      Fractions{0.25, 0.3},
                      kVisible,
                      100,
                      {0.25 * 1440 - 358, 0.3 * 875 - 18, 716, 100},
                      true},
        // A screen that does not start at the origin: fractions count from its visible frame.
        PlacementCase{"rememberedOffset",
                      Placement::remembered,
                      Fractions{0.5, 0.6},
                      Rect{1440, -900, 1280, 800},
                      200,
                      {1440 + 640 - 358, -900 + 480 - 200 + 18, 716, 200},
                      false},
        // Clamps: far left, far right; a remembered spot above the top.
        PlacementCase{"clampLeft",
                      Placement::remembered,
                      Fractions{0.0, 0.78},
                      kVisible,
                      100,
                      {-18, 0.78 * 875 - 82, 716, 100},
                      false},
        PlacementCase{"clampRight",
                      Placement::remembered,
                      Fractions{1.0, 0.78},
                      kVisible,
                      100,
                      {1440 - 716 + 18, 0.78 * 875 - 82, 716, 100},
                      false},
        PlacementCase{"clampTop",
                      Placement::remembered,
                      Fractions{0.5, 1.2},
                      kVisible,
                      100,
                      {362, 875 + 18 - 100, 716, 100},
                      false},
        PlacementCase{
            "clampBottom", Placement::remembered, Fractions{0.5, -0.2}, kVisible, 100, {362, -18, 716, 100}, true},
        // Taller than the visible frame by at most the two margins: top 18 above the visible top.
        PlacementCase{"tallWithinMargins",
                      Placement::remembered,
                      Fractions{0.5, 1.0},
                      kVisible,
                      900,
                      {362, 875 + 18 - 900, 716, 900},
                      false},
        // Taller than that: the bottom ends 18 below the visible bottom.
        PlacementCase{"tooTall", Placement::top, std::nullopt, kVisible, 1000, {362, -18, 716, 1000}, false},
        PlacementCase{"narrowScreen",
                      Placement::top,
                      std::nullopt,
                      Rect{0, 0, 600, 875},
                      100,
                      {600 - 716 + 18, 600.5, 716, 100},
                      false}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST(PanelResize, GrowthKeepsTheAnchoredEdge) {
    const Placed top = place(Placement::top, std::nullopt, kVisible, 100);
    const Rect grown = resized(top.frame, top.anchoredToBottom, 300, kVisible);
    EXPECT_NEAR(grown.y, 400.5, 1.0);  // down by 200: the top edge stays
    EXPECT_NEAR(grown.maxY(), top.frame.maxY(), 1.0);

    const Placed bottom = place(Placement::bottom, std::nullopt, kVisible, 100);
    const Rect up = resized(bottom.frame, bottom.anchoredToBottom, 300, kVisible);
    EXPECT_NEAR(up.y, 6, 1.0);  // the bottom edge stays
    EXPECT_NEAR(up.height, 300, 1.0);

    // Growth past the visible frame is clamped like a showing.
    const Rect huge = resized(bottom.frame, true, 2000, kVisible);
    EXPECT_NEAR(huge.y, -18, 1.0);
}

TEST(PanelMove, TheFrameTakesThePlacesAnchoredEdgeAndKeepsItsHeight) {
    const Rect frame{100, 200, 716, 300};
    // Told at the height the window had before our last growth reached it.
    const Rect place{400, 50, 716, 100};
    EXPECT_EQ(movedTo(frame, place, true), (Rect{400, 50, 716, 300}));     // the bottom edge at 50
    EXPECT_EQ(movedTo(frame, place, false), (Rect{400, -150, 716, 300}));  // the top edge at 150
}

TEST(PanelDrag, FractionsRoundTripThroughAnotherScreen) {
    const Rect first{0, 0, 1440, 875};
    const Rect second{1440, 100, 1920, 1050};
    for (const bool anchoredToBottom : {false, true}) {
        // Anchored to the bottom when the card's bottom edge lies in the lower half.
        const Rect dragged{200, anchoredToBottom ? 100.0 : 600.0, 716, 150};
        const auto f = fractions(dragged, first);
        ASSERT_TRUE(f);
        const Placed again = position(Placement::remembered, f, first, 150);
        expectFrame(again.frame, dragged);
        EXPECT_EQ(again.anchoredToBottom, anchoredToBottom);
        // The same fractions of another screen's visible frame.
        const Placed there = position(Placement::remembered, f, second, 150);
        EXPECT_NEAR(there.frame.midX(), second.x + f->x * second.width, 1.0);
        const double edge = anchoredToBottom ? there.frame.minY() + kMargin : there.frame.maxY() - kMargin;
        EXPECT_NEAR(edge, second.y + f->y * second.height, 1.0);
    }
    EXPECT_FALSE(fractions(Rect{0, 0, 716, 100}, Rect{0, 0, 0, 0}));
}

// Wherever the bar grew from while it was up, the next showing anchors it afresh by where its card
// lies, and puts the edge it anchors to back where the bar was left: the fractions name that edge.
TEST(PanelDrag, TheNextShowingPutsTheBarBackWhereItWasLeft) {
    struct Case {
        const char* name;
        Rect left;      // where the bar was left
        double height;  // the content's height at the next showing
        bool anchoredToBottom;
        double anchoredEdge;  // where the next showing puts the card's anchored edge
    };
    // On kVisible (875 high, middle at 437.5), a card 220 high (frame 256).
    const Case cases[] = {
        // Left with its card wholly in the lower half: the bottom edge stays.
        {"lowerHalf", {300, 100, 716, 256}, 256, true, 118},
        // In the upper half: the top edge stays.
        {"upperHalf", {300, 500, 716, 256}, 256, false, 738},
        // Straddling the middle with the bottom edge below it: the bottom edge stays.
        {"straddlingFromBelow", {300, 300, 716, 256}, 256, true, 318},
        // The bottom edge just above the middle: the top edge stays.
        {"straddlingFromAbove", {300, 430, 716, 256}, 256, false, 668},
        // The bar shown again shorter than it was left: the same edge stays.
        {"lowerHalfShorter", {300, 100, 716, 256}, 100, true, 118},
        {"upperHalfShorter", {300, 500, 716, 256}, 100, false, 738},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = fractions(c.left, kVisible);
        ASSERT_TRUE(f);
        const Placed again = place(Placement::remembered, f, kVisible, c.height);
        EXPECT_EQ(again.anchoredToBottom, c.anchoredToBottom);
        const double edge = again.anchoredToBottom ? again.frame.minY() + kMargin : again.frame.maxY() - kMargin;
        EXPECT_NEAR(edge, c.anchoredEdge, 1e-9);
        EXPECT_NEAR(again.frame.midX(), c.left.midX(), 1e-9);
        if (c.height == c.left.height) expectFrame(again.frame, c.left);
    }
}

TEST(PanelGeometrySpace, QtSpaceKeepsTheVisibleBottomAsOrigin) {
    // A 1280x800 screen at (1280, 0) with a 30-point bar at its top: visible 1280x770 from y 30.
    const QRectF available(1280, 30, 1280, 770);
    const Rect visible = fromQt(available);
    const Placed placed = place(Placement::top, std::nullopt, visible, 100);
    const QRectF qt = toQt(placed.frame);
    // The card's top edge 22 % of the visible height below the visible top.
    EXPECT_NEAR(qt.top() + kMargin, 30 + 0.22 * 770, 1.0);
    EXPECT_NEAR(qt.center().x(), 1280 + 640, 1.0);
    EXPECT_EQ(fromQt(qt), placed.frame);
    const auto f = fractions(placed.frame, visible);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->y, 0.78, 1e-9);  // counted from the visible bottom
}

}  // namespace
}  // namespace penwise::panelgeometry
