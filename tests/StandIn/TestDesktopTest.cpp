// The private desktop the live checks and benchmarks start (AppDriver/DesktopSession): ready means
// that a window mapped at once is managed and shown, no command run on it can hang a check, and a
// start that fails says why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <iterator>
#include <string>
#include <utility>

#include "AppDriver/DesktopSession.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::HasSubstr;

TEST(TestDesktop, AWindowMappedAsSoonAsTheDesktopIsReadyIsManagedAndShown) {
    // A window manager that is not through its start-up pass leaves such a window unmapped for
    // good; one start in a few hit that window when the desktop did not wait for it. Each window
    // manager the live tests use, with the tray where it brings its own.
    using WM = DesktopSession::WindowManager;
    const std::pair<WM, const char*> managers[] = {
        {WM::openbox, "openbox"}, {WM::openbox, "openbox"}, {WM::openbox, "openbox"}, {WM::i3, "i3"},
        {WM::metacity, "metacity"}};
    for (int start = 0; start < int(std::size(managers)); ++start) {
        SCOPED_TRACE(managers[start].second);
        std::string error;
        DesktopSession::Options options;
        options.windowManager = managers[start].first;
        options.tray = managers[start].first == WM::i3;
        const auto desktop = DesktopSession::start(options, error);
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
    options.windowManager = DesktopSession::WindowManager::none;
    std::string error;
    const auto desktop = DesktopSession::start(options, error);
    if (!desktop) PENWISE_SESSION_MISSING("the desktop session did not start: " << error);
    std::string output;
    // The bound here is the case under test, not a guard.
    EXPECT_EQ(desktop->run({"sh", "-c", "echo started; exec sleep 600"}, &output, 1s), -1);
    EXPECT_EQ(output, "started\n");
    EXPECT_EQ(desktop->run({"true"}), 0);
}

// Two servers on one number share the file the server compiles keymaps into, and a keymap set on
// one then fails or lands on the other. A server in another network namespace (a test run in a
// namespace of its own beside this one) sees none of this session's sockets: only the machine-wide
// lock file keeps it off the number. The session's number is locked as X servers lock theirs,
// so such a server refuses it, and the lock goes with the session.
TEST(TestDesktop, TheDisplayNumberIsLockedForTheWholeMachineWhileTheSessionRuns) {
    DesktopSession::Options options;
    options.windowManager = DesktopSession::WindowManager::none;
    std::string error;
    auto desktop = DesktopSession::start(options, error);
    if (!desktop) PENWISE_SESSION_MISSING("the desktop session did not start: " << error);
    const std::string display = desktop->display();
    const std::string lock = "/tmp/.X" + display.substr(1) + "-lock";
    EXPECT_TRUE(std::filesystem::exists(lock)) << lock;

    // Run beside the session, where this server finds the number's sockets taken as well; what it
    // says shows which of the two kept it off.
    const auto other = desktop->runCommand({"Xvfb", display, "-nolisten", "tcp"});
    EXPECT_NE(other.status, 0);
    EXPECT_THAT(other.errors, HasSubstr("Server is already active for display " + display.substr(1)));

    desktop.reset();
    EXPECT_FALSE(std::filesystem::exists(lock)) << lock;
}

// A command that fails says which it was, how it ended and what it wrote to standard error.
TEST(TestDesktop, ACommandThatFailsSaysWhichItWasHowItEndedAndWhatItWrote) {
    DesktopSession::Options options;
    options.windowManager = DesktopSession::WindowManager::none;
    std::string error;
    const auto desktop = DesktopSession::start(options, error);
    if (!desktop) PENWISE_SESSION_MISSING("the desktop session did not start: " << error);
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string output, errors;
        std::vector<std::string> failure;  // parts of the failure's text; none: no failure
    };
    const Case cases[] = {
        {{"sh", "-c", "echo kept; echo 'bad map' >&2; exit 3"},
         3,
         "kept\n",
         "bad map\n",
         {"`sh -c 'echo kept; echo '\\''bad map'\\'' >&2; exit 3'`", "ended with exit status 3", "bad map"}},
        {{"sh", "-c", "echo 'out of memory' >&2; kill -SEGV $$"},
         -1,
         "",
         "out of memory\n",
         {"was ended by signal 11", "out of memory"}},
        {{"penwise-no-such-program", ""}, -1, "", "", {"`penwise-no-such-program ''` could not start (No such file"}},
        {{"sh", "-c", "echo fine; echo 'a warning' >&2"}, 0, "fine\n", "a warning\n", {}},
    };
    for (const Case& c : cases) {
        const auto outcome = desktop->runCommand(c.argv);
        EXPECT_EQ(outcome.status, c.status) << c.argv.back();
        EXPECT_EQ(outcome.output, c.output) << c.argv.back();
        EXPECT_EQ(outcome.errors, c.errors) << c.argv.back();
        EXPECT_EQ(outcome.failure.empty(), c.failure.empty()) << outcome.failure;
        for (const auto& part : c.failure) EXPECT_THAT(outcome.failure, HasSubstr(part));
    }
}

// A start step that fails keeps what its command said in the failure: the session's folder, where
// the programs' logs are, is gone once the start has failed.
TEST(TestDesktop, AStartThatFailsNamesTheStepsCommandStatusAndErrors) {
    DesktopSession::Options options;
    options.windowManager = DesktopSession::WindowManager::none;
    std::string error;
    if (!DesktopSession::start(options, error)) PENWISE_SESSION_MISSING("the desktop session did not start: " << error);

    options.keyboardLayout = "penwise-no-such-layout";
    EXPECT_EQ(DesktopSession::start(options, error), nullptr);
    EXPECT_THAT(error, AllOf(HasSubstr("`setxkbmap -layout penwise-no-such-layout -option ''`"),
                             HasSubstr("ended with exit status"), HasSubstr("Error loading new keyboard description")));
}

}  // namespace
}  // namespace penwise::testing
