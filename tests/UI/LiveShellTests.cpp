// The panel and the tray icon on a real X desktop of their own (Xvfb, openbox, trayer), driven
// with xdotool. A test that cannot start its desktop fails: there is nothing to skip to.
#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDBusConnection>
#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include "AppDriver/DesktopSession.h"
#include "AppDriver/PrivateBus.h"
#include "UI/DocumentChooser.h"
#include "UI/QuickPanelController.h"
#include "UI/StatusItemController.h"
#include "tests/UI/FakeFileChooserPortal.h"
#include "tests/UI/ForeignDialog.h"
#include "tests/UI/LiveShell.h"

namespace penwise {
namespace {

using panelgeometry::Fractions;
using panelgeometry::Placement;
using testing::DesktopSession;
using testing::ForeignDialog;
using testing::kWait;
using testing::isStopped;
using testing::LiveShell;
using testing::number;
using testing::resumeAtEnd;
using testing::waitForEvent;
using testing::Resumer;

TEST_F(LiveShell, PanelTakesFocusAboveOthersHidesOnClickElsewhereAndGivesFocusBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const std::uint32_t xlogo = otherClient("300x200+1320+520");  // on the second screen, below the panel
    ASSERT_NE(xlogo, 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeWindow() == xlogo; }, kWait));

    QuickPanelController controller(preferences());
    QuickPanel& panel = controller.panel();
    int hidden = 0;
    controller.didHide = [&] { ++hidden; };
    controller.onEscape = [&] { controller.hide(); };  // what an idle quick bar asks for

    // On the screen under the pointer, with the keyboard focus, above the other window.
    QScreen* second = QGuiApplication::screens().at(1);
    pointerTo(second->geometry().center());
    controller.show(desktop->serverTime());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActive() && activeWindow() == panel.winId(); }, kWait));
    EXPECT_EQ(panel.screen(), second);
    // Xvfb has no compositing manager: the window is opaque and cut to the card.
    EXPECT_FALSE(panel.translucent());
    EXPECT_EQ(QRectF(panel.geometry()), panel.panelFrame());
    EXPECT_FALSE(panel.mask().isEmpty());
    const auto expected = panelgeometry::toQt(
        panelgeometry::place(Placement::top, std::nullopt, panelgeometry::fromQt(second->availableGeometry()), 100)
            .frame);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (panel.panelFrame().topLeft() - expected.topLeft()).manhattanLength() <= 2; }, kWait))
        << panel.panelFrame().x() << "," << panel.panelFrame().y();
    const auto states = desktop->windowProperty(panel.winId(), "_NET_WM_STATE");
    // On every desktop: openbox keeps that as the desktop "all" rather than the sticky state.
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_TRUE(has(states, desktop->atom(state))) << state;
    }
    EXPECT_EQ(desktop->windowProperty(panel.winId(), "_NET_WM_DESKTOP"), std::vector<std::uint32_t>{0xFFFFFFFF});
    const auto stacking = desktop->rootProperty("_NET_CLIENT_LIST_STACKING");
    const auto at = [&](std::uint32_t w) { return std::find(stacking.begin(), stacking.end(), w) - stacking.begin(); };
    EXPECT_GT(at(panel.winId()), at(xlogo));

    // Escape hides it; the focus goes back to the window the user came from.
    desktop->run({"xdotool", "key", "Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, kWait));
    EXPECT_EQ(hidden, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return activeWindow() == xlogo; }, kWait));

    // Shown again by a key press (its time, fresh) while the other window has the focus; a click
    // into that window hides it.
    controller.show(desktop->serverTime());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActive() && activeWindow() == panel.winId(); }, kWait));
    pointerTo(QPoint(1400, 650));
    desktop->run({"xdotool", "click", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, kWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return activeWindow() == xlogo; }, kWait));
    EXPECT_EQ(hidden, 2);
    EXPECT_TRUE(writes.empty());  // no showing or hiding stored a position
}

