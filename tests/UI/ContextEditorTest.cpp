// The quick bar's context editor over the real profile store: imports and their targets, the
// attachment limit, saving and deleting profiles, the form's fields, the lists the views read,
// the first load and the reset on a change of user. The editor is reached through the bar's
// model, which owns it and hands it the changes of user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "UI/QuickBar/ContextEditor.h"
#include "tests/UI/ContextFixture.h"
#include "tests/UI/SignalCounter.h"

using namespace penwise;
using namespace penwise::testing;
namespace fs = std::filesystem;

namespace {

// Builds an attachment without reading a document, so a profile can be saved with some already in
// it. The random id keeps two attachments of the same name apart.
ContextAttachment attachmentNamed(const std::string& name) {
    return ContextAttachment{Uuid::random(), name, "txt", {{"some passage", std::nullopt}}, Date{}};
}

// Gives the tests direct access to the editor while the model and the stores behind it stay those
// of the shared harness `h`. Work that is started on the editor is finished by h.settle(), so
// checks placed before that call see the state in between.
class ContextEditorTest : public ContextFixture {
protected:
    ContextEditor& editor() { return h.model->editor(); }
};

TEST_F(ContextEditorTest, AnImportGoesToTheProfileSelectedWhenItBegan) {
    auto a = profileNamed("A"), b = profileNamed("B");
    save(a);
    save(b);
    editor().setSelectedProfileID(a.id);
    // The call only starts the import; the result arrives during h.settle(). The profile selected
    // at this moment is the target.
    editor().importDocument(document("prices.csv", "item,price\nrose,5\ntulip,3\n"));
    EXPECT_TRUE(editor().importingDocument());
    EXPECT_FALSE(h.model->canSubmit());
    // Moves the selection while the document is still being read, so a target looked up at the end
    // would wrongly be B.
    editor().setSelectedProfileID(b.id);
    h.settle();
    EXPECT_FALSE(editor().importingDocument());
    ASSERT_EQ(stored(a.id)->attachments.size(), 1u);
    EXPECT_EQ(stored(a.id)->attachments[0].name, "prices.csv");
    EXPECT_TRUE(stored(b.id)->attachments.empty());
    // The list of documents outside a profile must stay empty too: the import went to A and
    // nowhere else.
    EXPECT_TRUE(editor().referenceAttachments().empty());
}

TEST_F(ContextEditorTest, RealDocumentsAreImportedAndAFailedReadIsReported) {
    // No profile is selected, so the documents land in referenceAttachments(). Settling after each
    // import fixes their order, and the first entry is the PDF.
    editor().importDocument(fs::path(PENWISE_TEST_DATA) / "libreoffice.pdf");
    h.settle();
    editor().importDocument(fs::path(PENWISE_TEST_DATA) / "pandoc.docx");
    h.settle();
    ASSERT_EQ(editor().referenceAttachments().size(), 2u);
    EXPECT_EQ(editor().referenceAttachments()[0].format, "pdf");
    EXPECT_FALSE(editor().hasContextIssue());

    // This format cannot be imported. The failure is reported as an issue and the two earlier
    // documents stay.
    editor().importDocument(document("notes.exe", "MZ"));
    h.settle();
    EXPECT_EQ(editor().contextIssue(), qtTrId("bar.context.import_failed"));
    EXPECT_EQ(editor().referenceAttachments().size(), 2u);
}

TEST_F(ContextEditorTest, TheAttachmentLimitAllowsAFourthDocumentOnly) {
    auto p = profileNamed("A");
    // Saved with the profile directly; the next two are imported before it is selected and so
    // belong to no profile.
    p.attachments = {attachmentNamed("one.txt"), attachmentNamed("two.txt")};
    save(p);
    editor().importDocument(document("three.txt", "third document"));
    h.settle();
    editor().importDocument(document("four.txt", "fourth document"));
    h.settle();
    editor().setSelectedProfileID(p.id);
    // attachments() joins both groups: two in the profile and two outside make four, which is the
    // limit.
    ASSERT_EQ(editor().attachments().size(), 4u);

    SignalCounter picker(&editor(), &ContextEditor::documentPickerRequested);
    // Both ways in are tried at the limit: the picker must not be requested, and a direct import
    // must add nothing.
    editor().chooseDocument();
    editor().importDocument(document("five.txt", "fifth document"));
    h.settle();
    EXPECT_EQ(picker.count(), 0);
    EXPECT_EQ(editor().attachments().size(), 4u);

    // Takes away one document outside the profile, so 2 + 1 = 3 and there is room for one more.
    editor().removeAttachment(editor().referenceAttachments()[0].id);
    ASSERT_EQ(editor().attachments().size(), 3u);
    // chooseDocument() only asks for a picker by its signal. The answer comes back through
    // documentChosen(), and until then the editor counts as choosing and the panel is held open.
    editor().chooseDocument();
    EXPECT_EQ(picker.count(), 1);
    EXPECT_TRUE(editor().choosingDocument());
    EXPECT_TRUE(h.model->holdsPanelOpen());
    editor().documentChosen(std::nullopt);  // cancelled
    EXPECT_FALSE(editor().choosingDocument());
    EXPECT_FALSE(editor().importingDocument());
    // The profile is selected now, so this document goes into it: its two become three, and the
    // one outside brings the total back to four.
    editor().documentChosen(document("five.txt", "fifth document"));
    h.settle();
    EXPECT_EQ(stored(p.id)->attachments.size(), 3u);  // the fourth in all
}

TEST_F(ContextEditorTest, AnImportForADeletedProfileOrAfterClearingIsDroppedSilently) {
    auto p = profileNamed("A");
    save(p);
    editor().setSelectedProfileID(p.id);
    editor().importDocument(document("a.txt", "some text"));
    // The removal starts before the import has finished, so the document comes back to a profile
    // that is gone. It must not turn into an unsaved attachment of the context or an error.
    editor().removeSelectedProfile();
    h.settle();
    EXPECT_TRUE(h.profiles->profiles().empty());
    EXPECT_FALSE(editor().selectedProfileID());
    EXPECT_FALSE(editor().hasContextIssue());

    editor().importDocument(document("b.txt", "some text"));
    // Clearing does not end the read already under way: the editor stays importing until it
    // finishes, and the result is then thrown away.
    editor().clearContext();
    EXPECT_TRUE(editor().importingDocument());
    h.settle();
    EXPECT_FALSE(editor().importingDocument());
    EXPECT_TRUE(editor().referenceAttachments().empty());

    editor().importDocument(document("c.exe", "MZ"));  // a failed read of a stale import
    editor().clearContext();
    h.settle();
    EXPECT_FALSE(editor().hasContextIssue());
}

// Fault: saving the form dropped documents imported into the profile while the form was open.
TEST_F(ContextEditorTest, SavingTheFormKeepsAttachmentsChangedWhileItWasOpen) {
    auto p = profileNamed("Shop");
    p.attachments = {attachmentNamed("old.txt")};
    save(p);
    editor().setSelectedProfileID(p.id);
    editor().beginProfileEdit();
    // A copy taken while the profile still holds old.txt, so its attachment list is out of date
    // once the next steps have run.
    auto form = *editor().editingProfile();
    form.name = "Flower shop";
    editor().setEditingProfile(form);

    // The stored list goes from old.txt to both documents and then to new.txt alone, all while the
    // form stays open.
    editor().importDocument(document("new.txt", "new document"));
    h.settle();
    editor().removeAttachment(p.attachments[0].id);
    h.settle();
    editor().saveProfile();
    h.settle();

    const auto* saved = stored(p.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "Flower shop");
    // The name must come from the form and the attachments from the store. The form's own list
    // would bring back old.txt, and a merge of both would give two entries.
    ASSERT_EQ(saved->attachments.size(), 1u);
    EXPECT_EQ(saved->attachments[0].name, "new.txt");
    EXPECT_FALSE(editor().isEditingProfile());
    EXPECT_EQ(editor().selectedProfileID(), p.id);
}

TEST_F(ContextEditorTest, SaveSelectsTheNewProfileAndAFailedSaveKeepsTheForm) {
    // With no profile selected the form is for a new one. It already has its id, which is how the
    // saved profile is recognised below.
    editor().beginProfileEdit();
    auto form = *editor().editingProfile();
    form.name = "Personal";
    editor().setEditingProfile(form);
    editor().saveProfile();
    editor().saveProfile();  // busy: refused
    h.settle();
    ASSERT_EQ(h.profiles->profiles().size(), 1u);
    EXPECT_EQ(editor().selectedProfileID(), form.id);

    // A profile is selected by now, so the form opens on that one and not on a new profile.
    editor().beginProfileEdit();
    form = *editor().editingProfile();
    form.name = "";  // invalid
    editor().setEditingProfile(form);
    editor().saveProfile();
    h.settle();
    EXPECT_EQ(editor().contextIssue(), qtTrId("bar.context.save_failed"));
    // The form has to survive a refused save with its contents unchanged, so the user can correct
    // it and save again.
    EXPECT_EQ(editor().editingProfile(), form);
}

TEST_F(ContextEditorTest, AProfileSavedWhileTheUserChangesIsNotSelected) {
    // A first user must be known before the save; otherwise the second answer would not be a
    // change from one user to another.
    h.loadAccount(accountAnswer("user-1"));
    editor().beginProfileEdit();
    auto form = *editor().editingProfile();
    form.name = "Work";
    editor().setEditingProfile(form);
    editor().saveProfile();
    // Comes before settle(), while the save is still under way.
    h.account->apply(*MeResponse::fromJson(*json::parse(accountAnswer("user-2"))));
    h.settle();
    // The save itself completes and the profile is kept, but selecting it would carry the former
    // user's work into the new user's cleared context.
    EXPECT_EQ(h.profiles->profiles().size(), 1u);
    EXPECT_FALSE(editor().selectedProfileID());
    EXPECT_FALSE(editor().isEditingProfile());
}

TEST_F(ContextEditorTest, RemovingUnsavedAttachmentsWaitsForTheStoreAndIgnoresUnknownIds) {
    editor().importDocument(document("a.txt", "some text"));
    h.settle();
    SignalCounter changed(&editor(), &ContextEditor::referenceAttachmentsChanged);
    editor().removeAttachment(Uuid::random());
    EXPECT_EQ(editor().referenceAttachments().size(), 1u);
    // An unknown id leaves the list as it was, yet the signal is sent once, so a listener cannot
    // take it as proof that something was removed.
    EXPECT_EQ(changed.count(), 1);

    editor().beginProfileEdit();
    auto form = *editor().editingProfile();
    form.name = "X";
    editor().setEditingProfile(form);
    // Left unsettled on purpose, so that the store is still busy at the next call. Even a document
    // outside the stored profiles cannot be removed during that time.
    editor().saveProfile();
    editor().removeAttachment(editor().referenceAttachments()[0].id);  // the store is busy
    EXPECT_EQ(editor().referenceAttachments().size(), 1u);
    h.settle();
}

TEST_F(ContextEditorTest, AChangeOfUserClearsTheContext) {
    h.loadAccount(accountAnswer("user-1"));
    auto p = profileNamed("A");
    save(p);
    editor().setSelectedProfileID(p.id);
    editor().setCustomInstructions("formal");
    editor().setOutputLength(OutputLength::extended);
    // Drops the selection so that the import lands outside the profile. Selecting it again
    // afterwards leaves the profile, instructions, length and document all set when the user
    // changes.
    editor().setSelectedProfileID(std::nullopt);
    editor().importDocument(document("a.txt", "some text"));
    h.settle();
    editor().setSelectedProfileID(p.id);

    // Another user signs in on this machine.
    h.account->apply(*MeResponse::fromJson(*json::parse(accountAnswer("user-2"))));
    h.settle();
    EXPECT_FALSE(editor().selectedProfileID());
    EXPECT_TRUE(editor().customInstructions().isEmpty());
    EXPECT_TRUE(editor().referenceAttachments().empty());
    EXPECT_EQ(editor().outputLength(), OutputLength::standard);
    EXPECT_EQ(h.profiles->profiles().size(), 1u);  // the saved profiles stay
}

TEST_F(ContextEditorTest, TheViewsEditTheFormByFieldNameAndReadTheLists) {
    // With the form closed, a field reads as empty and a write to it is ignored; in particular it
    // does not open the form.
    EXPECT_TRUE(editor().editingField("name").isEmpty());
    editor().setEditingField("name", "ignored while closed");
    EXPECT_FALSE(editor().isEditingProfile());

    editor().beginProfileEdit();
    editor().setEditingField("name", "Flower shop");
    editor().setEditingField("role", "business");
    editor().setEditingField("role", "Business");  // not a role: ignored
    editor().setEditingField("communicationStyle", "Warm, short");
    editor().setEditingField("unknown", "x");
    // Still the earlier value: role names are compared with their case, and an unknown one does
    // not reset the field.
    EXPECT_EQ(editor().editingField("role"), "business");
    EXPECT_EQ(editor().editingProfile()->communicationStyle, "Warm, short");
    editor().saveProfile();
    h.settle();
    const auto list = editor().profileList();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toMap()["name"], "Flower shop");
    // The list carries ids as text in the same form as selectedProfileIDText(), so a view can
    // compare the two directly.
    EXPECT_EQ(list[0].toMap()["id"], editor().selectedProfileIDText());
    EXPECT_EQ(h.profiles->profiles()[0].role, ContextProfileRole::business);

