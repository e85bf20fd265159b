// Context profiles and documents in the quick bar: the request snapshot, imports and their
// targets, the attachment limit, saving and deleting through the real profile store, and the
// reset on a change of user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "QuickBarHarness.h"
#include "SignalCounter.h"

using namespace penwise;
using namespace penwise::testing;
namespace fs = std::filesystem;
using Phase = QuickBarModel::Phase;

namespace {

ContextProfile profileNamed(const std::string& name) {
    ContextProfile p;
    p.id = Uuid::random();
    p.name = name;
    return p;
}

ContextAttachment attachmentNamed(const std::string& name) {
    return ContextAttachment{Uuid::random(), name, "txt", {{"some passage", std::nullopt}}, Date{}};
}

class QuickBarContextTest : public ::testing::Test {
protected:
    QuickBarHarness h;

    fs::path document(const std::string& name, const std::string& text) {
        const auto path = h.temp.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    void save(const ContextProfile& p) {
        bool done = false;
        h.profiles->saveAsync(p, [&](auto r) {
            EXPECT_TRUE(r);
            done = true;
        });
        ASSERT_TRUE(h.ex.runUntil([&] { return done; }));
    }
    const ContextProfile* stored(const Uuid& id) const {
        for (const auto& p : h.profiles->profiles())
            if (p.id == id) return &p;
        return nullptr;
    }
};

TEST_F(QuickBarContextTest, TheSnapshotIsABlankProfileWithUnsavedDocumentsAndInstructions) {
    h.loadConfig(true);
    h.model->importDocument(document("warranty.txt", "The warranty covers two years of repairs for every kettle."));
    h.settle();
    ASSERT_EQ(h.model->referenceAttachments().size(), 1u);
    h.model->setCustomInstructions("  Always sign as Dana.  ");
    h.model->setOutputLength(OutputLength::extended);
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
    h.model->setSelectedProfileID(p.id);
    h.model->setCustomInstructions("Mention the discount.");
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
    h.model->setCustomInstructions("Be brief.");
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

TEST_F(QuickBarContextTest, AnImportGoesToTheProfileSelectedWhenItBegan) {
    auto a = profileNamed("A"), b = profileNamed("B");
    save(a);
    save(b);
    h.model->setSelectedProfileID(a.id);
    h.model->importDocument(document("prices.csv", "item,price\nrose,5\ntulip,3\n"));
    EXPECT_TRUE(h.model->importingDocument());
    EXPECT_FALSE(h.model->canSubmit());
    h.model->setSelectedProfileID(b.id);
    h.settle();
    EXPECT_FALSE(h.model->importingDocument());
    ASSERT_EQ(stored(a.id)->attachments.size(), 1u);
    EXPECT_EQ(stored(a.id)->attachments[0].name, "prices.csv");
    EXPECT_TRUE(stored(b.id)->attachments.empty());
    EXPECT_TRUE(h.model->referenceAttachments().empty());
}

TEST_F(QuickBarContextTest, RealDocumentsAreImportedAndAFailedReadIsReported) {
    h.model->importDocument(fs::path(PENWISE_TEST_DATA) / "libreoffice.pdf");
    h.settle();
    h.model->importDocument(fs::path(PENWISE_TEST_DATA) / "pandoc.docx");
    h.settle();
    ASSERT_EQ(h.model->referenceAttachments().size(), 2u);
    EXPECT_EQ(h.model->referenceAttachments()[0].format, "pdf");
    EXPECT_FALSE(h.model->hasContextIssue());

    h.model->importDocument(document("notes.exe", "MZ"));
    h.settle();
    EXPECT_EQ(h.model->contextIssue(), qtTrId("bar.context.import_failed"));
    EXPECT_EQ(h.model->referenceAttachments().size(), 2u);
}

TEST_F(QuickBarContextTest, TheAttachmentLimitAllowsAFourthDocumentOnly) {
    auto p = profileNamed("A");
    p.attachments = {attachmentNamed("one.txt"), attachmentNamed("two.txt")};
    save(p);
    h.model->importDocument(document("three.txt", "third document"));
    h.settle();
    h.model->importDocument(document("four.txt", "fourth document"));
    h.settle();
    h.model->setSelectedProfileID(p.id);
    ASSERT_EQ(h.model->attachments().size(), 4u);

    SignalCounter picker(h.model.get(), &QuickBarModel::documentPickerRequested);
    h.model->chooseDocument();
    h.model->importDocument(document("five.txt", "fifth document"));
    h.settle();
    EXPECT_EQ(picker.count(), 0);
    EXPECT_EQ(h.model->attachments().size(), 4u);

    h.model->removeAttachment(h.model->referenceAttachments()[0].id);
    ASSERT_EQ(h.model->attachments().size(), 3u);
    h.model->chooseDocument();
    EXPECT_EQ(picker.count(), 1);
    EXPECT_TRUE(h.model->choosingDocument());
    EXPECT_TRUE(h.model->holdsPanelOpen());
    h.model->documentChosen(std::nullopt);  // cancelled
    EXPECT_FALSE(h.model->choosingDocument());
    EXPECT_FALSE(h.model->importingDocument());
    h.model->documentChosen(document("five.txt", "fifth document"));
    h.settle();
    EXPECT_EQ(stored(p.id)->attachments.size(), 3u);  // the fourth in all
}

TEST_F(QuickBarContextTest, AnImportForADeletedProfileOrAfterClearingIsDroppedSilently) {
    auto p = profileNamed("A");
    save(p);
    h.model->setSelectedProfileID(p.id);
    h.model->importDocument(document("a.txt", "some text"));
    h.model->removeSelectedProfile();
    h.settle();
    EXPECT_TRUE(h.profiles->profiles().empty());
    EXPECT_FALSE(h.model->selectedProfileID());
    EXPECT_FALSE(h.model->hasContextIssue());

    h.model->importDocument(document("b.txt", "some text"));
    h.model->clearContext();
    EXPECT_TRUE(h.model->importingDocument());
    h.settle();
    EXPECT_FALSE(h.model->importingDocument());
    EXPECT_TRUE(h.model->referenceAttachments().empty());

    h.model->importDocument(document("c.exe", "MZ"));  // a failed read of a stale import
    h.model->clearContext();
    h.settle();
    EXPECT_FALSE(h.model->hasContextIssue());
}

// Fault: saving the form dropped documents imported into the profile while the form was open.
TEST_F(QuickBarContextTest, SavingTheFormKeepsAttachmentsChangedWhileItWasOpen) {
    auto p = profileNamed("Shop");
    p.attachments = {attachmentNamed("old.txt")};
    save(p);
    h.model->setSelectedProfileID(p.id);
    h.model->beginProfileEdit();
    auto form = *h.model->editingProfile();
    form.name = "Flower shop";
    h.model->setEditingProfile(form);

    h.model->importDocument(document("new.txt", "new document"));
    h.settle();
    h.model->removeAttachment(p.attachments[0].id);
    h.settle();
    h.model->saveProfile();
    h.settle();

    const auto* saved = stored(p.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "Flower shop");
    ASSERT_EQ(saved->attachments.size(), 1u);
    EXPECT_EQ(saved->attachments[0].name, "new.txt");
    EXPECT_FALSE(h.model->isEditingProfile());
    EXPECT_EQ(h.model->selectedProfileID(), p.id);
}

TEST_F(QuickBarContextTest, SaveSelectsTheNewProfileAndAFailedSaveKeepsTheForm) {
    h.model->beginProfileEdit();
    auto form = *h.model->editingProfile();
    form.name = "Personal";
    h.model->setEditingProfile(form);
    h.model->saveProfile();
    h.model->saveProfile();  // busy: refused
    h.settle();
    ASSERT_EQ(h.profiles->profiles().size(), 1u);
    EXPECT_EQ(h.model->selectedProfileID(), form.id);

    h.model->beginProfileEdit();
    form = *h.model->editingProfile();
    form.name = "";  // invalid
    h.model->setEditingProfile(form);
    h.model->saveProfile();
    h.settle();
    EXPECT_EQ(h.model->contextIssue(), qtTrId("bar.context.save_failed"));
    EXPECT_EQ(h.model->editingProfile(), form);
}

TEST_F(QuickBarContextTest, AProfileSavedWhileTheUserChangesIsNotSelected) {
    h.loadAccount(accountAnswer("user-1"));
    h.model->beginProfileEdit();
    auto form = *h.model->editingProfile();
    form.name = "Work";
    h.model->setEditingProfile(form);
    h.model->saveProfile();
    h.account->apply(*MeResponse::fromJson(*json::parse(accountAnswer("user-2"))));
    h.settle();
    EXPECT_EQ(h.profiles->profiles().size(), 1u);
    EXPECT_FALSE(h.model->selectedProfileID());
    EXPECT_FALSE(h.model->isEditingProfile());
}

TEST_F(QuickBarContextTest, RemovingUnsavedAttachmentsWaitsForTheStoreAndIgnoresUnknownIds) {
    h.model->importDocument(document("a.txt", "some text"));
    h.settle();
    SignalCounter changed(h.model.get(), &QuickBarModel::referenceAttachmentsChanged);
    h.model->removeAttachment(Uuid::random());
    EXPECT_EQ(h.model->referenceAttachments().size(), 1u);
    EXPECT_EQ(changed.count(), 1);

    h.model->beginProfileEdit();
    auto form = *h.model->editingProfile();
    form.name = "X";
    h.model->setEditingProfile(form);
    h.model->saveProfile();
    h.model->removeAttachment(h.model->referenceAttachments()[0].id);  // the store is busy
    EXPECT_EQ(h.model->referenceAttachments().size(), 1u);
    h.settle();
}

TEST_F(QuickBarContextTest, AChangeOfUserClearsTheContext) {
    h.loadAccount(accountAnswer("user-1"));
    auto p = profileNamed("A");
    save(p);
    h.model->setSelectedProfileID(p.id);
    h.model->setCustomInstructions("formal");
    h.model->setOutputLength(OutputLength::extended);
    h.model->setSelectedProfileID(std::nullopt);
    h.model->importDocument(document("a.txt", "some text"));
    h.settle();
    h.model->setSelectedProfileID(p.id);

    // Another user signs in on this machine.
    h.account->apply(*MeResponse::fromJson(*json::parse(accountAnswer("user-2"))));
    h.settle();
    EXPECT_FALSE(h.model->selectedProfileID());
    EXPECT_TRUE(h.model->customInstructions().isEmpty());
    EXPECT_TRUE(h.model->referenceAttachments().empty());
    EXPECT_EQ(h.model->outputLength(), OutputLength::standard);
    EXPECT_EQ(h.profiles->profiles().size(), 1u);  // the saved profiles stay
}

TEST_F(QuickBarContextTest, TheViewsEditTheFormByFieldNameAndReadTheLists) {
    EXPECT_TRUE(h.model->editingField("name").isEmpty());
    h.model->setEditingField("name", "ignored while closed");
    EXPECT_FALSE(h.model->isEditingProfile());

    h.model->beginProfileEdit();
    h.model->setEditingField("name", "Flower shop");
    h.model->setEditingField("role", "business");
    h.model->setEditingField("role", "Business");  // not a role: ignored
    h.model->setEditingField("communicationStyle", "Warm, short");
    h.model->setEditingField("unknown", "x");
    EXPECT_EQ(h.model->editingField("role"), "business");
    EXPECT_EQ(h.model->editingProfile()->communicationStyle, "Warm, short");
    h.model->saveProfile();
    h.settle();
    const auto list = h.model->profileList();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toMap()["name"], "Flower shop");
    EXPECT_EQ(list[0].toMap()["id"], h.model->selectedProfileIDText());
    EXPECT_EQ(h.profiles->profiles()[0].role, ContextProfileRole::business);

    h.model->importDocument(document("menu.txt", "roses and tulips"));
    h.settle();
    const auto attachments = h.model->attachmentList();
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments[0].toMap()["name"], "menu.txt");
    h.model->removeAttachmentWithID(attachments[0].toMap()["id"].toString());
    h.settle();
    EXPECT_TRUE(h.model->attachmentList().isEmpty());
}

// Fault: after a failed first load the profiles stayed out of reach until a restart.
TEST(QuickBarContextLoad, AFailedFirstLoadIsTriedAgainOnTheNextOpening) {
    QuickBarHarness h;
    h.model.reset();
    const auto file = h.temp.path() / "Context" / ContextProfileFile::fileName;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "not an encrypted profile list";
    h.makeModel();
    EXPECT_EQ(h.model->contextIssue(), qtTrId("bar.context.load_failed"));
    EXPECT_FALSE(h.model->contextStorageBusy());

    // Writes stay refused while nothing was read.
    h.model->beginProfileEdit();
    auto form = *h.model->editingProfile();
    form.name = "Shop";
    h.model->setEditingProfile(form);
    h.model->saveProfile();
    h.settle();
    EXPECT_EQ(h.model->contextIssue(), qtTrId("bar.context.save_failed"));
    EXPECT_TRUE(fs::exists(file));

    fs::remove(file);
    h.model->panelDidOpen(std::nullopt);
    EXPECT_TRUE(h.model->contextStorageBusy());
    h.settle();
    EXPECT_FALSE(h.model->contextStorageBusy());
    h.model->saveProfile();
    h.settle();
    EXPECT_FALSE(h.model->hasContextIssue());
    EXPECT_EQ(h.profiles->profiles().size(), 1u);
}

}  // namespace
