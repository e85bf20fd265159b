// The window manager moves the quick bar too: openbox's Alt+drag, or another client's request
// carried out by openbox. The panel hears of such a move only afterwards, from the window manager.
// It is a move like the user's drag: the content grows from where the bar now is, and the place
// is remembered.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include "UI/QuickPanelController.h"
#include "UI/QuickPanelGeometry.h"
#include "tests/UI/LiveShell.h"

namespace penwise::testing {
// The window manager a test runs under, as gtest names it.
void PrintTo(DesktopSession::WindowManager windowManager, std::ostream* out) {
    *out << (windowManager == DesktopSession::WindowManager::i3 ? "i3" : "openbox");
}
}  // namespace penwise::testing

namespace penwise {
namespace {

using panelgeometry::Placement;
using testing::DesktopSession;
using testing::kWait;
using testing::isStopped;
using testing::LiveShell;
using testing::number;
using testing::resumeAtEnd;
using testing::waitForEvent;
using testing::Resumer;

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

    // The remembered position is the fractions of `frame` on `screen`'s visible frame: of the
    // card's bottom edge when it lies in the lower half, else of its top edge.
    void expectRemembered(const QRect& frame, const QScreen* screen) {
        ASSERT_TRUE(remembered.has_value());
        EXPECT_EQ(placement, Placement::remembered);
        const QRect v = screen->availableGeometry();
        const int bottomEdge = frame.y() + frame.height() - 18;
        const double edge = bottomEdge > v.y() + v.height() / 2.0 ? bottomEdge : frame.y() + 18;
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
        ASSERT_NO_FATAL_FAILURE(expectRemembered(moved, second));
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
    ASSERT_NO_FATAL_FAILURE(expectRemembered(moved, first));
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
    ASSERT_NO_FATAL_FAILURE(expectRemembered(moved, first));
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
    ASSERT_NO_FATAL_FAILURE(expectRemembered(QRect(to, QSize(716, 100)), first));
}

// The same under each window manager the bar meets: openbox, which leaves a window where it is
// asked to be, and i3, which floats the bar and puts it 2 pixels right and 18 lower than asked
// when it takes it in at each showing (and where asked afterwards).
class LiveShellPlaces : public LiveShellMove, public ::testing::WithParamInterface<DesktopSession::WindowManager> {
protected:
    // Shows the bar on the first screen and waits until it has the keyboard and the window manager
    // has put it where it leaves it: the place it shows at.
    QRect showSettled(QuickPanelController& controller) {
        QuickPanel& panel = controller.panel();
        pointerTo(QGuiApplication::screens().at(0)->geometry().center());
        controller.show(desktop->serverTime());
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isActive(); }, kWait)) << "the bar taking the keyboard";
        return settled(panel, qRound(controller.contentHeight()));
    }

    void hide(QuickPanelController& controller) {
        controller.hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.panel().isVisible(); }, kWait));
    }
};

// What the window manager does to our own placing is its answer: shown and hidden again and again
// without a move, the bar comes back to the same place, and the placement stays as it was.
TEST_P(LiveShellPlaces, ShownAndHiddenAgainWithoutAMoveTheBarComesBackToTheSamePlace) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    QuickPanelController controller(preferences());
    std::optional<QRect> first;
    for (int showing = 1; showing <= 10; ++showing) {
        SCOPED_TRACE("showing " + std::to_string(showing));
        const QRect shown = showSettled(controller);
        if (!first) first = shown;
        EXPECT_EQ(shown, *first) << text(shown);
        ASSERT_NO_FATAL_FAILURE(hide(controller));
    }
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(placement, Placement::top);
}

// Moved across the middle of the screen, down from the top placement or up from the bottom one,
// by another client, by a drag of its background, or by the window manager's own Alt+drag; it
// grows and shrinks, is hidden, and comes back exactly where it was left.
TEST_P(LiveShellPlaces, ABarMovedAcrossTheMiddleComesBackWhereItWasLeft) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    enum class Gesture { anotherClient, backgroundDrag, altDrag };
    const std::pair<Gesture, const char*> gestures[] = {{Gesture::anotherClient, "xdotool windowmove"},
                                                        {Gesture::backgroundDrag, "a drag of the background"},
                                                        {Gesture::altDrag, "Alt+drag"}};
    for (const auto& [gesture, gestureName] : gestures) {
        for (const Placement from : {Placement::top, Placement::bottom}) {
            const bool down = from == Placement::top;
            SCOPED_TRACE(std::string(gestureName) + (down ? ", down from the top" : ", up from the bottom"));
            placement = from;
            remembered.reset();
            writes.clear();
            QuickPanelController controller(preferences());
            QuickPanel& panel = controller.panel();
            // Shown, then grown to a card 220 high (as when a reply comes), before the move.
            showSettled(controller);
            controller.updateContentHeight(256);
            const QRect shown = settled(panel, 256);
            const QPoint travel(-120, down ? 350 : -450);

            switch (gesture) {
            case Gesture::anotherClient: {
                const QPoint to = shown.topLeft() + travel;
                desktop->run({"xdotool", "windowmove", number(panel.winId()), number(to.x()), number(to.y())});
                break;
            }
            case Gesture::backgroundDrag:
            case Gesture::altDrag: {
                const bool alt = gesture == Gesture::altDrag;
                pointerTo(shown.topLeft() + QPoint(120, 40));
                const auto letGo = [alt](DesktopSession* d) {
                    d->run({"xdotool", "mouseup", "1"});
                    if (alt) d->run({"xdotool", "keyup", "alt"});
                };
                std::unique_ptr<DesktopSession, decltype(letGo)> held(desktop, letGo);
                if (alt) desktop->run({"xdotool", "keydown", "alt"});
                desktop->run({"xdotool", "mousedown", "1"});
                for (int step = 0; step < 10; ++step)
                    desktop->run({"xdotool", "mousemove_relative", "--sync", "--", number(travel.x() / 10),
                                  number(travel.y() / 10)});
                held.reset();
                break;
            }
            }
            const QRect left = settled(panel, 256, [&](QPoint at) {
                return (at - (shown.topLeft() + travel)).manhattanLength() <= 4 && !panel.userMoving();
            });
            ASSERT_TRUE(QTest::qWaitFor([&] { return writes.size() == 1; }, kWait)) << "the place remembered";

            controller.updateContentHeight(400);
            settled(panel, 400);
            controller.updateContentHeight(256);
            settled(panel, 256);
            ASSERT_NO_FATAL_FAILURE(hide(controller));

            const QRect again = showSettled(controller);
            EXPECT_LE((again.topLeft() - left.topLeft()).manhattanLength(), 1)
                << "left at " << text(left) << ", back at " << text(again);
            EXPECT_EQ(writes.size(), 1u);
            ASSERT_NO_FATAL_FAILURE(hide(controller));
        }
    }
}

