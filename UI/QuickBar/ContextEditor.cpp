/*
 * Keeps the context a reply request is built from (selected profile, extra instructions, output
 * length, reference documents) and the form in which a profile is edited. Profiles live in the
 * store, which loads, saves and removes them asynchronously; its completions check a lifetime
 * guard before they touch this object and report failures through contextIssue_.
 * contextStorageBusy_ keeps profile saves and removals from overlapping each other, while an
 * import has its own flag and a request id that lets clearContext() disown it. snapshot() merges
 * the parts into a copy and leaves the store as it is.
 */
#include "UI/QuickBar/ContextEditor.h"

#include <algorithm>
#include <utility>

#include "Core/Documents/DocumentContextImporter.h"
#include "Core/Documents/DocumentImportLimits.h"
#include "Core/Foundation/Text.h"
#include "UI/NotifyingAssign.h"

namespace penwise {

namespace {

std::string trimmed(const QString& text) {
    return std::string(text::trimWhiteSpace(text.toStdString()));
}

// The random id matches no stored profile, so saving the form adds a new one. snapshot() also uses
// this as its base when no profile is selected.
ContextProfile blankProfile() {
    ContextProfile profile;
    profile.id = Uuid::random();
    profile.role = ContextProfileRole::personal;
    return profile;
}

// The form's text fields by the names the views use.
std::string ContextProfile::* textMember(const QString& name) {
    // A name that is not in the table gives null, which the field accessors take as an unknown
    // field.
    static const std::pair<const char*, std::string ContextProfile::*> fields[] = {
        {"name", &ContextProfile::name},
        {"occupation", &ContextProfile::occupation},
        {"personName", &ContextProfile::personName},
        {"company", &ContextProfile::company},
        {"industry", &ContextProfile::industry},
        {"communicationStyle", &ContextProfile::communicationStyle},
        {"products", &ContextProfile::products},
        {"services", &ContextProfile::services},
        {"policies", &ContextProfile::policies},
        {"description", &ContextProfile::description},
        {"instructions", &ContextProfile::instructions},
    };
    for (const auto& [key, member] : fields)
        if (name == QLatin1String(key)) return member;
    return nullptr;
}

// The form edits a profile's own fields; its documents stay in the store (saveProfile takes
// them from there), so the working copy never carries their passages.
ContextProfile formCopy(const ContextProfile& profile) {
    ContextProfile copy;
    copy.id = profile.id;
    copy.name = profile.name;
    copy.role = profile.role;
    // Each name here must also be in textMember()'s table, as the result is used without a null
    // check. A text field added to the table but not here would open empty in the form, and saving
    // would then overwrite the stored text with nothing.
    for (const char* name : {"occupation", "personName", "company", "industry", "communicationStyle", "products",
                             "services", "policies", "description", "instructions"}) {
        const auto member = textMember(QLatin1String(name));
        copy.*member = profile.*member;
    }
    return copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

ContextEditor::ContextEditor(ContextProfileStore& contextProfiles, AccountStore& account, Executor& executor,
                             QObject* parent)
    : QObject(parent), contextProfiles_(contextProfiles), account_(account), executor_(executor) {
    // Remembered from the start, so that followUser() with this same user leaves the context
    // alone.
    contextAccountID_ = currentUser();
    load();
    connect(&contextProfiles_, &ContextProfileStore::profilesChanged, this, [this] {
        emit profileListChanged();
        emit attachmentListChanged();
    });
    // attachmentList() is built from the selected profile and the reference documents, so a change
    // of either must reach the views as a change of the list.
    connect(this, &ContextEditor::selectedProfileIDChanged, this, &ContextEditor::attachmentListChanged);
    connect(this, &ContextEditor::referenceAttachmentsChanged, this, &ContextEditor::attachmentListChanged);
}

ContextEditor::~ContextEditor() = default;

bool ContextEditor::isBusy() const {
    // pendingSaves_ counts the saves that store an imported document; they do not set
    // contextStorageBusy_.
    return importingDocument_ || loading_ || contextStorageBusy_ || pendingSaves_ > 0;
}

std::optional<std::string> ContextEditor::currentUser() const {
    if (account_.me()) return account_.me()->user.id;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Setters: an equal value stores nothing and emits nothing.

void ContextEditor::setSelectedProfileID(std::optional<Uuid> value) {
    // The form belongs to the former selection, so a real change closes it. Selecting the same
    // profile again leaves it open.
    if (assignAndNotify(this, selectedProfileID_, value, &ContextEditor::selectedProfileIDChanged))
        setEditingProfile(std::nullopt);
}

QString ContextEditor::selectedProfileIDText() const {
    return selectedProfileID_ ? QString::fromStdString(selectedProfileID_->uuidString()) : QString();
}

void ContextEditor::setSelectedProfileIDText(const QString& value) {
    // Empty text clears the selection; text that is no valid id leaves it as it was.
    if (value.isEmpty()) {
        setSelectedProfileID(std::nullopt);
    } else if (auto id = Uuid::parse(value.toStdString())) {
        setSelectedProfileID(*id);
    }
}

void ContextEditor::setCustomInstructions(const QString& value) {
    assignAndNotify(this, customInstructions_, value, &ContextEditor::customInstructionsChanged);
}

void ContextEditor::setOutputLength(OutputLength value) {
    assignAndNotify(this, outputLength_, value, &ContextEditor::outputLengthChanged);
}

void ContextEditor::setOutputLengthValue(int value) {
    // A number that stands for no length is ignored.
    if (auto length = outputLengthFromRawValue(value)) setOutputLength(*length);
}

void ContextEditor::setEditingProfile(std::optional<ContextProfile> value) {
    assignAndNotify(this, editingProfile_, std::move(value), &ContextEditor::editingProfileChanged);
}

void ContextEditor::setContextIssue(std::optional<QString> value) {
    assignAndNotify(this, contextIssue_, std::move(value), &ContextEditor::contextIssueChanged);
}

void ContextEditor::setImportingDocument(bool value) {
    assignAndNotify(this, importingDocument_, value, &ContextEditor::importingDocumentChanged);
}

void ContextEditor::setContextStorageBusy(bool value) {
    assignAndNotify(this, contextStorageBusy_, value, &ContextEditor::contextStorageBusyChanged);
}

void ContextEditor::setChoosingDocument(bool value) {
    assignAndNotify(this, choosingDocument_, value, &ContextEditor::choosingDocumentChanged);
}

void ContextEditor::setReferenceAttachments(std::vector<ContextAttachment> value) {
    assignAndNotify(this, referenceAttachments_, std::move(value), &ContextEditor::referenceAttachmentsChanged);
}

QString ContextEditor::editingField(const QString& field) const {
    if (!editingProfile_) return {};
    // The role is an enum and not a text member, so it is handled apart from the table, as its raw
    // name.
    if (field == QLatin1String("role")) return QString::fromUtf8(rawValue(editingProfile_->role).data());
    if (const auto member = textMember(field)) return QString::fromStdString((*editingProfile_).*member);
    return {};
}

void ContextEditor::setEditingField(const QString& field, const QString& value) {
    if (!editingProfile_) return;
    if (field == QLatin1String("role")) {
        const auto role = contextProfileRoleFromRawValue(value.toStdString());
        // An unknown role name changes nothing and sends no signal.
        if (!role || *role == editingProfile_->role) return;
        editingProfile_->role = *role;
    } else if (const auto member = textMember(field)) {
        std::string text = value.toStdString();
        std::string& current = (*editingProfile_).*member;
        if (text == current) return;
        current = std::move(text);
    } else {
        return;
    }
    // The form was changed in place and not through assignAndNotify(), so the signal is sent here;
    // equal values have returned above.
    emit editingProfileChanged();
}

QVariantList ContextEditor::profileList() const {
    QVariantList list;
    for (const auto& p : contextProfiles_.profiles())
        list.append(
            QVariantMap{{"id", QString::fromStdString(p.id.uuidString())}, {"name", QString::fromStdString(p.name)}});
    return list;
}

QVariantList ContextEditor::attachmentList() const {
    QVariantList list;
    const auto add = [&list](const ContextAttachment& a) {
        list.append(QVariantMap{{"id", QString::fromStdString(a.id.uuidString())},
                                {"name", QString::fromStdString(a.name)},
                                {"format", QString::fromStdString(a.format)}});
    };
    // The profile's documents come first, then the reference documents, the same order as in
    // attachments() and snapshot().
    if (const ContextProfile* profile = selectedProfile())
        for (const auto& a : profile->attachments) add(a);
    for (const auto& a : referenceAttachments_) add(a);
    return list;
}

// ---------------------------------------------------------------------------------------------
// Derived values and the request's part

const ContextProfile* ContextEditor::selectedProfile() const {
    // Looked up anew at each call: the result is null when nothing is selected and also when the
    // selected id is no longer in the store. The pointer leads into the store's own list, so use
    // it at once and do not keep it across a change of the store.
    if (!selectedProfileID_) return nullptr;
    for (const auto& profile : contextProfiles_.profiles())
        if (profile.id == *selectedProfileID_) return &profile;
    return nullptr;
}

std::vector<ContextAttachment> ContextEditor::attachments() const {
    std::vector<ContextAttachment> all;
    if (auto profile = selectedProfile()) all = profile->attachments;
    all.insert(all.end(), referenceAttachments_.begin(), referenceAttachments_.end());
    return all;
}

std::size_t ContextEditor::attachmentCount() const {
    const ContextProfile* profile = selectedProfile();
    // Adds the sizes without copying the documents, as attachments() would.
    return (profile ? profile->attachments.size() : 0) + referenceAttachments_.size();
}

bool ContextEditor::hasContext() const {
    if (selectedProfile()) return true;
    // Instructions of nothing but white space do not count as context, and neither does the
    // standard output length.
    if (!trimmed(customInstructions_).empty()) return true;
    if (!referenceAttachments_.empty()) return true;  // a selected profile already counted above
    return outputLength_ == OutputLength::extended;
}

ReplyRequest::ContextSnapshot ContextEditor::snapshot(std::string query, Recipient templateRecipient) const {
    ReplyRequest::ContextSnapshot snapshot;
    snapshot.query = std::move(query);
    // A copy of the stored profile: the documents and instructions added below go into this
    // request and not into the store.
    ContextProfile profile = selectedProfile() ? *selectedProfile() : blankProfile();
    profile.attachments.insert(profile.attachments.end(), referenceAttachments_.begin(), referenceAttachments_.end());
    const std::string custom = trimmed(customInstructions_);
    if (!custom.empty()) {
        // The line break is put in only between two texts: "Be brief" and " Use lists " give "Be
        // brief", a new line, "Use lists"; without profile instructions the result is just "Use
        // lists".
        if (!profile.instructions.empty()) profile.instructions += "\n";
        profile.instructions += custom;
    }
    snapshot.options.outputCharacterLimit =
        rawValue(outputLength_ == OutputLength::extended ? OutputLength::extended : OutputLength::standard);
    snapshot.options.recipient = templateRecipient;
    snapshot.profile = std::move(profile);
    return snapshot;
}

// ---------------------------------------------------------------------------------------------
// Loading, and the user the context belongs to

void ContextEditor::load() {
    loading_ = true;
    setContextStorageBusy(true);
    // The store may answer after this object is gone; the guard, captured by value, is asked
    // before any member is touched.
    const auto alive = lifetime_.guard();
    contextProfiles_.loadAsync([this, alive](ContextProfileResult<void> result) {
        if (!alive.alive()) return;
        loading_ = false;
        const QString failed = qtTrId("bar.context.load_failed");
        if (result) {
            loaded_ = true;
            // Success takes back just the load message; an issue reported meanwhile by something
            // else stays. After a failure loaded_ remains false, so loadIfNeverLoaded() can try
            // again.
            if (contextIssue_ == failed) setContextIssue(std::nullopt);
        } else {
            setContextIssue(failed);
        }
        setContextStorageBusy(false);
    });
}

void ContextEditor::loadIfNeverLoaded() {
    if (!loaded_ && !loading_) load();
}

void ContextEditor::followUser(const std::optional<std::string>& user) {
    // Repeated news of the same user must not wipe what has been selected and typed.
    if (user == contextAccountID_) return;
    // The saved profiles are this computer's, not the user's: a load that failed stays reported
    // (the account is often known only after the first load has ended).
    const bool loadFailed = !loaded_ && !loading_ && contextIssue_ == qtTrId("bar.context.load_failed");
    clearContext();
    contextAccountID_ = user;
    if (loadFailed) setContextIssue(qtTrId("bar.context.load_failed"));
}

// ---------------------------------------------------------------------------------------------
// Profiles

void ContextEditor::beginProfileEdit() {
    // With a profile selected the form starts from its text fields; without one it starts as a
    // new, empty profile.
    setEditingProfile(selectedProfile() ? formCopy(*selectedProfile()) : blankProfile());
    setContextIssue(std::nullopt);
}

void ContextEditor::saveProfile() {
    if (!editingProfile_ || contextStorageBusy_) return;
    setContextStorageBusy(true);
    // The store gets a copy and the form stays open until the save succeeds, so a failed save does
    // not lose what was typed.
    ContextProfile profile = *editingProfile_;
    // Documents imported into or removed from the stored profile while the form was open are
    // the store's; the form does not edit attachments.
    for (const auto& stored : contextProfiles_.profiles())
        if (stored.id == profile.id) profile.attachments = stored.attachments;
    // Noted now and compared on completion: if the user has changed meanwhile, followUser() may
    // have cleared the selection, and the saved profile must not be selected for the next user.
    const std::optional<std::string> user = currentUser();
    const auto alive = lifetime_.guard();
    const Uuid id = profile.id;
    contextProfiles_.saveAsync(std::move(profile), [this, alive, user, id](ContextProfileResult<void> result) {
        if (!alive.alive()) return;
        if (result) {
            if (currentUser() == user) setSelectedProfileID(id);
            // Needed besides the line above, since selecting an id that is already selected does
            // not close the form.
            setEditingProfile(std::nullopt);
            setContextIssue(std::nullopt);
        } else {
            setContextIssue(qtTrId("bar.context.save_failed"));
        }
        setContextStorageBusy(false);
    });
}

void ContextEditor::removeSelectedProfile() {
    if (!selectedProfileID_ || contextStorageBusy_) return;
    setContextStorageBusy(true);
    // Copied because the selection can change while the store works; the completion deselects only
    // if this id is still the selected one.
    const Uuid id = *selectedProfileID_;
    const auto alive = lifetime_.guard();
    contextProfiles_.removeAsync(id, [this, alive, id](ContextProfileResult<void> result) {
        if (!alive.alive()) return;
        if (result) {
            if (selectedProfileID_ == id) {
                setSelectedProfileID(std::nullopt);
                setEditingProfile(std::nullopt);
            }
            setContextIssue(std::nullopt);
        } else {
            setContextIssue(qtTrId("bar.context.save_failed"));
        }
        setContextStorageBusy(false);
    });
}

void ContextEditor::clearContext() {
    // Disowns a running import: its result no longer matches the id and is dropped if it arrives
    // after this. importingDocument_ stays set until that import ends, so no second one starts in
    // between.
    importRequestID_.reset();
    setSelectedProfileID(std::nullopt);
    setCustomInstructions({});
    setReferenceAttachments({});
    setEditingProfile(std::nullopt);
    setOutputLength(OutputLength::standard);
    setContextIssue(std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Documents

void ContextEditor::removeAttachment(const Uuid& id) {
    if (contextStorageBusy_) return;
    const ContextProfile* profile = selectedProfile();
    // Where the document is held decides the way: one of the selected profile is removed through
    // the store, a reference document just from the list here.
    const bool stored = profile && std::any_of(profile->attachments.begin(), profile->attachments.end(),
                                               [&](const ContextAttachment& a) { return a.id == id; });
    if (stored) {
        setContextStorageBusy(true);
        const auto alive = lifetime_.guard();
        contextProfiles_.removeAttachmentAsync(profile->id, id, [this, alive](ContextProfileResult<void> result) {
            if (!alive.alive()) return;
            if (result)
                setContextIssue(std::nullopt);
            else
                setContextIssue(qtTrId("bar.context.save_failed"));
            setContextStorageBusy(false);
        });
        return;
    }
    // In place; the views hear of it even when no entry matched.
    std::erase_if(referenceAttachments_, [&](const ContextAttachment& a) { return a.id == id; });
    emit referenceAttachmentsChanged();
}

void ContextEditor::removeAttachmentWithID(const QString& id) {
    // Text that is no valid id is ignored.
    if (auto uuid = Uuid::parse(id.toStdString())) removeAttachment(*uuid);
}

QStringList ContextEditor::documentTypes() { return {"xlsx", "csv", "pdf", "docx", "txt"}; }

void ContextEditor::chooseDocument() {
    // One picker at a time: another Attach while one is open leaves it be.
    if (choosingDocument_ || importingDocument_) return;
    // The limit applies to the count before the import: with exactly attachmentsBeforeImport
    // documents one more is still let in, and with one above that the picker no longer opens.
    if (attachmentCount() > attachmentsBeforeImport) return;
    // Set before the signal, because a receiver may answer at once, and documentChosen() then
    // clears the flag.
    setChoosingDocument(true);
    emit documentPickerRequested(documentTypes());
}

void ContextEditor::documentChosen(const std::optional<std::filesystem::path>& file) {
    // Cleared for a cancelled pick too, or else chooseDocument() would refuse from then on.
    setChoosingDocument(false);
    if (file && !file->empty()) importDocument(*file);
}

void ContextEditor::documentChosenUrl(const QString& localFile) {
    // An empty string stands for a cancelled pick.
    if (localFile.isEmpty())
        documentChosen(std::nullopt);
    else
        documentChosen(std::filesystem::path(localFile.toStdString()));
}

void ContextEditor::dismissDocumentPicker() {
    // Without an open picker there is nothing to announce.
    if (!choosingDocument_) return;
    setChoosingDocument(false);
    emit documentPickerDismissed();
}

void ContextEditor::importDocument(const std::filesystem::path& file) {
    // Checked again here: the count may have grown while the picker was open, and this can be
    // called without the picker.
    if (importingDocument_ || attachmentCount() > attachmentsBeforeImport) return;
    setImportingDocument(true);
    const Uuid requestID = Uuid::random();
    // The completion compares its own id with this one to learn whether the import is still
    // wanted.
    importRequestID_ = requestID;
    // The destination is fixed now. Selecting another profile while the file is read does not
    // redirect the document.
    const std::optional<Uuid> target = selectedProfileID_;
    setContextIssue(std::nullopt);

    const DocumentContextImporter importer(DocumentImportLimits::standard());
    importTask_ = importer.parse(file, executor_, [this, requestID, target](DocumentContextImporter::Result result) {
        const bool current = importRequestID_ == requestID;
        if (!result) {
            // A failure of a disowned import is not shown. Each way out of this handler, as of the
            // save below, has to clear importingDocument_, since no further import starts while it
            // is set.
            if (current) setContextIssue(qtTrId("bar.context.import_failed"));
            setImportingDocument(false);
            return;
        }
        if (!current) {
            setImportingDocument(false);
            return;
        }
        if (!target) {
            // Changed in a copy and handed to the setter, which compares it with the held list and
            // sends the signal.
            auto list = referenceAttachments_;
            list.push_back(std::move(*result));
            setReferenceAttachments(std::move(list));
            setImportingDocument(false);
            return;
        }
        // Into the profile that was selected when the import began, if it still exists.
        const auto& profiles = contextProfiles_.profiles();
        auto it =
            std::find_if(profiles.begin(), profiles.end(), [&](const ContextProfile& p) { return p.id == *target; });
        if (it == profiles.end()) {
            setImportingDocument(false);
            return;
        }
        // Taken from the store at this moment and not when the import began, so edits saved in
        // between are kept.
        ContextProfile copy = *it;
        copy.attachments.push_back(std::move(*result));
        const auto alive = lifetime_.guard();
        // Raised before the save starts, so isBusy() covers it; the completion lowers it whether
        // the save worked or not.
        ++pendingSaves_;
        contextProfiles_.saveAsync(std::move(copy), [this, alive, requestID](ContextProfileResult<void> saved) {
            if (!alive.alive()) return;
            --pendingSaves_;
            if (!saved && importRequestID_ == requestID) setContextIssue(qtTrId("bar.context.import_failed"));
            // Cleared only once the save has ended. Were it cleared sooner, a second import could
            // copy the profile without this document and, by saving that copy, drop it.
            setImportingDocument(false);
        });
    });
}

}  // namespace penwise