// The panel follows the compositors that start and stop while it lives: opaque, filled and cut to
// its card while none runs; see-through again when one comes back, if it was made with an alpha
// channel. One made without stays cut, which shows no black either.
TEST_F(LiveShell, ThePanelIsSeeThroughOnlyWhileACompositorRuns) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(desktop->setCompositor(false));
    QuickPanel madeWithout(QuickPanel::Options{});
    QSignalSpy withoutChanges(&madeWithout, &QuickPanel::translucentChanged);
    const auto cut = [](const QuickPanel& panel) {
        return !panel.translucent() && !panel.mask().isEmpty() && panel.color().alpha() == 255;
    };
    EXPECT_TRUE(cut(madeWithout));

    ASSERT_TRUE(desktop->setCompositor(true)) << "xcompmgr did not take the compositing selection";
    QuickPanel madeWith(QuickPanel::Options{});
    QSignalSpy withChanges(&madeWith, &QuickPanel::translucentChanged);
    const auto seeThrough = [](const QuickPanel& panel) {
        return panel.translucent() && panel.mask().isEmpty() && panel.color().alpha() == 0;
    };
    EXPECT_TRUE(seeThrough(madeWith));

    ASSERT_TRUE(desktop->setCompositor(false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return cut(madeWith); }, kWait));
    ASSERT_TRUE(desktop->setCompositor(true));
    EXPECT_TRUE(QTest::qWaitFor([&] { return seeThrough(madeWith); }, kWait));
    EXPECT_EQ(withChanges.count(), 2);
    // The server tells the panels in the order they began to listen: the first one has heard by now.
    EXPECT_TRUE(cut(madeWithout));
    EXPECT_EQ(withoutChanges.count(), 0);
    ASSERT_TRUE(desktop->setCompositor(false));
}

TEST_F(LiveShell, OurOwnKeyGrabIsNoLossOfFocus) {
    ASSERT_NO_FATAL_FAILURE(start());
    otherClient();
    // The global shortcut's grab, on our own connection: F12 on the root window.
    std::string keymap;
    desktop->run({"xmodmap", "-pke"}, &keymap);
    const auto at = keymap.find("= F12");
    ASSERT_NE(at, std::string::npos);
    const auto line = keymap.rfind("keycode", at);
    const auto keycode = static_cast<xcb_keycode_t>(std::atoi(keymap.c_str() + line + 7));
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_void_cookie_t grab = xcb_grab_key_checked(c, 1, root, 0, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::free(xcb_request_check(c, grab));

    QuickPanelController controller(preferences());
    QuickPanel& panel = controller.panel();
    controller.show(desktop->serverTime());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActive() && activeWindow() == panel.winId(); }, kWait));

    // Held down, the grabbed key takes the keyboard from the panel long enough for Qt to call
    // the panel inactive; the panel stays.
    desktop->run({"xdotool", "keydown", "F12"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return panel.keyboardGrabbed() && QGuiApplication::focusWindow() == nullptr; }, kWait));
    EXPECT_TRUE(panel.isVisible());
    desktop->run({"xdotool", "keyup", "F12"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.keyboardGrabbed() && panel.isActive(); }, kWait));
    EXPECT_TRUE(panel.isVisible());
    xcb_ungrab_key(c, keycode, root, 0);
    xcb_flush(c);
}

TEST_F(LiveShell, PanelStaysWhileAFileDialogIsOpen) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::uint32_t xlogo = otherClient();
    QuickPanelController controller(preferences());
    QuickPanel& panel = controller.panel();
    controller.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActive(); }, kWait));

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    controller.holdsOpen = [&] { return dialog.isVisible(); };
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isActiveWindow() && activeWindow() == dialog.winId(); }, kWait));
    EXPECT_TRUE(panel.isVisible());

    // The user looks at another window while picking: the model holds the panel open.
    desktop->run({"xdotool", "windowactivate", "--sync", number(xlogo)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == nullptr; }, kWait));
    EXPECT_TRUE(panel.isVisible());

    dialog.hide();
    panel.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActive(); }, kWait));
    desktop->run({"xdotool", "windowactivate", "--sync", number(xlogo)});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, kWait));
}