// The window manager answers our requests late when it is busy. Here the bar grows twice, the
// second time past the bottom of the screen, which moves its top edge too, and the answer to the
// first growth reaches the bar only after the second was asked for: it names a place the bar no
// longer has, and is no move. (i3 tells the place with each answer; openbox tells only the size of
// a window that grew, so there the answer could not be taken for a move anyway.)
TEST_P(LiveShellPlaces, ALateAnswerToTheBarsOwnGrowthIsNoMove) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    const bool tellsPlace = GetParam() == DesktopSession::WindowManager::i3;
    const pid_t wm = desktop->windowManager();
    ASSERT_GT(wm, 0);
    QuickPanelController controller(preferences());
    QuickPanel& panel = controller.panel();
    const QRect shown = showSettled(controller);
    const QRect v = QGuiApplication::screens().at(0)->availableGeometry();
    QSignalSpy reports(&panel, &QuickPanel::geometryReported);

    // The test's own connection sees the window manager's answers as it sends them, while the
    // bar's own events wait until the test lets Qt run.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(c, xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, panel.winId(), XCB_CW_EVENT_MASK, &mask);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    auto* qt = qApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(qt, nullptr);
    // Every request of Qt's so far has reached the server.
    const auto sent = [qt] {
        std::free(xcb_get_input_focus_reply(qt->connection(), xcb_get_input_focus(qt->connection()), nullptr));
    };
    const auto stopped = [wm] { return isStopped(wm); };
    // Whatever happens, the window manager goes on when the test ends.
    const Resumer resume = resumeAtEnd(wm);

    ::kill(wm, SIGSTOP);
    ASSERT_TRUE(QTest::qWaitFor(stopped, kWait));
    controller.updateContentHeight(400);
    const QRect first = panel.geometry();
    ASSERT_EQ(first.topLeft(), shown.topLeft());
    sent();
    ::kill(wm, SIGCONT);
    // The window manager answers the first growth (with the place too, where it tells it) ...
    const bool answered = waitForEvent(
        c,
        [&](const xcb_generic_event_t& event) {
            const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            return (event.response_type & 0x7f) == XCB_CONFIGURE_NOTIFY && configure.window == panel.winId() &&
                   configure.height == first.height() && (!tellsPlace || (event.response_type & 0x80) != 0);
        },
        kWait);
    ASSERT_TRUE(answered) << "the window manager's answer to the first growth";
    // ... and stops before it hears of the second, which is asked for before the bar hears of that
    // answer.
    ::kill(wm, SIGSTOP);
    ASSERT_TRUE(QTest::qWaitFor(stopped, kWait));
    controller.updateContentHeight(v.height() - 40);
    const QRect second = panel.geometry();
    ASSERT_LT(second.top(), first.top());
    sent();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(reports.begin(), reports.end(), [&](const QList<QVariant>& report) {
                return report.at(0).toRect().height() == first.height() && report.at(1).toBool() == tellsPlace;
            });
        },
        kWait))
        << "the bar hearing of the first answer";
    EXPECT_TRUE(writes.empty());
    ::kill(wm, SIGCONT);

    const QRect last = settled(panel, second.height());
    EXPECT_EQ(last, second) << text(last);
    EXPECT_TRUE(writes.empty());
    // It shrinks from where it was last put.
    controller.updateContentHeight(200);
    EXPECT_EQ(settled(panel, 200), QRect(second.topLeft(), QSize(716, 200)));
    EXPECT_TRUE(writes.empty());
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, LiveShellPlaces,
                         ::testing::Values(DesktopSession::WindowManager::openbox, DesktopSession::WindowManager::i3),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

}  // namespace
}  // namespace penwise