    editor().importDocument(document("menu.txt", "roses and tulips"));
    h.settle();
    const auto attachments = editor().attachmentList();
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments[0].toMap()["name"], "menu.txt");
    // The id goes out as text and comes back as text, so this also shows that the editor can turn
    // its own text into the id again.
    editor().removeAttachmentWithID(attachments[0].toMap()["id"].toString());
    h.settle();
    EXPECT_TRUE(editor().attachmentList().isEmpty());
}

// An equal value stores nothing and tells nobody: choosing the selected profile again keeps
// the form and its edits, while another choice closes it.
TEST_F(ContextEditorTest, AnEqualValueChangesNothingAndEmitsNothing) {
    auto p = profileNamed("Shop");
    save(p);
    editor().setSelectedProfileID(p.id);
    editor().setCustomInstructions("formal");
    editor().setOutputLength(OutputLength::extended);
    editor().beginProfileEdit();
    editor().setEditingField("name", "Flower shop");
    editor().setEditingField("role", "business");

    // The counters are attached after the setup, whose own changes would otherwise be counted.
    SignalCounter selection(&editor(), &ContextEditor::selectedProfileIDChanged);
    SignalCounter instructions(&editor(), &ContextEditor::customInstructionsChanged);
    SignalCounter length(&editor(), &ContextEditor::outputLengthChanged);
    SignalCounter form(&editor(), &ContextEditor::editingProfileChanged);
    SignalCounter attachments(&editor(), &ContextEditor::attachmentListChanged);
    SignalCounter derived(h.model.get(), &QuickBarModel::derivedChanged);
    // The same choice is made through the text setter of the views and the typed one, since either
    // could miss that the value is equal.
    editor().setSelectedProfileIDText(QString::fromStdString(p.id.uuidString()));
    editor().setSelectedProfileID(p.id);
    editor().setCustomInstructions("formal");
    editor().setOutputLengthValue(600);
    editor().setOutputLengthValue(500);  // not a length: ignored
    editor().setEditingProfile(*editor().editingProfile());
    editor().setEditingField("name", "Flower shop");
    editor().setEditingField("role", "business");
    EXPECT_EQ(selection.count(), 0);
    EXPECT_EQ(instructions.count(), 0);
    EXPECT_EQ(length.count(), 0);
    EXPECT_EQ(form.count(), 0);
    EXPECT_EQ(attachments.count(), 0);
    EXPECT_EQ(derived.count(), 0);
    ASSERT_TRUE(editor().isEditingProfile());
    EXPECT_EQ(editor().editingField("name"), "Flower shop");
    EXPECT_EQ(editor().outputLength(), OutputLength::extended);

    editor().setCustomInstructions("formal, short");
    EXPECT_EQ(instructions.count(), 1);
    EXPECT_EQ(derived.count(), 1);  // the bar's send check reads them
    // One change of selection gives one signal for the selection, one for the attachment list that
    // follows it and one for the form it closes.
    editor().setSelectedProfileID(std::nullopt);
    EXPECT_EQ(selection.count(), 1);
    EXPECT_EQ(attachments.count(), 1);
    EXPECT_EQ(form.count(), 1);
    EXPECT_FALSE(editor().isEditingProfile());
}