// The document picker without a portal: a dialog of its own window above the panel, which takes
// the keyboard; the panel stays while it is open and has the keyboard again once it closes.
TEST_F(LiveShell, TheDocumentPickerOpensAboveThePanelAndGivesItBackTheFocus) {
    ASSERT_NO_FATAL_FAILURE(start());
    otherClient();
    QuickPanelController controller(preferences());
    QuickPanel& panel = controller.panel();
    controller.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActive(); }, kWait));
    EXPECT_EQ(portalParentWindow(&panel), QStringLiteral("x11:%1").arg(panel.winId(), 0, 16));

    DocumentChooser chooser;
    chooser.setBus(QDBusConnection(QStringLiteral("no bus")));  // no portal: the dialog of our own
    controller.holdsOpen = [&] { return chooser.isOpen(); };
    std::optional<std::optional<std::filesystem::path>> answer;
    chooser.open({"txt", "pdf"}, QStringLiteral("Documents"), &panel, [&](auto file) { answer = file; });
    QFileDialog* dialog = chooser.dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeWindow() == dialog->winId(); }, kWait));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_GE(dialog->width(), 700);

    // Escape in the dialog: no document, the panel takes the keyboard again.
    desktop->run({"xdotool", "key", "Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWait));
    EXPECT_FALSE(answer->has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isActive() && activeWindow() == panel.winId(); }, kWait));
    EXPECT_TRUE(panel.isVisible());
}

// The portal's answer may come before its dialog closes, when the window manager would still hand
// an activation of the panel to that dialog; and once it closes, openbox gives the focus to a window
// of the current desktop, never to the panel, which is on all of them. Either way round, the
// panel takes the keyboard back.
TEST_F(LiveShell, ThePortalsPickerGivesThePanelTheKeyboardBackWhenItCloses) {
    ASSERT_NO_FATAL_FAILURE(start());
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.failure();
    testing::FakeFileChooserPortal portal(bus.address());
    ASSERT_TRUE(portal.ready());
    for (const bool answerFirst : {true, false}) {
        SCOPED_TRACE(answerFirst ? "answered, then closed" : "closed, then answered");
        otherClient();
        QuickPanelController controller(preferences());
        QuickPanel& panel = controller.panel();
        controller.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActive(); }, kWait));

        DocumentChooser chooser;
        chooser.setBus(QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("picker")));
        controller.holdsOpen = [&] { return chooser.isOpen(); };
        std::optional<std::optional<std::filesystem::path>> answer;
        const std::size_t calls = portal.calls.size();
        chooser.open({"txt"}, QStringLiteral("Documents"), &panel, [&](auto file) { answer = file; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return portal.calls.size() > calls; }, kWait));
        ForeignDialog dialog(static_cast<std::uint32_t>(panel.winId()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return activeWindow() == dialog.id(); }, kWait)) << "the dialog active";
        // The user takes a moment in the dialog: Qt tells of the panel's loss of focus late.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isActive(); }, kWait)) << "the panel told of its loss of focus";

        if (answerFirst) {
            portal.answer(std::nullopt);
            ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWait));
            dialog.close();
        } else {
            dialog.close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return activeWindow() != dialog.id(); }, kWait));
            portal.answer(std::nullopt);
            ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWait));
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isActive() && activeWindow() == panel.winId(); }, kWait))
            << "active: " << activeWindow() << ", the panel: " << panel.winId();
        EXPECT_TRUE(panel.isVisible());
        controller.hide();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("picker"));
}

