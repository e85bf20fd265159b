// Recording a new global shortcut in the settings window.
#include <filesystem>
#include <fstream>
#include <iterator>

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
    ASSERT_NE(t->desktop().spawn({"xterm"}), 0) << "is xterm installed?";
    const unsigned long terminal = t->desktop().waitForVisibleWindow("xterm");
    ASSERT_NE(terminal, 0u);
    ASSERT_TRUE(waitUntil([&] { return t->activeWindow() == terminal; }, kWaitLimit));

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

}  // namespace
}  // namespace penwise::testing
