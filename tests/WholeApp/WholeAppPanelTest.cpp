// The quick panel under a window manager, driven with the pointer as a user drives it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "AppDriver/AppUnderTest.h"
#include "AppDriver/Subprocess.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A tap on the draft (a click without a hold, as a touchpad sends it), in its middle and near
// the lower edge of its frame where the text does not reach, focuses the draft: the typed text
// lands there, the bar stays where it was shown and no dragged position is stored.
TEST(WholeAppPanel, ATapOnTheDraftFocusesItAndNeverMovesTheBar) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("tap@example.com", error)) << error;
    const unsigned long panel = t->activeWindow();
    ASSERT_TRUE(t->panelFocused());
    const auto geometry = [&] { return t->run({"xdotool", "getwindowgeometry", std::to_string(panel)}).second; };
    const std::string shown = geometry();

    const auto draft = t->draftField(kWaitLimit);
    ASSERT_TRUE(draft);
    const auto box = t->accessibility().extents(*draft);
    ASSERT_TRUE(box && (*box)[2] > 6 && (*box)[3] > 6);
    const std::pair<int, int> spots[] = {{(*box)[0] + (*box)[2] / 2, (*box)[1] + (*box)[3] / 2},
                                         {(*box)[0] + 3, (*box)[1] + (*box)[3] - 3}};
    int typed = 0;
    for (const auto& [x, y] : spots) {
        // The focus is elsewhere in the bar first (the account button), so that the tap has to move it.
        t->key("shift+Tab");
        t->run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
        t->type("abc");
        typed += 3;
        EXPECT_TRUE(waitUntil([&] { return t->draftLength() == std::optional<int>(typed); }, kWaitLimit))
            << "at " << x << "," << y << ": " << t->draftLength().value_or(-1);
        EXPECT_TRUE(t->panelFocused());
    }
    // The pointer goes elsewhere on the bar: a window that followed it would move now.
    t->run({"xdotool", "mousemove_relative", "--sync", "--", "40", "-20"});
    t->run({"xdotool", "mousemove_relative", "--sync", "--", "-40", "20"});
    EXPECT_EQ(geometry(), shown);
    EXPECT_EQ(fileText(t->settingsFile()).find("settings.rememberedPosition"), std::string::npos);
    EXPECT_TRUE(t->panelVisible());
}

// Ctrl+V in the draft pastes another program's copy where the caret is, read as the application
// reads every other program's clipboard.
TEST(WholeAppPanel, CtrlVInTheDraftPastesAnotherProgramsCopy) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("paste@example.com", error)) << error;
    ASSERT_TRUE(t->panelFocused());
    ASSERT_TRUE(t->draftField(kWaitLimit));
    Subprocess owner({PENWISE_CLIPBOARD_OWNER, "--stay", "--text", "copied elsewhere"},
                     Subprocess::Options{.captureOutput = true});
    ASSERT_TRUE(owner.waitForLine([](const std::string& line) { return line == "ready"; }, kWaitLimit));
    t->type("ab");
    ASSERT_TRUE(waitUntil([&] { return t->draftLength() == std::optional<int>(2); }, kWaitLimit));
    t->key("ctrl+v");
    EXPECT_TRUE(waitUntil([&] { return t->draftLength() == std::optional<int>(18); }, kWaitLimit))
        << t->draftLength().value_or(-1);
}

}  // namespace
}  // namespace penwise::testing