TEST_F(LiveShell, DragStoresTheFractionsAndAPlainShowDoesNot) {
    ASSERT_NO_FATAL_FAILURE(start());
    QuickPanelController controller(preferences());
    QuickPanel& panel = controller.panel();
    QScreen* first = QGuiApplication::screens().at(0);
    ASSERT_NO_FATAL_FAILURE(showPlacedAtTop(controller));
    const QRectF start = panel.panelFrame();
    // The WM confirms our own placing later; that is no drag.
    desktop->run({"xdotool", "getwindowgeometry", number(panel.winId())});
    QCoreApplication::processEvents();
    EXPECT_TRUE(writes.empty());

    const QPoint grip = (start.topLeft() + QPointF(120, 40)).toPoint();
    pointerTo(grip);
    // A tap on the card's background (a click without a hold) moves nothing and stores nothing.
    desktop->run({"xdotool", "click", "1"});
    desktop->run({"xdotool", "getwindowgeometry", number(panel.winId())});
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.userMoving());
    EXPECT_EQ(panel.panelFrame(), start);
    EXPECT_TRUE(writes.empty());

    desktop->run({"xdotool", "mousedown", "1"});
    // A press alone is no move yet: the pointer has to travel beyond the drag distance first.
    desktop->run({"xdotool", "getwindowgeometry", number(panel.winId())});
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.userMoving());
    for (int step = 0; step < 6; ++step) desktop->run({"xdotool", "mousemove_relative", "--sync", "--", "-20", "25"});
    // The panel hands the move to the window manager once the pointer travels.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.userMoving() || !writes.empty(); }, kWait));
    desktop->run({"xdotool", "mouseup", "1"});
    // The position is stored once, when the drag ends, where the pointer took the panel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !writes.empty() && !panel.userMoving(); }, kWait));
    // The last moves of the drag arrive: the panel ends where the pointer took it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (panel.panelFrame().topLeft() - (start.topLeft() + QPointF(-120, 150))).manhattanLength() <= 4; },
        kWait))
        << panel.panelFrame().x() << "," << panel.panelFrame().y();
    desktop->run({"xdotool", "getwindowgeometry", number(panel.winId())});
    QCoreApplication::processEvents();
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_EQ(placement, Placement::remembered);
    const QRectF frame = panel.panelFrame();
    const QRect v = first->availableGeometry();
    ASSERT_TRUE(remembered);
    EXPECT_NEAR(remembered->x, (frame.center().x() - v.x()) / v.width(), 0.003);
    EXPECT_NEAR(remembered->y, (v.y() + v.height() - (frame.top() + 18)) / v.height(), 0.003);

    // Showing again, on the other screen: placed from the fractions, nothing stored.
    controller.hide();
    const auto stored = writes.size();
    QScreen* second = QGuiApplication::screens().at(1);
    pointerTo(second->geometry().center());
    controller.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActive() && panel.screen() == second; }, kWait));
    desktop->run({"xdotool", "getwindowgeometry", number(panel.winId())});
    QCoreApplication::processEvents();
    const QRect r = second->availableGeometry();
    EXPECT_NEAR(panel.panelFrame().center().x(), r.x() + remembered->x * r.width(), 2.0);
    EXPECT_EQ(writes.size(), stored);
}

