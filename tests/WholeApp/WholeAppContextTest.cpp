// A document imported into the context, and a request that carries its passages.
#include <filesystem>

#include <gtest/gtest.h>

#include "AppDriver/AppUnderTest.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;

TEST(WholeAppContext, ImportedDocxPassagesTravelWithTheRequest) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    // An office document in the folder the document picker opens in (the home folder).
    std::filesystem::copy_file(std::filesystem::path(PENWISE_TEST_DATA) / "pandoc.docx", t->home() / "hours.docx");
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("mary@example.com", error)) << error;

    const auto context = t->waitForNamed(QStringLiteral("push button"), englishText("bar.context.title"), kWaitLimit);
    ASSERT_TRUE(context);
    // Assistive technology opens the context view (a click closes it again below).
    ASSERT_TRUE(t->accessibility().press(*context));
    const auto attach = t->waitForNamed(QStringLiteral("push button"), englishText("bar.context.attach"), kWaitLimit);
    ASSERT_TRUE(attach) << "no attach button";
    ASSERT_TRUE(t->accessibility().press(*attach));

    // Without a desktop portal the picker is a file dialog in a window of its own, above the
    // panel, opened in the home folder: the user types the document's name there and opens it.
    ASSERT_TRUE(
        waitUntil([&] { return t->windowName(t->activeWindow()) == englishText("bar.context.attach").toStdString(); },
                  kWaitLimit))
        << "the file dialog did not become the active window; its log:\n"
        << t->appLog();
    t->type("hours.docx");
    t->key("Return");
    // Imported: it is listed with its remove button.
    ASSERT_TRUE(
        t->waitForNamed(QStringLiteral("push button"), englishText("bar.context.remove_attachment"), kWaitLimit))
        << "the document was not imported; its log:\n"
        << t->appLog();

    // The keyboard focus is back in the instruction field: typing reaches the draft.
    t->type("ok");
    ASSERT_TRUE(waitUntil([&] { return t->draftLength() == std::optional<int>(2); }, kWaitLimit));
    t->key("BackSpace");
    t->key("BackSpace");
    ASSERT_TRUE(waitUntil([&] { return t->draftLength() == std::optional<int>(0); }, kWaitLimit));

    // The context view closes again (the document stays in the context) and the panel goes.
    ASSERT_TRUE(t->click(*context));
    ASSERT_TRUE(t->waitForNode(
        [](const AccessibleNode& n) { return n.description == englishText("bar.context.collapsed"); }, kWaitLimit));
    t->key(t->hotKey());
    ASSERT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit));

    // A customer's question about what the document says, copied in another window and answered:
    // the reply names the passages the request carried.
    const std::string message = "What are your opening hours on Saturday?";
    auto target = t->copyInAnotherWindow(message, error);
    ASSERT_TRUE(target) << error;
    ASSERT_TRUE(t->openPanel());
    const auto chip = t->waitForNamed(QStringLiteral("push button"), englishText("recipient.client"), kWaitLimit);
    ASSERT_TRUE(chip);
    ASSERT_TRUE(t->accessibility().press(*chip));
    const std::string reply = t->copyReply(kWaitLimit);
    ASSERT_FALSE(reply.empty()) << "no reply; its log:\n" << t->appLog();
    EXPECT_EQ(reply.find("context passages: 0"), std::string::npos) << reply;
    EXPECT_NE(reply.find("context passages: "), std::string::npos) << reply;
}

}  // namespace
}  // namespace penwise::testing
