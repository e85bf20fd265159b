#pragma once

// What the live tests of the panel share: a real X desktop of their own (Xvfb, openbox, trayer),
// driven with xdotool. A test that cannot start its desktop fails: there is nothing to skip to.
#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCursor>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include "AppDriver/DesktopSession.h"
#include "UI/QuickPanelController.h"
#include "UI/QuickPanelGeometry.h"
#include "tests/UI/StoredPlacement.h"
#include "tests/support/QtTestApplication.h"

namespace penwise::testing {

inline constexpr int kWait = 60000;  // ms: a failure guard, not a speed expectation

inline std::string number(long value) { return std::to_string(value); }

// Whether the process `pid` is stopped (SIGSTOP), as the kernel has it now.
inline bool isStopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    stat >> id >> name >> state;
    return state == "T" || state == "t";
}

// Reads the test's own X connection `c`, without running Qt's event loop, until an event that
// `matches` comes or `limit` ms have passed; whether one came.
inline bool waitForEvent(xcb_connection_t* c, const std::function<bool(const xcb_generic_event_t&)>& matches,
                         int limit) {
    bool seen = false;
    QDeadlineTimer deadline(limit);
    while (!seen && !deadline.hasExpired()) {
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            seen = seen || matches(*event);
            std::free(event);
        }
    }
    return seen;
}

// Lets a process that a test stops go on when the test ends, however it ends.
using Resumer = std::unique_ptr<const pid_t, void (*)(const pid_t*)>;
inline Resumer resumeAtEnd(const pid_t& pid) {
    return Resumer(&pid, [](const pid_t* p) { ::kill(*p, SIGCONT); });
}

class LiveShell : public ::testing::Test, protected StoredPlacement {
protected:
    // Every live test shares one desktop per process: two screens and a tray, under openbox
    // unless the test asks for another window manager.
    void start(DesktopSession::WindowManager windowManager = DesktopSession::WindowManager::openbox) {
        std::string error;
        DesktopSession::Options options = DesktopSession::twoMonitors();
        options.tray = true;
        options.windowManager = windowManager;
        desktop = DesktopSession::shared(options, error);
        ASSERT_NE(desktop, nullptr) << "no desktop session: " << error;
        ensureQtApplication("xcb");
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "live tests need a process of their own";
    }

    std::uint32_t activeWindow() const {
        std::string out;
        desktop->run({"xdotool", "getactivewindow"}, &out);
        return static_cast<std::uint32_t>(std::strtoul(out.c_str(), nullptr, 10));
    }

    // Starts xlogo, another client's window, and gives it the focus.
    std::uint32_t otherClient(const std::string& geometry = "300x200+40+40") {
        desktop->spawn({"xlogo", "-geometry", geometry});
        // Bounded: a window that never shows must fail the test, not hang it.
        const std::uint32_t id = desktop->waitForVisibleWindow("xlogo");
        if (id != 0) desktop->run({"xdotool", "windowactivate", "--sync", number(id)});
        return id;
    }

    // xdotool's synchronous move waits for a motion, which never comes when the pointer is there.
    void pointerTo(QPoint p) {
        if (QCursor::pos() != p) desktop->run({"xdotool", "mousemove", "--sync", number(p.x()), number(p.y())});
    }

    // Shows the panel on `screen` as the stored placement has it, the pointer in the middle, and
    // waits until it is active and the window manager has reported our placing back (late on a
    // busy machine).
    void showPlaced(QuickPanelController& controller, QScreen* screen) {
        QuickPanel& panel = controller.panel();
        pointerTo(screen->geometry().center());
        controller.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActive(); }, kWait));
        const auto placed = panelgeometry::toQt(panelgeometry::place(placement, remembered,
                                                                     panelgeometry::fromQt(screen->availableGeometry()),
                                                                     controller.contentHeight())
                                                    .frame);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (panel.panelFrame().topLeft() - placed.topLeft()).manhattanLength() <= 2; }, kWait))
            << panel.panelFrame().x() << "," << panel.panelFrame().y();
    }

    // The same at the top of the first screen.
    void showPlacedAtTop(QuickPanelController& controller) {
        ASSERT_EQ(placement, panelgeometry::Placement::top);
        showPlaced(controller, QGuiApplication::screens().at(0));
    }

    // Where the X server has a window: its place on the root window and its size.
    QRect serverFrame(std::uint32_t window) const {
        std::string shell;
        desktop->run({"xdotool", "getwindowgeometry", "--shell", number(window)}, &shell);
        const auto field = [&](const std::string& key) {
            const auto at = shell.find("\n" + key + "=");
            return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + key.size() + 2);
        };
        return QRect(field("X"), field("Y"), field("WIDTH"), field("HEIGHT"));
    }

    bool has(const std::vector<std::uint32_t>& values, std::uint32_t value) {
        return std::find(values.begin(), values.end(), value) != values.end();
    }

    DesktopSession* desktop = nullptr;
};

}  // namespace penwise::testing
