// The context the quick bar's requests carry: the snapshot its editor gives each request (the
// selected or a blank profile, the unsaved documents, the custom instructions, the output length
// and the template's recipient) and a request cancelled while its context is being chosen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/UI/ContextFixture.h"

using namespace penwise;
using namespace penwise::testing;
namespace fs = std::filesystem;
using Phase = QuickBarModel::Phase;

namespace {

class QuickBarContextTest : public ContextFixture {};

TEST_F(QuickBarContextTest, TheSnapshotIsABlankProfileWithUnsavedDocumentsAndInstructions) {
    h.loadConfig(true);
    h.model->editor().importDocument(
        document("warranty.txt", "The warranty covers two years of repairs for every kettle."));
    h.settle();
    ASSERT_EQ(h.model->editor().referenceAttachments().size(), 1u);
    h.model->editor().setCustomInstructions("  Always sign as Dana.  ");
    h.model->editor().setOutputLength(OutputLength::extended);
    h.compose("tell the customer about the warranty for the kettle");

    ASSERT_EQ(h.composes().size(), 1u);
    const auto body = QuickBarHarness::body(h.composes()[0]);
    EXPECT_EQ(body["output_char_limit"], 600);
    EXPECT_EQ(body["template_id"], "client");  // the customer template
    ASSERT_TRUE(body.contains("context"));
    const auto profile = body["context"].value("profile", std::string());
    EXPECT_NE(profile.find("Always sign as Dana."), std::string::npos) << profile;
    ASSERT_FALSE(body["context"]["references"].empty());
    EXPECT_NE(body["context"]["references"][0].get<std::string>().find("warranty"), std::string::npos);
    EXPECT_TRUE(h.profiles->profiles().empty());  // nothing written back
}

TEST_F(QuickBarContextTest, TheSelectedProfilesInstructionsAreFollowedByTheCustomOnes) {
    h.loadConfig(true);
    auto p = profileNamed("Shop");
    p.occupation = "Florist";
    p.instructions = "Answer warmly.";
    save(p);
    h.model->editor().setSelectedProfileID(p.id);
    h.model->editor().setCustomInstructions("Mention the discount.");
    h.compose("reply to the order");
    const auto body = QuickBarHarness::body(h.composes().at(0));
    const auto profile = body["context"].value("profile", std::string());
    const auto a = profile.find("Answer warmly.");
    const auto b = profile.find("Mention the discount.");
    ASSERT_NE(a, std::string::npos) << profile;
    ASSERT_NE(b, std::string::npos) << profile;
    EXPECT_LT(a, b);
    EXPECT_EQ(stored(p.id)->instructions, "Answer warmly.");
    EXPECT_EQ(body["output_char_limit"], 400);
}

TEST_F(QuickBarContextTest, ACancelledRequestSendsNothingWhenItsRetrievalFinishesLater) {
    h.loadConfig(true);
    h.model->editor().setCustomInstructions("Be brief.");
    h.model->setDraft("write to Anna");
    h.answerCompose(StubResponse::json(200, composeAnswer("x")));
    h.model->submit();
    EXPECT_EQ(h.model->phase(), Phase::generating);
    h.model->cancelGeneration();  // the retrieval is still running on its own
    EXPECT_EQ(h.model->phase(), Phase::editing);
    h.settle();
    EXPECT_TRUE(h.composes().empty());
    EXPECT_TRUE(h.model->result().isEmpty());
}

}  // namespace
