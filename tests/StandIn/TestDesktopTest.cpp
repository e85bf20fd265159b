// The private desktop the live checks and benchmarks start (AppDriver/DesktopSession): ready means
// that a window mapped at once is managed and shown, and no command run on it can hang a check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "AppDriver/DesktopSession.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;

TEST(TestDesktop, AWindowMappedAsSoonAsTheDesktopIsReadyIsManagedAndShown) {
    // A window manager that is not through its start-up pass leaves such a window unmapped for
    // good; one start in a few hit that window when the desktop did not wait for it.
    for (int start = 0; start < 3; ++start) {
        std::string error;
        const auto desktop = DesktopSession::start({}, error);
        if (!desktop) PENWISE_SESSION_MISSING("the desktop session did not start: " << error);
        ASSERT_NE(desktop->spawn({"xlogo", "-geometry", "300x200+40+40"}), 0) << "is x11-apps installed?";
        const std::uint32_t window = desktop->waitForVisibleWindow("xlogo");
        ASSERT_NE(window, 0u) << "start " << start << ": xlogo was never shown";
        EXPECT_TRUE(desktop->waitUntil(
            [&] {
                const auto clients = desktop->rootProperty("_NET_CLIENT_LIST");
                return std::find(clients.begin(), clients.end(), window) != clients.end();
            },
            "xlogo in the window manager's client list"))
            << "start " << start;
    }
}

TEST(TestDesktop, ACommandThatDoesNotEndIsStoppedAtItsBound) {
    DesktopSession::Options options;
    options.windowManager = false;
    std::string error;
    const auto desktop = DesktopSession::start(options, error);
    if (!desktop) PENWISE_SESSION_MISSING("the desktop session did not start: " << error);
    std::string output;
    // The bound here is the case under test, not a guard.
    EXPECT_EQ(desktop->run({"sh", "-c", "echo started; exec sleep 600"}, &output, 1s), -1);
    EXPECT_EQ(output, "started\n");
    EXPECT_EQ(desktop->run({"true"}), 0);
}

}  // namespace
}  // namespace penwise::testing
