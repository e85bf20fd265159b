// The main use: a message copied in another program's window is offered in the quick bar, a reply
// is made for the chosen recipient, and Ctrl+Return puts it back into that window.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppDriver/AppUnderTest.h"
#include "AppDriver/Subprocess.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;

TEST(WholeAppReply, CopiedMessageToReplyPastedBackOnce) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    t->writeSettings(R"({"settings.pasteAfterCopy": true})");
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("grace@example.com", error)) << error;
    t->key(t->hotKey());
    ASSERT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit));

    // The message arrives in another program; the user selects and copies it there.
    const std::string message = "Quarterly report: could you send it by Friday?";
    auto target = t->copyInAnotherWindow(message, error);
    ASSERT_TRUE(target) << error;

    // The hot key offers it as the message to reply to.
    ASSERT_TRUE(t->openPanel());
    const auto quote = t->waitForNode(
        [&](const AccessibleNode& n) { return n.name.contains(QStringLiteral("Quarterly report")); }, kWaitLimit);
    ASSERT_TRUE(quote) << "the copied text is not offered";

    // The first recipient's chip asks for the reply.
    const auto chip = t->waitForNamed(QStringLiteral("push button"), englishText("recipient.friend"), kWaitLimit);
    ASSERT_TRUE(chip);
    ASSERT_TRUE(t->accessibility().press(*chip));
    const auto copy = t->waitForNamed(QStringLiteral("push button"), englishText("result.copy"), kWaitLimit);
    ASSERT_TRUE(copy) << "no reply; its log:\n" << t->appLog();

    // Ctrl+Return copies the reply; the panel goes and the reply lands in the other window, which
    // has the focus again.
    t->key("ctrl+Return");
    std::string reply;
    ASSERT_TRUE(waitUntil(
        [&] {
            reply = t->clipboard();
            return !reply.empty() && reply != message;
        },
        kWaitLimit));
    EXPECT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit));
    ASSERT_TRUE(waitUntil([&] { return target->text() == reply; }, kWaitLimit))
        << "the other window holds \"" << target->text() << "\", the reply is \"" << reply << "\"";
    EXPECT_EQ(t->activeWindow(), target->window);
    // The reply was made from this message, for a friend, with no context passages.
    EXPECT_NE(reply.find("Quarterly report"), std::string::npos) << reply;
    EXPECT_NE(reply.find("context passages: 0"), std::string::npos) << reply;
    // Exactly once: what the user types next follows the reply directly.
    t->type("#");
    EXPECT_TRUE(waitUntil([&] { return target->text() == reply + "#"; }, kWaitLimit)) << target->text();
}

// The hot key while the paste still waits for the other window (a key of the hot key is held down
// after Ctrl+Return, so it waits), then Escape: the waiting paste is over, nothing is typed.
TEST(WholeAppReply, TheHotKeyWhileThePasteWaitsCancelsIt) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    t->writeSettings(R"({"settings.pasteAfterCopy": true})");
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("grace@example.com", error)) << error;
    t->key(t->hotKey());
    ASSERT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit));
    const std::string message = "Quarterly report: could you send it by Friday?";
    auto target = t->copyInAnotherWindow(message, error);
    ASSERT_TRUE(target) << error;
    ASSERT_TRUE(t->openPanel());
    const auto chip = t->waitForNamed(QStringLiteral("push button"), englishText("recipient.friend"), kWaitLimit);
    ASSERT_TRUE(chip);
    ASSERT_TRUE(t->accessibility().press(*chip));
    ASSERT_TRUE(t->waitForNamed(QStringLiteral("push button"), englishText("result.copy"), kWaitLimit));

    const std::string hotKey = t->hotKey();
    const std::string held = hotKey.substr(0, hotKey.find('+'));  // its first modifier
    ASSERT_NE(held, hotKey);
    t->key("ctrl+Return");
    t->run({"xdotool", "keydown", held});
    ASSERT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit));
    t->run({"xdotool", "key", hotKey.substr(held.size() + 1)});
    ASSERT_TRUE(waitUntil([&] { return t->panelFocused(); }, kWaitLimit));
    t->run({"xdotool", "keyup", held});
    t->key("Escape");
    ASSERT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit));
    if (!waitUntil([&] { return t->activeWindow() == target->window; }, 2s))
        t->run({"xdotool", "windowactivate", "--sync", std::to_string(target->window)});

    // What the user types next replaces the message still selected there: no reply came before it.
    t->type("#");
    EXPECT_TRUE(waitUntil([&] { return target->text() == "#"; }, kWaitLimit)) << target->text();
}

// A program slow to hand out what it copied holds neither the panel nor the hot key: the owner
// here keeps every answer until another window has become the active one, so the message can
// only be offered when the panel came first and took the focus without it.
TEST(WholeAppReply, ASlowClipboardOwnerNeitherDelaysThePanelNorLosesTheMessage) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("slow@example.com", error)) << error;
    t->key(t->hotKey());
    ASSERT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit));
    // The user works in another program's window when the message is copied.
    auto other = t->startTarget(error);
    ASSERT_TRUE(other) << error;
    const std::string message = "Is the invoice for March paid yet?";
    Subprocess owner({PENWISE_CLIPBOARD_OWNER, "--stay", "--hold-until-active", "--text", message},
                     Subprocess::Options{.captureOutput = true});
    const auto starts = [](std::string prefix) {
        return [prefix = std::move(prefix)](const std::string& line) { return line.starts_with(prefix); };
    };
    ASSERT_TRUE(owner.waitForLine(starts("ready"), kWaitLimit));

    ASSERT_TRUE(t->openPanel());
    ASSERT_TRUE(owner.waitForLine(starts("answering"), kWaitLimit)) << "the panel never took the focus";
    const auto quote = t->waitForNode(
        [&](const AccessibleNode& n) { return n.name.contains(QStringLiteral("invoice for March")); }, kWaitLimit);
    ASSERT_TRUE(quote) << "the copied text is not offered";
    EXPECT_TRUE(t->panelFocused());
    // The text was read once, after the owner let go.
    const auto lines = owner.lines();
    const auto answering = std::find(lines.begin(), lines.end(), "answering");
    EXPECT_EQ(std::count(answering, lines.end(), "request UTF8_STRING"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "request UTF8_STRING"), 1);
}

}  // namespace
}  // namespace penwise::testing
