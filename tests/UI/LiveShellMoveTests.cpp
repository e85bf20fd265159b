// The window manager moves the quick bar too: openbox's Alt+drag, or another client's request
// carried out by openbox. The panel hears of such a move only afterwards, from the window manager.
// It is a move like the user's drag: the content grows from where the bar now is, and the place
// is remembered.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include "UI/QuickPanelController.h"
#include "UI/QuickPanelGeometry.h"
#include "tests/UI/LiveShell.h"

namespace penwise {
namespace {

using panelgeometry::Placement;
using testing::DesktopSession;
using testing::kWait;
using testing::LiveShell;
using testing::number;

std::string text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

class LiveShellMove : public LiveShell {
protected:
    // Waits until the server has the window where Qt has it, at `height` and, when given, at the
    // place `where` accepts: the window manager has made its last move and told the panel of it.
    QRect settled(QuickPanel& panel, int height, const std::function<bool(QPoint)>& where = {}) {
        QRect onServer;
        const bool done = QTest::qWaitFor(
            [&] {
                onServer = serverFrame(panel.winId());
                return onServer.height() == height && panel.geometry() == onServer &&
                       (!where || where(onServer.topLeft()));
            },
            kWait);
        EXPECT_TRUE(done) << "the window at rest: " << text(onServer) << " on the server, " << text(panel.geometry())
                          << " in Qt";
        return onServer;
    }

    // The remembered position is the fractions of `frame` on `screen`'s visible frame.
    void expectRemembered(const QRect& frame, bool anchoredToBottom, const QScreen* screen) {
        ASSERT_TRUE(remembered.has_value());
        EXPECT_EQ(placement, Placement::remembered);
        const QRect v = screen->availableGeometry();
        const double edge = anchoredToBottom ? frame.y() + frame.height() - 18 : frame.y() + 18;
        EXPECT_NEAR(remembered->x, (frame.x() + frame.width() / 2.0 - v.x()) / v.width(), 0.002);
        EXPECT_NEAR(remembered->y, (v.y() + v.height() - edge) / v.height(), 0.002);
    }
};

// xdotool asks for the move (as a pager or a script would); openbox makes it and tells the panel.
// The bar goes to the other screen, and a reply then makes its content grow.
TEST_F(LiveShellMove, AMoveAnotherClientAsksForIsKeptByTheNextGrowthAndRemembered) {
    ASSERT_NO_FATAL_FAILURE(start());
    QScreen* first = QGuiApplication::screens().at(0);
    QScreen* second = QGuiApplication::screens().at(1);
    for (const Placement chosen : {Placement::top, Placement::bottom}) {
        const bool bottom = chosen == Placement::bottom;
        SCOPED_TRACE(bottom ? "anchored to the bottom" : "anchored to the top");
        placement = chosen;
        remembered.reset();
        writes.clear();
        QuickPanelController controller(preferences());
        QuickPanel& panel = controller.panel();
        ASSERT_NO_FATAL_FAILURE(showPlaced(controller, first));
        ASSERT_EQ(controller.anchoredToBottom(), bottom);

        const QPoint to = second->availableGeometry().topLeft() + QPoint(150, bottom ? 420 : 200);
        desktop->run({"xdotool", "windowmove", number(panel.winId()), number(to.x()), number(to.y())});
        const QRect moved = settled(panel, 100, [&](QPoint at) { return at == to; });
        // Remembered at once.
        EXPECT_EQ(writes.size(), 1u);

        // The anchored edge stays where the bar was moved to.
        controller.updateContentHeight(300);
        const QRect grown = settled(panel, 300);
        EXPECT_EQ(grown, QRect(to.x(), bottom ? to.y() - 200 : to.y(), 716, 300)) << text(grown);
        // Remembered once (our own growth is no move), in fractions of the screen the bar is on now.
        EXPECT_EQ(writes.size(), 1u);
        ASSERT_NO_FATAL_FAILURE(expectRemembered(moved, bottom, second));
        controller.hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, kWait));
    }
}