// Fault: after a failed first load the profiles stayed out of reach until a restart.
// The account is known only after the first load has failed: the user's context is cleared, the
// failure stays on the editor.
TEST(ContextEditorLoad, AFailedLoadStaysReportedWhenTheUserBecomesKnown) {
    QuickBarHarness h;
    // The harness has already made a model, so it is dropped first and the file is in place when
    // makeModel() starts a new load.
    h.model.reset();
    const auto file = h.temp.path() / "Context" / ContextProfileFile::fileName;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "not an encrypted profile list";
    h.makeModel();
    // No settle() is needed, as the failed load is already reported when makeModel() returns.
    // ASSERT, because the rest means nothing unless the load has failed.
    ASSERT_EQ(h.model->editor().contextIssue(), qtTrId("bar.context.load_failed"));
    h.model->editor().setCustomInstructions(QStringLiteral("Be brief."));

    // Instructions belong to the user and are cleared. The failed load concerns the store, which
    // is no more readable for the new user, so its report must stay.
    h.model->editor().followUser(std::string("another-user"));
    EXPECT_TRUE(h.model->editor().customInstructions().isEmpty());
    EXPECT_EQ(h.model->editor().contextIssue(), qtTrId("bar.context.load_failed"));
}

// Follows one editor from a failed load, through a refused save, to a second load that succeeds
// and lets the same form be saved.
TEST(ContextEditorLoad, AFailedFirstLoadIsTriedAgainOnTheNextOpening) {
    QuickBarHarness h;
    h.model.reset();
    const auto file = h.temp.path() / "Context" / ContextProfileFile::fileName;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "not an encrypted profile list";
    h.makeModel();
    EXPECT_EQ(h.model->editor().contextIssue(), qtTrId("bar.context.load_failed"));
    // A failed load must not leave the store marked as busy, or later work on it would be refused.
    EXPECT_FALSE(h.model->editor().contextStorageBusy());

    // Writes stay refused while nothing was read.
    h.model->editor().beginProfileEdit();
    auto form = *h.model->editor().editingProfile();
    form.name = "Shop";
    h.model->editor().setEditingProfile(form);
    h.model->editor().saveProfile();
    h.settle();
    EXPECT_EQ(h.model->editor().contextIssue(), qtTrId("bar.context.save_failed"));
    // The unreadable file is still in place after the refused save; writing a list with only
    // "Shop" would have replaced it.
    EXPECT_TRUE(fs::exists(file));

    // A missing file counts as an empty list and not as a failure, so the next load can succeed.
    fs::remove(file);
    // Opening the panel starts the load again, and the store is busy from that moment until it
    // settles.
    h.model->panelDidOpen(std::nullopt);
    EXPECT_TRUE(h.model->editor().contextStorageBusy());
    h.settle();
    EXPECT_FALSE(h.model->editor().contextStorageBusy());
    // The form is still open from the refused save, so "Shop" is stored without being entered
    // again, and the earlier issue goes away.
    h.model->editor().saveProfile();
    h.settle();
    EXPECT_FALSE(h.model->editor().hasContextIssue());
    EXPECT_EQ(h.profiles->profiles().size(), 1u);
}

}  // namespace
