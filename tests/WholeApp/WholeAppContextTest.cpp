// A document imported into the context, and a request that carries its passages.
#include <filesystem>

#include <gtest/gtest.h>

#include "AppUnderTest.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;

TEST(WholeAppContext, ImportedDocxPassagesTravelWithTheRequest) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    // An office document in the folder the document picker opens in (the application's own).
    std::filesystem::copy_file(std::filesystem::path(PENWISE_TEST_DATA) / "pandoc.docx", t->home() / "hours.docx");
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("mary@example.com", error)) << error;

    const auto context = t->waitForNamed(QStringLiteral("push button"), englishText("bar.context.title"), 10s);
    ASSERT_TRUE(context) << t->dumpTree();
    // The chip offers no press action to assistive technology: a click opens it.
    ASSERT_TRUE(t->click(*context));
    const auto attach = t->waitForNamed(QStringLiteral("push button"), englishText("bar.context.attach"), 10s);
    ASSERT_TRUE(attach) << "no attach button; the tree:\n" << t->dumpTree();
    ASSERT_TRUE(t->accessibility().press(*attach));

    // The document picker lists the folder; pick the document and open it.
    const auto file = t->waitForNamed(QStringLiteral("label"), QStringLiteral("hours.docx"), 15s);
    ASSERT_TRUE(file) << "the picker does not list the document; the tree:\n"
                      << t->dumpTree() << "\nlog:\n"
                      << t->appLog();
    const auto row = t->waitForNode(
        [&](const AccessibleNode& n) {
            if (n.role != QStringLiteral("list item")) return false;
            for (const auto& child : t->accessibility().tree(n))
                if (child.name == QStringLiteral("hours.docx")) return true;
            return false;
        },
        5s);
    ASSERT_TRUE(row) << t->dumpTree();
    ASSERT_TRUE(t->accessibility().press(*row));
    const auto open = t->waitForNamed(QStringLiteral("push button"), QStringLiteral("Open"), 5s);
    ASSERT_TRUE(open) << t->dumpTree();
    ASSERT_TRUE(t->accessibility().press(*open));
    // Imported: it is listed with its remove button.
    ASSERT_TRUE(t->waitForNamed(QStringLiteral("push button"), englishText("bar.context.remove_attachment"), 30s))
        << "the document was not imported; the tree:\n"
        << t->dumpTree() << "\nlog:\n"
        << t->appLog();

    // A message about what the document says; the copied reply names the passages it carried.
    const auto field = t->draftField(10s);
    ASSERT_TRUE(field) << t->dumpTree();
    if (!field->focused()) t->click(*field);
    t->type("Tell the customer our opening hours on Saturday");
    t->key("Return");
    const std::string reply = t->copyReply(30s);
    ASSERT_FALSE(reply.empty()) << "no reply; the tree:\n" << t->dumpTree() << "\nlog:\n" << t->appLog();
    EXPECT_EQ(reply.find("context passages: 0"), std::string::npos) << reply;
    EXPECT_NE(reply.find("context passages: "), std::string::npos) << reply;
}

}  // namespace
}  // namespace penwise::testing