// openbox moves a window dragged with Alt and the first button, holding the pointer and the
// keyboard meanwhile, and tells the window where it is once the move ends.
TEST_F(LiveShellMove, AnAltDragIsKeptByTheNextGrowthAndRememberedOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    QScreen* first = QGuiApplication::screens().at(0);
    QuickPanelController controller(preferences());
    QuickPanel& panel = controller.panel();
    ASSERT_NO_FATAL_FAILURE(showPlaced(controller, first));
    const QPoint start = panel.geometry().topLeft();
    const QPoint travel(-120, 150);
    pointerTo(start + QPoint(120, 40));

    // The button and the key go up again whatever happens.
    const auto letGo = [](DesktopSession* d) {
        d->run({"xdotool", "mouseup", "1"});
        d->run({"xdotool", "keyup", "alt"});
    };
    std::unique_ptr<DesktopSession, decltype(letGo)> held(desktop, letGo);
    desktop->run({"xdotool", "keydown", "alt"});
    desktop->run({"xdotool", "mousedown", "1"});
    for (int step = 0; step < 6; ++step)
        desktop->run({"xdotool", "mousemove_relative", "--sync", "--", number(travel.x() / 6), number(travel.y() / 6)});
    // openbox runs the move: it has taken the keyboard from the panel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.keyboardGrabbed(); }, kWait)) << "openbox starting the move";
    EXPECT_TRUE(panel.isVisible());
    held.reset();

    const QRect moved = settled(panel, 100, [&](QPoint at) { return at != start; });
    EXPECT_LE((moved.topLeft() - (start + travel)).manhattanLength(), 2) << text(moved);
    EXPECT_EQ(writes.size(), 1u);

    controller.updateContentHeight(300);
    const QRect grown = settled(panel, 300);
    EXPECT_EQ(grown, QRect(moved.topLeft(), QSize(716, 300))) << text(grown);
    EXPECT_EQ(writes.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(expectRemembered(moved, false, first));
}

// openbox's keyboard move: its window menu (Alt+Space), Move, the arrow keys, Return. openbox
// holds the keyboard from the menu to the end of the move.
TEST_F(LiveShellMove, AKeyboardMoveIsKeptByTheNextGrowthAndRememberedOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    QScreen* first = QGuiApplication::screens().at(0);
    placement = Placement::bottom;
    QuickPanelController controller(preferences());
    QuickPanel& panel = controller.panel();
    ASSERT_NO_FATAL_FAILURE(showPlaced(controller, first));
    const QPoint start = panel.geometry().topLeft();

    desktop->run({"xdotool", "key", "alt+space"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.keyboardGrabbed(); }, kWait)) << "openbox's window menu";
    desktop->run({"xdotool", "key", "m"});
    for (int step = 0; step < 5; ++step) desktop->run({"xdotool", "key", "Left", "Up"});
    EXPECT_TRUE(writes.empty()) << "stored while the move went on";
    desktop->run({"xdotool", "key", "Return"});

    const QRect moved = settled(panel, 100, [&](QPoint at) { return at.x() < start.x() && at.y() < start.y(); });
    EXPECT_FALSE(panel.keyboardGrabbed());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(writes.size(), 1u);

    // Anchored to the bottom: the content grows upward from where the bar was moved to.
    controller.updateContentHeight(300);
    const QRect grown = settled(panel, 300);
    EXPECT_EQ(grown, QRect(moved.x(), moved.y() - 200, 716, 300)) << text(grown);
    EXPECT_EQ(writes.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(expectRemembered(moved, true, first));
}

// A window manager may tell the window of every step of a move it runs, holding the keyboard
// meanwhile. Here a client of the test's own holds the keyboard while xdotool moves the bar three
// times: each step is followed, and the place is stored once, when the keyboard comes back.
TEST_F(LiveShellMove, MovesToldWhileTheKeyboardIsHeldAreStoredOnceWhenItComesBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    QScreen* first = QGuiApplication::screens().at(0);
    QuickPanelController controller(preferences());
    QuickPanel& panel = controller.panel();
    ASSERT_NO_FATAL_FAILURE(showPlaced(controller, first));
    const QPoint start = panel.geometry().topLeft();

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(c, xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* grab = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    ASSERT_NE(grab, nullptr);
    EXPECT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS);
    std::free(grab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.keyboardGrabbed(); }, kWait)) << "the grab reaching the panel";

    QPoint to = start;
    for (int step = 1; step <= 3; ++step) {
        to = start + QPoint(-30, 60) * step;
        desktop->run({"xdotool", "windowmove", number(panel.winId()), number(to.x()), number(to.y())});
        settled(panel, 100, [&](QPoint at) { return at == to; });
    }
    EXPECT_TRUE(writes.empty()) << "stored while the move went on";
    EXPECT_TRUE(panel.isVisible());

    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.keyboardGrabbed(); }, kWait)) << "the keyboard coming back";
    EXPECT_EQ(writes.size(), 1u);

    controller.updateContentHeight(300);
    const QRect grown = settled(panel, 300);
    EXPECT_EQ(grown, QRect(to, QSize(716, 300))) << text(grown);
    EXPECT_EQ(writes.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(expectRemembered(QRect(to, QSize(716, 100)), false, first));
}

}  // namespace
}  // namespace penwise
