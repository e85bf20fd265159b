#include <optional>
#include <vector>

#include <QCursor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "UI/QuickPanelController.h"
#include "tests/UI/ShellTestApp.h"
#include "tests/UI/StoredPlacement.h"

namespace penwise {
namespace {

using panelgeometry::Fractions;
using panelgeometry::Placement;

using testing::StoredPlacement;

class QuickPanelControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureOffscreenApp();
        ASSERT_GE(QGuiApplication::screens().size(), 2);
        left = QGuiApplication::screens().at(0);
        right = QGuiApplication::screens().at(1);
        QCursor::setPos(left->geometry().center());
    }

    // Lets queued window-system events (geometry, activation) arrive.
    static void settle() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

    QScreen* left = nullptr;
    QScreen* right = nullptr;
    StoredPlacement stored;
};

void expectNear(const QRectF& actual, const QRectF& expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 1.0) << "x";
    EXPECT_NEAR(actual.y(), expected.y(), 1.0) << "y";
    EXPECT_NEAR(actual.width(), expected.width(), 1.0) << "width";
    EXPECT_NEAR(actual.height(), expected.height(), 1.0) << "height";
}

TEST_F(QuickPanelControllerTest, StartsHiddenWithThePanelsStyleAndPlaceholder) {
    QuickPanelController controller(stored.preferences());
    QuickPanel& panel = controller.panel();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(controller.contentHeight(), 100);
    EXPECT_FALSE(controller.anchoredToBottom());
    EXPECT_EQ(panel.panelFrame().size(), QSizeF(716, 100));
    EXPECT_TRUE(panel.flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel.flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(panel.flags() & Qt::WindowType_Mask, Qt::Tool);
    ASSERT_NE(panel.content(), nullptr);
    EXPECT_EQ(panel.content()->objectName(), "panelPlaceholder");
    EXPECT_EQ(panel.content()->size(), QSizeF(716, 100));
}

TEST_F(QuickPanelControllerTest, WithoutCompositingTheWindowIsCutToTheCard) {
    QuickPanelController controller(stored.preferences(), QuickPanelOptions{.translucent = false});
    QuickPanel& panel = controller.panel();
    controller.show();
    controller.updateContentHeight(240);
    const QRectF frame = panel.panelFrame();
    EXPECT_EQ(QRectF(panel.geometry()), frame);
    EXPECT_EQ(frame.size(), QSizeF(716, 240));
    EXPECT_EQ(panel.content()->position(), QPointF(0, 0));
    EXPECT_EQ(panel.content()->size(), QSizeF(716, 240));
    EXPECT_EQ(panel.content()->property("translucent"), false);
    EXPECT_NE(panel.color().alpha(), 0);
    // The margin is cut away: what shows is the card, rounded at its corners.
    const QRegion shown = panel.mask();
    EXPECT_EQ(shown.boundingRect(), QRect(18, 18, 680, 204));
    EXPECT_FALSE(shown.contains(QPoint(18, 18)));
    EXPECT_TRUE(shown.contains(QPoint(358, 120)));
}

TEST_F(QuickPanelControllerTest, ShowsOnTheScreenUnderThePointer) {
    QuickPanelController controller(stored.preferences());
    std::vector<bool> told;
    controller.willShow = [&](bool up) {
        told.push_back(up);
        EXPECT_FALSE(controller.panel().isVisible());  // told before the panel comes up
    };

    QCursor::setPos(right->geometry().center());
    EXPECT_EQ(controller.screenUnderMouse(), right);
    controller.show();
    settle();
    const QRect v = right->availableGeometry();
    EXPECT_TRUE(controller.isVisible());
    expectNear(controller.panel().panelFrame(),
               QRectF(v.x() + v.width() / 2.0 - 358, v.y() + 0.22 * v.height() - 18, 716, 100));
    EXPECT_EQ(controller.panel().screen(), right);
    EXPECT_EQ(told, std::vector<bool>{false});

    controller.hide();
    QCursor::setPos(left->geometry().center());
    stored.placement = Placement::bottom;
    controller.show();
    settle();
    const QRect l = left->availableGeometry();
    expectNear(controller.panel().panelFrame(),
               QRectF(l.x() + l.width() / 2.0 - 358, l.bottom() + 1 - 6 - 100, 716, 100));
    EXPECT_EQ(told, (std::vector<bool>{false, true}));

    // A pointer outside every screen: the primary one.
    QCursor::setPos(QPoint(-5000, -5000));
    EXPECT_EQ(controller.screenUnderMouse(), QGuiApplication::primaryScreen());
}

TEST_F(QuickPanelControllerTest, ContentHeightKeepsTheAnchoredEdge) {
    QuickPanelController controller(stored.preferences());
    controller.show();
    const QRectF before = controller.panel().panelFrame();
    controller.updateContentHeight(300);
    EXPECT_EQ(controller.contentHeight(), 300);
    expectNear(controller.panel().panelFrame(), before.adjusted(0, 0, 0, 200));  // top edge stays
    EXPECT_EQ(controller.panel().content()->height(), 300);

    controller.hide();
    stored.placement = Placement::bottom;
    controller.show();
    const QRectF bottom = controller.panel().panelFrame();
    controller.updateContentHeight(120);
    expectNear(controller.panel().panelFrame(), bottom.adjusted(0, 180, 0, 0));  // bottom edge stays
    EXPECT_TRUE(stored.writes.empty());
}

// On X the window's geometry may read another place for a while after the first showing: the
// window manager takes a new window in by putting it in a frame made at the screen's corner, and
// moves the frame to the window's place only afterwards. Content that grows meanwhile grows the
// panel where it was placed. Here the test puts the window at the corner, as X would report it.
TEST_F(QuickPanelControllerTest, ContentGrowsThePanelWhereItWasPlacedWhateverTheWindowReadsMeanwhile) {
    for (const Placement placement : {Placement::top, Placement::bottom}) {
        SCOPED_TRACE(placement == Placement::top ? "top" : "bottom");
        stored.placement = placement;
        QuickPanelController controller(stored.preferences());
        QuickPanel& panel = controller.panel();
        controller.updateContentHeight(36);
        controller.show();
        settle();
        const QRectF placed = panel.panelFrame();
        ASSERT_NE(placed.topLeft(), QPointF(left->geometry().topLeft()));
        panel.setPosition(left->geometry().topLeft());
        settle();
        ASSERT_EQ(panel.panelFrame().topLeft(), QPointF(left->geometry().topLeft()));

        controller.updateContentHeight(140);
        const double top = placement == Placement::top ? placed.top() : placed.bottom() - 140;
        expectNear(panel.panelFrame(), QRectF(placed.left(), top, 716, 140));
        EXPECT_TRUE(stored.writes.empty());
    }
}

TEST_F(QuickPanelControllerTest, ContentHeightIgnoresReportsThatChangeNothing) {
    QuickPanelController controller(stored.preferences());
    for (const double height : {0.0, -20.0, 100.4, 99.6}) {
        controller.updateContentHeight(height);
        EXPECT_EQ(controller.contentHeight(), 100) << height;
    }
    // Hidden, and the frame already has this height: nothing moves.
    controller.updateContentHeight(250);
    EXPECT_EQ(controller.contentHeight(), 250);
    EXPECT_EQ(controller.panel().panelFrame().height(), 250);
    EXPECT_FALSE(controller.isVisible());
}

TEST_F(QuickPanelControllerTest, HideCallsDidHideOnceOnlyWhenVisible) {
    QuickPanelController controller(stored.preferences());
    int hidden = 0;
    controller.didHide = [&] { ++hidden; };
    controller.hide();
    EXPECT_EQ(hidden, 0);
    controller.show();
    controller.hide();
    controller.hide();
    EXPECT_EQ(hidden, 1);
    EXPECT_FALSE(controller.isVisible());
}

TEST_F(QuickPanelControllerTest, EscapeCallsOnEscapeAndKeepsThePanel) {
    QuickPanelController controller(stored.preferences());
    int escapes = 0;
    controller.onEscape = [&] { ++escapes; };
    controller.show();
    settle();
    QTest::keyClick(&controller.panel(), Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);
    EXPECT_TRUE(controller.isVisible());
    // Another key, or Escape with a modifier, is not Escape.
    QTest::keyClick(&controller.panel(), Qt::Key_A);
    QTest::keyClick(&controller.panel(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(escapes, 1);
}

TEST_F(QuickPanelControllerTest, DraggingTheBackgroundRemembersFractions) {
    QuickPanelController controller(stored.preferences());
    controller.show();
    settle();
    QuickPanel& panel = controller.panel();
    // Our own placing and height changes are not drags.
    controller.updateContentHeight(200);
    settle();
    EXPECT_TRUE(stored.writes.empty());

    const QPoint grip(300, 60);
    // A press alone is no move: the pointer has to travel beyond the platform's drag distance.
    QTest::mousePress(&panel, Qt::LeftButton, Qt::NoModifier, grip);
    EXPECT_FALSE(panel.userMoving());
    QTest::mouseMove(&panel, grip + QPoint(-100, 40));
    settle();
    EXPECT_TRUE(panel.userMoving());
    // Nothing is stored while the drag goes on; once, when it ends.
    EXPECT_TRUE(stored.writes.empty());
    QTest::mouseRelease(&panel, Qt::LeftButton, Qt::NoModifier, grip + QPoint(-100, 40));
    settle();

    ASSERT_EQ(stored.writes.size(), 1u);
    EXPECT_EQ(stored.placement, Placement::remembered);
    const QRect v = left->availableGeometry();
    const QRectF frame = panel.panelFrame();
    const Fractions last = stored.writes.back();
    ASSERT_GE(last.y, 0.5);  // still anchored to the top at the next showing
    EXPECT_NEAR(last.x, (frame.center().x() - v.x()) / v.width(), 0.002);
    // Anchored to the top: the card's top edge, counted from the visible bottom.
    EXPECT_NEAR(last.y, (v.y() + v.height() - (frame.top() + 18)) / v.height(), 0.002);

    // The next showing on the other screen uses the same fractions of its visible frame.
    controller.hide();
    const std::size_t writes = stored.writes.size();
    QCursor::setPos(right->geometry().center());
    controller.show();
    settle();
    const QRect r = right->availableGeometry();
    const QRectF there = panel.panelFrame();
    EXPECT_NEAR(there.center().x(), r.x() + last.x * r.width(), 1.0);
    EXPECT_NEAR(there.top() + 18, r.y() + (1 - last.y) * r.height(), 1.0);
    EXPECT_EQ(stored.writes.size(), writes);  // a plain showing stores nothing
}

// The window manager tells the panel where it is: it answers our own requests, late and in
// order, and tells of moves it made by itself (a drag with Alt, a move from the keyboard) or for
// another client. Here the test speaks for it, as the panel passes on what X says.
void told(QuickPanel& panel, const QRect& frame, bool placed = true) { emit panel.geometryReported(frame, placed); }

TEST_F(QuickPanelControllerTest, AMoveTheWindowManagerTellsOfIsFollowedAndRemembered) {
    for (const Placement placement : {Placement::top, Placement::bottom}) {
        const bool bottom = placement == Placement::bottom;
        SCOPED_TRACE(bottom ? "bottom" : "top");
        StoredPlacement preferences;
        preferences.placement = placement;
        QuickPanelController controller(preferences.preferences());
        QuickPanel& panel = controller.panel();
        controller.show();
        settle();
        ASSERT_EQ(controller.anchoredToBottom(), bottom);

        // Moved to the other screen, into its lower half: remembered at once, in fractions of
        // that screen, with the card's bottom edge, which the next showing anchors to there.
        const QRect v = right->availableGeometry();
        const QRect moved(v.topLeft() + QPoint(120, v.height() / 2 + 10), QSize(716, 100));
        told(panel, moved);
        ASSERT_EQ(preferences.writes.size(), 1u);
        EXPECT_EQ(preferences.placement, Placement::remembered);
        const double edge = moved.y() + 100 - 18;
        EXPECT_NEAR(preferences.writes[0].x, (moved.x() + 358.0 - v.x()) / v.width(), 0.002);
        EXPECT_NEAR(preferences.writes[0].y, (v.y() + v.height() - edge) / v.height(), 0.002);
        // Told again, the same place is no new move.
        told(panel, moved);
        EXPECT_EQ(preferences.writes.size(), 1u);

        // The content grows from there, the anchored edge where the panel was moved to.
        controller.updateContentHeight(300);
        expectNear(panel.panelFrame(), QRectF(moved.x(), bottom ? moved.y() - 200 : moved.y(), 716, 300));
        EXPECT_EQ(preferences.writes.size(), 1u);
    }
}

// Growing past the bottom of the screen moves the top edge too (the panel stays on the screen), so
// the answer to an earlier growth names another place than the panel has now. The window manager
// answers both growths after the second was asked for: with a size (the window sits in its frame),
// and some window managers with a place as well.
TEST_F(QuickPanelControllerTest, LateAnswersToOurOwnRequestsAreNeitherFollowedNorStored) {
    QuickPanelController controller(stored.preferences());
    QuickPanel& panel = controller.panel();
    controller.show();
    settle();
    const QRect v = left->availableGeometry();
    controller.updateContentHeight(400);
    const QRect first = panel.geometry();
    controller.updateContentHeight(v.height() - 40);
    const QRect second = panel.geometry();
    ASSERT_LT(second.top(), first.top());

    told(panel, first, false);
    told(panel, first);
    told(panel, second, false);
    told(panel, second);
    told(panel, second);
    EXPECT_TRUE(stored.writes.empty());
    // The panel is still where it was last put: it shrinks from there.
    controller.updateContentHeight(200);
    expectNear(panel.panelFrame(), QRectF(second.x(), second.y(), 716, 200));

    // A hidden panel hears nothing.
    controller.hide();
    told(panel, QRect(v.topLeft() + QPoint(10, 10), QSize(716, 200)));
    EXPECT_TRUE(stored.writes.empty());
}

// Moved across the middle of the screen, either way, by the window manager or by a drag, the bar
// comes back exactly where it was left, however it grew meanwhile.
TEST_F(QuickPanelControllerTest, ABarMovedAcrossTheMiddleComesBackWhereItWasLeft) {
    const QRect v = left->availableGeometry();
    struct Case {
        const char* name;
        Placement placement;
        int toY;  // where the window's top is moved to
    };
    const Case cases[] = {
        {"from the top into the lower half", Placement::top, v.y() + v.height() - 300},
        {"from the bottom into the upper half", Placement::bottom, v.y() + 100},
        {"from the top to straddle the middle", Placement::top, v.y() + v.height() / 2 - 120},
        {"from the bottom to straddle the middle", Placement::bottom, v.y() + v.height() / 2 - 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoredPlacement preferences;
        preferences.placement = c.placement;
        QuickPanelController controller(preferences.preferences());
        QuickPanel& panel = controller.panel();
        controller.updateContentHeight(256);  // a card 220 high
        controller.show();
        settle();
        const QRect moved(v.x() + 200, c.toY, 716, 256);
        told(panel, moved);
        ASSERT_EQ(preferences.writes.size(), 1u);
        // It grows and shrinks while it is up; hidden and shown again at the height it was left.
        controller.updateContentHeight(400);
        controller.updateContentHeight(256);
        controller.hide();
        controller.show();
        settle();
        expectNear(panel.panelFrame(), QRectF(moved));
        EXPECT_EQ(preferences.writes.size(), 1u);
    }
}

// Where the window manager puts the bar as it takes it in is its answer to our placing: i3 puts a
// floating window 2 pixels right and 18 lower than asked. The bar stays there, nothing is stored,
// and the next showing asks for the same place again. A place the user then moves it to is
// remembered less that shift, so that i3 puts it back there.
TEST_F(QuickPanelControllerTest, TheWindowManagersPlaceForAShowingIsItsAnswerNotAMove) {
    QuickPanelController controller(stored.preferences());
    QuickPanel& panel = controller.panel();
    const QPoint shift(2, 18);
    QRect asked;
    for (int showing = 0; showing < 3; ++showing) {
        controller.show();
        settle();
        if (showing == 0) asked = panel.geometry();
        EXPECT_EQ(panel.geometry(), asked) << "showing " << showing;
        emit panel.takenIn(asked.translated(shift));
        told(panel, asked.translated(shift));
        EXPECT_TRUE(stored.writes.empty());
        // It grows from where the window manager put it.
        controller.updateContentHeight(300);
        expectNear(panel.panelFrame(), QRectF(asked.translated(shift).topLeft(), QSizeF(716, 300)));
        told(panel, QRect(asked.translated(shift).topLeft(), QSize(716, 300)));
        controller.updateContentHeight(100);
        controller.hide();
    }
    EXPECT_TRUE(stored.writes.empty());
    EXPECT_EQ(stored.placement, Placement::top);

    // Moved by another client: stored as the place to ask for.
    controller.show();
    settle();
    emit panel.takenIn(asked.translated(shift));
    const QRect moved(left->availableGeometry().topLeft() + QPoint(300, 500), QSize(716, 100));
    told(panel, moved);
    ASSERT_EQ(stored.writes.size(), 1u);
    controller.hide();
    controller.show();
    settle();
    EXPECT_EQ(panel.geometry(), moved.translated(-shift));
}

// Near the edge of the screen a window manager keeps the bar inside it, at a showing (the place is
// its answer, but no shift to undo) and in answer to a growth (the size asked for, at another
// place): the bar is where it was put, and nothing is stored.
TEST_F(QuickPanelControllerTest, APlaceTheWindowManagerKeepsInsideTheScreenIsItsAnswer) {
    const QRect v = left->availableGeometry();
    stored.placement = Placement::remembered;
    stored.remembered = Fractions{0.5, 1.5};  // above the top: the card at the visible top
    QuickPanelController controller(stored.preferences());
    QuickPanel& panel = controller.panel();
    controller.show();
    settle();
    const QRect asked = panel.geometry();
    ASSERT_EQ(asked.y(), v.y() - 18);
    emit panel.takenIn(QRect(asked.x(), v.y(), 716, 100));
    EXPECT_TRUE(stored.writes.empty());

    // Taller than the screen: the window reaches the margin's width past the screen's edges.
    controller.updateContentHeight(v.height() + 36);
    const QRect grown = panel.geometry();
    ASSERT_EQ(grown.y(), v.y() - 18);
    // Answered with the size asked for, its top kept on the screen.
    told(panel, QRect(grown.x(), v.y(), 716, v.height() + 36));
    EXPECT_TRUE(stored.writes.empty());
    controller.updateContentHeight(200);
    expectNear(panel.panelFrame(), QRectF(grown.x(), v.y(), 716, 200));
    told(panel, panel.geometry());

    // The clamp is no shift: a move is remembered where it went.
    const QRect moved(v.topLeft() + QPoint(300, 100), QSize(716, 200));
    told(panel, moved);
    ASSERT_EQ(stored.writes.size(), 1u);
    controller.hide();
    controller.updateContentHeight(100);
    controller.show();
    settle();
    EXPECT_EQ(panel.geometry().topLeft(), moved.topLeft());
}

// Another client's move is a move while a growth of ours waits for its place: at another size than
// any asked for; at the size of a growth that lay within the screen (openbox answers a growth with
// its size alone, so such a request may wait for good); and at the size of one that reached past
// the screen's top, further than a window manager keeping it on the screen would move it.
TEST_F(QuickPanelControllerTest, AMoveWhileARequestWaitsForItsPlaceIsStillAMove) {
    const QPoint to = left->availableGeometry().topLeft() + QPoint(100, 420);
    struct Case {
        const char* name;
        bool sameSize;
        std::optional<Fractions> remembered;  // none: the top placement, well inside the screen
    };
    const Case cases[] = {{"at another size", false, std::nullopt},
                          {"at the size asked for", true, std::nullopt},
                          {"at the size of a request past the screen's top", true, Fractions{0.5, 1.5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoredPlacement preferences;
        if (c.remembered) {
            preferences.placement = Placement::remembered;
            preferences.remembered = c.remembered;
        }
        QuickPanelController controller(preferences.preferences());
        QuickPanel& panel = controller.panel();
        controller.show();
        settle();
        controller.updateContentHeight(300);
        told(panel, panel.geometry(), false);
        told(panel, QRect(to, QSize(716, c.sameSize ? 300 : 100)));
        EXPECT_EQ(preferences.writes.size(), 1u);
    }
}

TEST_F(QuickPanelControllerTest, RememberedLowAnchorsToTheBottom) {
    stored.placement = Placement::remembered;
    stored.remembered = Fractions{0.5, 0.3};
    QuickPanelController controller(stored.preferences());
    std::optional<bool> told;
    controller.willShow = [&](bool up) { told = up; };
    controller.show();
    EXPECT_TRUE(controller.anchoredToBottom());
    EXPECT_EQ(told, true);
    const QRectF before = controller.panel().panelFrame();
    controller.updateContentHeight(260);
    EXPECT_NEAR(controller.panel().panelFrame().bottom(), before.bottom(), 1.0);  // grows upward
}

TEST_F(QuickPanelControllerTest, LosingFocusHidesUnlessHeldOpenOrKeptByUs) {
    QuickPanelController controller(stored.preferences());
    int hidden = 0;
    bool hold = false;
    controller.didHide = [&] { ++hidden; };
    controller.holdsOpen = [&] { return hold; };
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&controller.panel(), 60000));

    // Focus that moves to another window of ours (a file dialog) keeps the panel.
    auto dialog = std::make_unique<QWindow>();
    dialog->setGeometry(100, 100, 200, 100);
    dialog->show();
    dialog->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get(), 60000));
    EXPECT_TRUE(controller.isVisible());

    dialog.reset();
    controller.panel().requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&controller.panel(), 60000));

    // The offscreen platform cannot give the focus to another application: the application
    // announces that no window of ours has it, as it does when the user clicks elsewhere.
    // While the model holds the panel open, it stays.
    hold = true;
    emit qGuiApp->focusWindowChanged(nullptr);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(hidden, 0);

    // Otherwise the loss of focus hides it.
    hold = false;
    emit qGuiApp->focusWindowChanged(nullptr);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(hidden, 1);
}

TEST_F(QuickPanelControllerTest, ALateFocusOutFromTheLastHidingLeavesANewShowingAlone) {
    QuickPanelController controller(stored.preferences());
    int hidden = 0;
    controller.didHide = [&] { ++hidden; };
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&controller.panel(), 60000));
    controller.hide();
    ASSERT_EQ(hidden, 1);
    // The focus goes back to the window the user came from.
    QWindow previous;
    previous.setGeometry(100, 100, 200, 100);
    previous.show();
    previous.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&previous, 60000));

    // Shown again at once: the toolkit's report that the last showing lost the focus arrives
    // before the new showing has had the focus, and is not about it.
    controller.show();
    emit qGuiApp->focusWindowChanged(nullptr);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(hidden, 1);

    // Once it has had the focus, losing it hides the panel.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&controller.panel(), 60000));
    emit qGuiApp->focusWindowChanged(nullptr);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(hidden, 2);
}

}  // namespace
}  // namespace penwise
