// The global shortcut: recorded in the settings window, and the default's fallback where the
// window manager holds Alt+Space (i3 on the root window, metacity on each window it manages).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AppDriver/AppUnderTest.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;

nlohmann::json storedShortcut(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const auto parsed = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    return parsed.is_object() && parsed.contains("settings.shortcut") ? parsed["settings.shortcut"] : nlohmann::json();
}

// The General settings, opened from the tray menu, name `combination` as the shortcut in force and
// show `note` beside it.
void expectGeneralPaneNames(AppUnderTest& t, const QString& combination, const QString& note) {
    std::string error;
    // The tray menu's Settings item (third from the end: Settings, Check for Updates, Quit).
    ASSERT_TRUE(t.chooseFromTrayMenu(3, error)) << error;
    const auto recorder = t.waitForNamed(QStringLiteral("push button"), englishText("settings.shortcut"), kWaitLimit);
    ASSERT_TRUE(recorder) << "no shortcut recorder";
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto now = t.waitForNamed(QStringLiteral("push button"), englishText("settings.shortcut"), 0ms);
            return now && now->description == combination;
        },
        kWaitLimit))
        << recorder->description.toStdString();
    EXPECT_TRUE(t.waitForNode([&](const AccessibleNode& n) { return n.name == note; }, kWaitLimit)) << "no note";
}

// A window of another program that the window manager manages, started and given the focus.
unsigned long focusedTerminal(AppUnderTest& t) {
    if (t.desktop().spawn({"xterm"}) == 0) return 0;
    const unsigned long terminal = t.desktop().waitForVisibleWindow("xterm");
    if (terminal == 0) return 0;
    t.run({"xdotool", "windowactivate", "--sync", std::to_string(terminal)});
    return waitUntil([&] { return t.activeWindow() == terminal; }, kWaitLimit) ? terminal : 0;
}

// Whether metacity's window menu is on screen: a popup menu window of its own.
bool windowMenuShown(AppUnderTest& t) {
    const DesktopSession& desktop = t.desktop();
    const std::uint32_t popup = desktop.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU");
    std::istringstream ids(t.run({"xdotool", "search", "--onlyvisible", "--class", "^metacity$"}).second);
    for (unsigned long id; ids >> id;) {
        const auto types = desktop.windowProperty(std::uint32_t(id), "_NET_WM_WINDOW_TYPE");
        if (std::find(types.begin(), types.end(), popup) != types.end()) return true;
    }
    return false;
}

// Alt+Space pressed over the focused terminal opens metacity's window menu, which Escape closes.
void expectAltSpaceReachesTheWindowManager(AppUnderTest& t, unsigned long terminal) {
    t.run({"xdotool", "windowactivate", "--sync", std::to_string(terminal)});
    ASSERT_TRUE(waitUntil([&] { return t.activeWindow() == terminal; }, kWaitLimit));
    t.key("alt+space");
    EXPECT_TRUE(t.desktop().waitUntil([&] { return windowMenuShown(t); }, "metacity's window menu")) << t.appLog();
    EXPECT_FALSE(t.panelVisible()) << "Alt+Space is not the application's";
    t.key("Escape");
    EXPECT_TRUE(t.desktop().waitUntil([&] { return !windowMenuShown(t); }, "the window menu closed"));
}

TEST(WholeAppShortcut, RecordedShortcutReplacesTheOldOne) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    const std::string old = t->hotKey();

    // The tray menu's Settings item (third from the end: Settings, Check for Updates, Quit).
    ASSERT_TRUE(t->chooseFromTrayMenu(3, error)) << error;
    const auto recorder = t->waitForNamed(QStringLiteral("push button"), englishText("settings.shortcut"), kWaitLimit);
    ASSERT_TRUE(recorder) << "no shortcut recorder";
    ASSERT_TRUE(t->click(*recorder));
    ASSERT_TRUE(t->waitForNode(
        [](const AccessibleNode& n) { return n.description == englishText("settings.shortcut.recording"); },
        kWaitLimit))
        << "not recording";
    // Ctrl+Alt+K: K is key code 40, Ctrl (command) 0x100 and Alt (option) 0x800.
    t->key("ctrl+alt+k");
    ASSERT_TRUE(waitUntil(
        [&] {
            return storedShortcut(t->settingsFile()) == nlohmann::json{{"keyCode", 40}, {"modifiers", 0x900}};
        },
        kWaitLimit))
        << storedShortcut(t->settingsFile()).dump();
    ASSERT_EQ(t->hotKey(), "ctrl+alt+k");

    // The old combination does nothing now: pressed before the new one, the new one still opens
    // the panel (the old one would have toggled it first).
    t->key(old);
    t->key("ctrl+alt+k");
    EXPECT_TRUE(waitUntil([&] { return t->panelFocused(); }, kWaitLimit)) << t->appLog();
    t->key(old);
    t->key("ctrl+alt+k");
    EXPECT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit)) << "the new shortcut hides the panel again";
}