// The window manager starts a move from wherever the pointer is when it gets to it, and keeps the
// pointer's offset from the window as it finds both then. On a busy machine that is well past the
// motion that started the move. Either way the point the user took stays under the pointer, there
// and while the window manager moves the panel on.
TEST_F(LiveShell, AMoveKeepsTheTakenPointUnderThePointerHoweverLateTheWindowManagerStartsIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    QuickPanelController controller(preferences());
    QuickPanel& panel = controller.panel();
    for (const bool lateMotion : {false, true}) {
        SCOPED_TRACE(lateMotion ? "the first motion reaches the panel late" : "the motions reach the panel in turn");
        placement = Placement::top;
        remembered.reset();
        QScreen* first = QGuiApplication::screens().at(0);
        ASSERT_NO_FATAL_FAILURE(showPlacedAtTop(controller));
        const QPointF start = panel.panelFrame().topLeft();
        const auto movedBy = [&](QPointF travel) {
            return (panel.panelFrame().topLeft() - (start + travel)).manhattanLength() <= 4;
        };
        const QPoint grip = (start + QPointF(120, 40)).toPoint();
        pointerTo(grip);
        desktop->run({"xdotool", "mousedown", "1"});
        desktop->run({"xdotool", "getwindowgeometry", number(panel.winId())});
        QCoreApplication::processEvents();
        ASSERT_FALSE(panel.userMoving());

        for (int step = 0; step < 6; ++step)
            desktop->run({"xdotool", "mousemove_relative", "--sync", "--", "-20", "25"});
        if (lateMotion) {
            // The pointer travelled on while the panel was busy; the first motion reaches it only
            // now (delivered here by hand: the server's own motions wait in the queue behind it).
            const QPointF first = QPointF(grip) + QPointF(-20, 25);
            QMouseEvent late(QEvent::MouseMove, panel.mapFromGlobal(first), first, Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(&panel, &late);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.userMoving(); }, kWait));
        // The window manager takes the move (with the pointer, and the keyboard for Escape): the
        // panel is where the pointer is now.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.keyboardGrabbed(); }, kWait));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return movedBy({-120, 150});
            },
            kWait))
            << panel.panelFrame().x() << "," << panel.panelFrame().y();
        // It moves the panel on by the pointer's travel (and tells the window where it is once the
        // move ends).
        desktop->run({"xdotool", "mousemove_relative", "--sync", "--", "-30", "20"});
        desktop->run({"xdotool", "mouseup", "1"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !writes.empty() && !panel.userMoving(); }, kWait));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return movedBy({-150, 170});
            },
            kWait))
            << panel.panelFrame().x() << "," << panel.panelFrame().y();
        // What is stored is where the panel ended.
        desktop->run({"xdotool", "getwindowgeometry", number(panel.winId())});
        QCoreApplication::processEvents();
        const QRectF frame = panel.panelFrame();
        const QRect v = first->availableGeometry();
        ASSERT_TRUE(remembered);
        EXPECT_NEAR(remembered->x, (frame.center().x() - v.x()) / v.width(), 0.003);
        // Left with its card's bottom edge in the lower half: that is the edge remembered.
        ASSERT_GT(frame.bottom() - 18, v.center().y());
        EXPECT_NEAR(remembered->y, (v.y() + v.height() - (frame.bottom() - 18)) / v.height(), 0.003);
        controller.hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, kWait));
    }
}

