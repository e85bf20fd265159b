// Starting and ending the application as a user does: the tray icon, the hot key, a second launch,
// and the three ways it ends (the menu's quit, SIGTERM, SIGINT).
#include <signal.h>

#include <ostream>

#include <gtest/gtest.h>

#include "AppDriver/AppUnderTest.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Under each scene graph: the software one the other checks use, and Qt Quick's default (OpenGL),
// which users run.
class WholeAppStart : public ::testing::TestWithParam<AppUnderTest::SceneGraph> {};

TEST_P(WholeAppStart, TrayIconHotKeyAndSecondLaunch) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{.sceneGraph = GetParam()});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    EXPECT_TRUE(t->trayIconShown());
    EXPECT_FALSE(t->panelVisible()) << "the panel shows only when asked for";

    // The window manager holds Alt+Space, so the hot key in force is the saved fallback.
    const std::string hotKey = t->hotKey();
    EXPECT_EQ(hotKey, "super+alt+space") << t->appLog();
    ASSERT_TRUE(t->openPanel()) << hotKey << "\n" << t->appLog();
    t->key(hotKey);
    EXPECT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit)) << "the hot key hides the panel again\n"
                                                                           << t->appLog();
    ASSERT_TRUE(t->openPanel()) << "and shows it once more";
    t->key(hotKey);
    ASSERT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit)) << t->appLog();

    // A second launch shows the running instance's panel and ends at once with 0.
    const auto second = t->launchAgain(kWaitLimit);
    ASSERT_TRUE(second.has_value()) << "the second launch kept running";
    EXPECT_EQ(*second, 0);
    EXPECT_TRUE(waitUntil([&] { return t->panelFocused(); }, kWaitLimit)) << t->appLog();
    EXPECT_TRUE(t->app().running()) << "the first instance goes on";

    // And it ends cleanly after drawing its windows.
    ASSERT_EQ(t->stopApp(SIGTERM, 20s), std::optional<int>(0)) << t->appLog();
    EXPECT_EQ(count(t->appLog(), "ERROR: AddressSanitizer"), 0u) << t->appLog();
    EXPECT_EQ(count(t->appLog(), "runtime error:"), 0u) << t->appLog();
}

INSTANTIATE_TEST_SUITE_P(SceneGraphs, WholeAppStart,
                         ::testing::Values(AppUnderTest::SceneGraph::software, AppUnderTest::SceneGraph::openGL),
                         [](const auto& info) {
                             return std::string(info.param == AppUnderTest::SceneGraph::software ? "Software"
                                                                                                 : "OpenGL");
                         });

// Each way of ending the application runs its stop once and exits with 0.
struct Ending {
    const char* name;
    int signal;  // 0: the tray menu's quit
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class WholeAppEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(WholeAppEnding, StopsOnceAndExitsWithZero) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    std::optional<int> status;
    if (GetParam().signal == 0) {
        ASSERT_TRUE(t->chooseFromTrayMenu(1, error)) << error;
        status = t->app().waitForExit(kWaitLimit);
    } else {
        status = t->stopApp(GetParam().signal, kWaitLimit);
    }
    ASSERT_TRUE(status.has_value()) << "the application did not end; its log:\n" << t->appLog();
    EXPECT_EQ(*status, 0) << t->appLog();
    EXPECT_EQ(count(t->appLog(), "penwise [app] stopped"), 1u) << t->appLog();
    EXPECT_EQ(count(t->appLog(), "ERROR: AddressSanitizer"), 0u) << t->appLog();
    EXPECT_EQ(count(t->appLog(), "runtime error:"), 0u) << t->appLog();
}

INSTANTIATE_TEST_SUITE_P(Ways, WholeAppEnding,
                         ::testing::Values(Ending{"TrayMenuQuit", 0}, Ending{"Sigterm", SIGTERM},
                                           Ending{"Sigint", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace penwise::testing
