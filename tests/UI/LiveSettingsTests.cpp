// The shortcut recorder on a real X desktop of its own (Xvfb, openbox), typed at with xdotool.
// A test that cannot start its desktop fails: there is nothing to skip to.
#include <ostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "AppDriver/DesktopSession.h"
#include "UI/Settings/ShortcutRecorder.h"
#include "tests/UI/SettingsHarness.h"
#include "tests/support/QtTestApplication.h"

namespace penwise::testing {
namespace {

constexpr int kWait = 60000;  // ms: a failure guard, not a speed expectation

DesktopSession* startDesktop() {
    std::string error;
    DesktopSession* desktop = DesktopSession::shared({}, error);
    EXPECT_NE(desktop, nullptr) << "no desktop session: " << error;
    if (!desktop) return nullptr;
    ensureQtApplication("xcb");
    EXPECT_EQ(QGuiApplication::platformName(), "xcb") << "live tests need a process of their own";
    return QGuiApplication::platformName() == "xcb" ? desktop : nullptr;
}

// The layouts, the key that types K on a US keyboard under each, and what the layout types there.
struct Layout {
    const char* names;
    const char* keysym;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.names; }

class LiveSettings : public ::testing::TestWithParam<Layout> {};

TEST_P(LiveSettings, TheRecorderTakesTheKeyByItsPositionAndLeavesModifierPressesAlone) {
    DesktopSession* desktop = startDesktop();
    ASSERT_NE(desktop, nullptr);
    ASSERT_EQ(desktop->run({"setxkbmap", "-layout", GetParam().names}), 0);

    SettingsHarness h;
    QSignalSpy activated(h.controller.get(), &SettingsWindowController::activated);
    // Shown with the time of a user action, as from the tray menu: the window manager activates it.
    h.controller->show(desktop->serverTime());
    QWindow* window = h.controller->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isExposed() && window->isActive(); }, kWait));
    // The window manager names it the active window too, once it has handled the focus change.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return desktop->rootProperty("_NET_ACTIVE_WINDOW") ==
                   std::vector<std::uint32_t>{std::uint32_t(window->winId())};
        },
        kWait));
    EXPECT_GE(activated.count(), 1);
    h.draw();
    auto* recorder = qobject_cast<ShortcutRecorder*>(h.find(QStringLiteral("shortcutRecorder")));
    ASSERT_NE(recorder, nullptr);
    QSignalSpy refused(recorder, &ShortcutRecorder::refused);

    const QPoint centre =
        window->mapToGlobal(recorder->mapToScene(QPointF(recorder->width() / 2, recorder->height() / 2)).toPoint());
    desktop->run(
        {"xdotool", "mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->isRecording(); }, kWait));

    // Control and Alt go down first, each a key press of its own on X11.
    desktop->run({"xdotool", "key", std::string("ctrl+alt+") + GetParam().keysym});
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.host.count("changeShortcut 40/2304") == 1; }, kWait));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(refused.count(), 0);
    EXPECT_EQ(h.host.events, (std::vector<std::string>{"suspend", "resume", "changeShortcut 40/2304"}));

    // Recording again and leaving with Escape records nothing.
    desktop->run({"xdotool", "click", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->isRecording(); }, kWait));
    desktop->run({"xdotool", "key", "Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->isRecording(); }, kWait));
    EXPECT_EQ(h.host.count("changeShortcut 40/2304"), 1);
    EXPECT_EQ(refused.count(), 0);

    desktop->run({"setxkbmap", "-layout", "us"});
}

INSTANTIATE_TEST_SUITE_P(Layouts, LiveSettings, ::testing::Values(Layout{"us", "k"}, Layout{"ru,us", "Cyrillic_el"}),
                         [](const auto& info) {
                             return info.index == 0 ? std::string("Latin") : std::string("Cyrillic");
                         });

}  // namespace
}  // namespace penwise::testing