// openbox takes a new window in by putting it in a frame that it makes at the screen's corner,
// and moves the frame to the window's place only afterwards. Qt looks the window's place up when
// it hears of it; if that is in between, Qt has the window at the corner until the window manager
// next tells it where it is. The bar's content gets its height as it is first laid out, right
// after the first showing: the panel must grow where it was placed. Here openbox is stopped in
// between (it is caught there in some showings: each panel is a new window, shown for the first
// time), and the content grows while it stands still.
TEST_F(LiveShell, TheFirstShowingStaysWhereItWasPlacedWhileTheWindowManagerTakesItIn) {
    ASSERT_NO_FATAL_FAILURE(start());
    const pid_t wm = desktop->windowManager();
    ASSERT_GT(wm, 0);
    QScreen* first = QGuiApplication::screens().at(0);
    pointerTo(first->geometry().center());
    const QRect expected =
        panelgeometry::toQt(
            panelgeometry::place(Placement::top, std::nullopt, panelgeometry::fromQt(first->availableGeometry()), 140)
                .frame)
            .toRect();
    constexpr int kLong = 60000;  // ms: for the window manager on a busy machine; no expectation
    // A connection of the test's own, told of every window put into a frame.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(c, xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const auto stopped = [wm] { return isStopped(wm); };
    // Whatever happens, openbox goes on when the test ends.
    const Resumer resume = resumeAtEnd(wm);

    // A mark sent to the panel after what X told it so far, seen by Qt once Qt has handled all that.
    struct Marks final : QAbstractNativeEventFilter {
        xcb_atom_t atom = XCB_ATOM_NONE;
        bool seen = false;
        bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
            const auto* event = static_cast<const xcb_client_message_event_t*>(message);
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE || event->type != atom) return false;
            seen = true;
            return true;
        }
    } marks;
    auto* named = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 17, "PENWISE_TEST_MARK"), nullptr);
    ASSERT_NE(named, nullptr);
    marks.atom = named->atom;
    std::free(named);
    qApp->installNativeEventFilter(&marks);
    const std::unique_ptr<Marks, void (*)(Marks*)> unmark(&marks, [](Marks* m) { qApp->removeNativeEventFilter(m); });

    int caught = 0;
    for (int showing = 1; showing <= 60 && caught < 3; ++showing) {
        SCOPED_TRACE("panel " + std::to_string(showing));
        QuickPanelController controller(preferences());
        QuickPanel& panel = controller.panel();
        // Built hidden with the content's first height, as the application builds it.
        controller.updateContentHeight(36);
        controller.show(desktop->serverTime());
        // Nothing of Qt's runs until openbox has put the window in its frame; then openbox stops.
        const bool reparented = waitForEvent(
            c,
            [&](const xcb_generic_event_t& event) {
                return (event.response_type & 0x7f) == XCB_REPARENT_NOTIFY &&
                       reinterpret_cast<const xcb_reparent_notify_event_t&>(event).window == panel.winId();
            },
            kLong);
        ASSERT_TRUE(reparented) << "openbox putting the panel in a frame";
        // openbox holds the server while it reparents; the test's grab comes next, and openbox
        // waits for it at its next question to the server.
        xcb_grab_server(c);
        auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, panel.winId(), root, 0, 0), nullptr);
        ASSERT_NE(at, nullptr);
        // Caught in between when the window is still at the corner (its frame not moved yet).
        const bool between = at->dst_x == 0 && at->dst_y == 0;
        std::free(at);
        if (between) ::kill(wm, SIGSTOP);
        xcb_ungrab_server(c);
        xcb_flush(c);
        if (between) {
            ASSERT_TRUE(QTest::qWaitFor(stopped, kLong)) << "openbox stopping";
            // Qt handles what X told it until now (its place, which it looks up), then the mark.
            marks.seen = false;
            xcb_client_message_event_t mark{};
            mark.response_type = XCB_CLIENT_MESSAGE;
            mark.format = 32;
            mark.window = panel.winId();
            mark.type = marks.atom;
            xcb_send_event(c, 0, panel.winId(), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&mark));
            xcb_flush(c);
            ASSERT_TRUE(QTest::qWaitFor([&] { return marks.seen; }, kLong)) << "Qt handling the mark";
            // Qt has the window at the corner: the case that moved the panel there.
            if (panel.geometry().topLeft() == QPoint(0, 0)) ++caught;
        }
        controller.updateContentHeight(140);
        if (between) ::kill(wm, SIGCONT);
        // Once openbox has taken in the last request (the new height), the window is where it
        // was placed, and Qt has it there too.
        QRect onServer;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                onServer = serverFrame(panel.winId());
                return onServer.size() == expected.size() && panel.geometry() == onServer;
            },
            kLong))
            << "the window at its new height, where Qt has it: " << onServer.x() << "," << onServer.y() << " "
            << onServer.width() << "x" << onServer.height() << " on the server, " << panel.geometry().x() << ","
            << panel.geometry().y() << " in Qt";
        EXPECT_EQ(onServer, expected) << onServer.x() << "," << onServer.y();
        controller.hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, kLong));
    }
    RecordProperty("caughtBetween", caught);
    std::cerr << "openbox caught between its steps in " << caught << " showings\n";
    EXPECT_TRUE(writes.empty());
}