// i3 holds Alt+Space, so a first start falls back. The shortcut is in force as soon as the tray
// icon shows: pressed at once over another program's window, it opens the bar, and the tray menu
// names it.
TEST(WholeAppShortcut, UnderI3TheFallbackWorksAsSoonAsTheIconShows) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{.windowManager = DesktopSession::WindowManager::i3});
    ASSERT_NE(focusedTerminal(*t), 0u) << "is xterm installed?";
    std::string error;
    ASSERT_TRUE(t->spawn(error)) << error;
    ASSERT_TRUE(waitUntil([&] { return t->trayIconShown(); }, kWaitLimit)) << t->appLog();
    t->key("super+alt+space");
    EXPECT_TRUE(waitUntil([&] { return t->panelFocused(); }, kWaitLimit)) << t->appLog();
    EXPECT_EQ(t->hotKey(), "super+alt+space");
    t->key("super+alt+space");
    ASSERT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit)) << t->appLog();
    expectGeneralPaneNames(*t, "Super+Alt+Space", "Alt+Space is taken, so Super+Alt+Space is used instead.");
}

// metacity binds Alt+Space (its window menu) on each window it manages, not on the root window,
// where a grab of ours would take it from it without a conflict. With a window of another program
// there, a first start falls back, says so, and leaves Alt+Space to the window manager.
TEST(WholeAppShortcut, UnderMetacityTheDefaultFallsBackAndAltSpaceStaysTheWindowManagers) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{.windowManager = DesktopSession::WindowManager::metacity});
    const unsigned long terminal = focusedTerminal(*t);
    ASSERT_NE(terminal, 0u) << "is xterm installed?";
    std::string error;
    ASSERT_TRUE(t->spawn(error)) << error;
    ASSERT_TRUE(waitUntil([&] { return t->trayIconShown(); }, kWaitLimit)) << t->appLog();
    EXPECT_TRUE(waitUntil([&] { return t->hotKey() == "super+alt+space"; }, kWaitLimit)) << t->hotKey();
    expectGeneralPaneNames(*t, "Super+Alt+Space", "Alt+Space is taken, so Super+Alt+Space is used instead.");
    expectAltSpaceReachesTheWindowManager(*t, terminal);
    t->key("super+alt+space");
    EXPECT_TRUE(waitUntil([&] { return t->panelFocused(); }, kWaitLimit)) << t->appLog();
}

// On a desktop with no window to ask, the default is held; the first window the window manager
// manages (here the bar itself, opened with it) tells, and the default gives way to its fallback.
TEST(WholeAppShortcut, UnderMetacityTheDefaultFallsBackOnceAWindowCanBeAsked) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{.windowManager = DesktopSession::WindowManager::metacity});
    std::string error;
    ASSERT_TRUE(t->spawn(error)) << error;
    ASSERT_TRUE(waitUntil([&] { return t->trayIconShown(); }, kWaitLimit)) << t->appLog();
    ASSERT_FALSE(t->hotKeyStored()) << "the default is in force";
    t->key("alt+space");
    ASSERT_TRUE(waitUntil([&] { return t->panelVisible(); }, kWaitLimit)) << t->appLog();
    ASSERT_TRUE(waitUntil([&] { return t->hotKey() == "super+alt+space"; }, kWaitLimit)) << t->hotKey();
    // The shortcut in force now hides it.
    t->key("super+alt+space");
    ASSERT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit)) << t->appLog();
    const unsigned long terminal = focusedTerminal(*t);
    ASSERT_NE(terminal, 0u) << "is xterm installed?";
    expectAltSpaceReachesTheWindowManager(*t, terminal);
    expectGeneralPaneNames(*t, "Super+Alt+Space", "Alt+Space is taken, so Super+Alt+Space is used instead.");
}

}  // namespace
}  // namespace penwise::testing