TEST_F(LiveShell, TrayIconShowsUnderTheTrayHostAndItsMenuActs) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    int opened = 0;
    std::vector<std::string> calls;
    StatusItemController::Actions actions;
    actions.settings = [&] { calls.emplace_back("settings"); };
    actions.open = [&] { calls.emplace_back("open"); };
    StatusItemController status(
        [&] {
            ++opened;
            return StatusItemController::Snapshot{"Alt+Space", QStringLiteral("a@b.kz"), true, std::nullopt, false};
        },
        actions);
    // The icon is embedded in trayer's panel, the only icon there (Qt does not report where an
    // embedded icon is, so ask the server). The panel grows to the icon's request after embedding
    // it, so the click goes to the icon's own window once it is shown inside the panel.
    unsigned long tray = 0;
    ASSERT_TRUE(desktop->waitUntil(
        [&] {
            std::string found;
            desktop->run({"xdotool", "search", "--name", "^panel$"}, &found);
            tray = std::strtoul(found.c_str(), nullptr, 10);
            return tray != 0;
        },
        "trayer's panel window"));
    auto geometryOf = [&](unsigned long window) {
        std::string shell;
        desktop->run({"xdotool", "getwindowgeometry", "--shell", number(static_cast<long>(window))}, &shell);
        auto field = [&](const std::string& key) {
            const auto at = shell.find("\n" + key + "=");
            return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + key.size() + 2);
        };
        return QRect(field("X"), field("Y"), field("WIDTH"), field("HEIGHT"));
    };
    auto iconWindow = [&]() -> unsigned long {
        std::string tree;
        desktop->run({"xwininfo", "-tree", "-id", number(static_cast<long>(tray))}, &tree);
        const auto name = tree.find("\"penwise_ui_tests\"");
        if (name == std::string::npos) return 0;
        const auto line = tree.rfind('\n', name);
        return std::strtoul(tree.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr, 16);
    };
    QRect iconFrame;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const unsigned long window = iconWindow();
            if (window == 0) return false;
            std::string info;
            desktop->run({"xwininfo", "-id", number(static_cast<long>(window))}, &info);
            if (info.find("IsViewable") == std::string::npos) return false;
            iconFrame = geometryOf(window);
            return iconFrame.width() > 1 && iconFrame.height() > 1 && geometryOf(tray).contains(iconFrame);
        },
        kWait));
    const QPoint icon = iconFrame.center();

    // A right click opens the menu, built afresh.
    pointerTo(icon);
    desktop->run({"xdotool", "click", "3"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.menu().isVisible(); }, kWait));
    EXPECT_EQ(opened, 1);
    QAction* settings = status.menu().findChild<QAction*>("menu.settings");
    ASSERT_NE(settings, nullptr);
    pointerTo(status.menu().mapToGlobal(status.menu().actionGeometry(settings).center()));
    desktop->run({"xdotool", "click", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.empty(); }, kWait));
    EXPECT_EQ(calls, std::vector<std::string>{"settings"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !status.menu().isVisible(); }, kWait));

    // A left click opens the same menu.
    pointerTo(icon);
    desktop->run({"xdotool", "click", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.menu().isVisible(); }, kWait));
    EXPECT_EQ(opened, 2);
    QAction* open = status.menu().findChild<QAction*>("menu.open");
    pointerTo(status.menu().mapToGlobal(status.menu().actionGeometry(open).center()));
    desktop->run({"xdotool", "click", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() == 2; }, kWait));
    EXPECT_EQ(calls.back(), "open");
}

}  // namespace
}  // namespace penwise
