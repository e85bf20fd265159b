#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Core/Account/AccountStore.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"
#include "Core/Context/ContextProfile.h"
#include "Core/Context/ContextProfileStore.h"
#include "Core/Foundation/Uuid.h"
#include "Core/Generation/GenerationOptions.h"
#include "UI/QuickBar/ReplyRequest.h"

namespace penwise {

// The context that the quick bar's next requests carry, and its editor: the selected saved
// profile, the profile open in the form, the custom instructions, the output length and the
// documents imported without a profile; the document picker and imports; saving and removing
// profiles and attachments through the profile store; the first load of the saved profiles.
// Backs the context editor's view. Lives on the main thread and never blocks it: the store's
// file work and the reading of documents run on worker threads and come back through the
// executor. The quick bar's model owns it, asks it for each request's snapshot and clears it
// when the signed-in user changes.
class ContextEditor final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quick bar's model owns its context editor.")
    Q_PROPERTY(QString selectedProfileID READ selectedProfileIDText WRITE setSelectedProfileIDText NOTIFY
                   selectedProfileIDChanged)
    Q_PROPERTY(
        QString customInstructions READ customInstructions WRITE setCustomInstructions NOTIFY customInstructionsChanged)
    Q_PROPERTY(int outputLength READ outputLengthValue WRITE setOutputLengthValue NOTIFY outputLengthChanged)
    Q_PROPERTY(bool isEditingProfile READ isEditingProfile NOTIFY editingProfileChanged)
    Q_PROPERTY(QString contextIssue READ contextIssue NOTIFY contextIssueChanged)
    Q_PROPERTY(bool importingDocument READ importingDocument NOTIFY importingDocumentChanged)
    Q_PROPERTY(bool contextStorageBusy READ contextStorageBusy NOTIFY contextStorageBusyChanged)
    Q_PROPERTY(bool choosingDocument READ choosingDocument NOTIFY choosingDocumentChanged)
    // The saved profiles and the combined attachment list as {id, name} (attachments also format).
    Q_PROPERTY(QVariantList profileList READ profileList NOTIFY profileListChanged)
    Q_PROPERTY(QVariantList attachmentList READ attachmentList NOTIFY attachmentListChanged)

public:
    // The combined attachment list may grow only while it holds at most this many.
    static constexpr std::size_t attachmentsBeforeImport = 3;

    // Everything given must outlive the editor. Starts the first load of the saved profiles.
    ContextEditor(ContextProfileStore& contextProfiles, AccountStore& account, Executor& executor,
                  QObject* parent = nullptr);
    ~ContextEditor() override;

    // --- selection and fields
    const std::optional<Uuid>& selectedProfileID() const { return selectedProfileID_; }
    // A change of selection closes the form.
    void setSelectedProfileID(std::optional<Uuid> value);
    QString selectedProfileIDText() const;
    void setSelectedProfileIDText(const QString& value);
    QString customInstructions() const { return customInstructions_; }
    void setCustomInstructions(const QString& value);
    OutputLength outputLength() const { return outputLength_; }
    void setOutputLength(OutputLength value);
    int outputLengthValue() const { return rawValue(outputLength_); }
    void setOutputLengthValue(int value);
    const std::optional<ContextProfile>& editingProfile() const { return editingProfile_; }
    // The form writes here; none closes the form.
    void setEditingProfile(std::optional<ContextProfile> value);
    bool isEditingProfile() const { return editingProfile_.has_value(); }
    // One field of the form by name: "name", "role" ("personal" or "business") or one of the ten
    // text fields ("occupation", "personName", ...). Empty, and ignored, while the form is closed.
    Q_INVOKABLE QString editingField(const QString& field) const;
    Q_INVOKABLE void setEditingField(const QString& field, const QString& value);
    QString contextIssue() const { return contextIssue_.value_or(QString()); }
    bool hasContextIssue() const { return contextIssue_.has_value(); }
    bool importingDocument() const { return importingDocument_; }
    bool contextStorageBusy() const { return contextStorageBusy_; }
    bool choosingDocument() const { return choosingDocument_; }
    const std::vector<ContextAttachment>& referenceAttachments() const { return referenceAttachments_; }
    QVariantList profileList() const;
    QVariantList attachmentList() const;

    // --- derived values
    // The saved profile with the selected id, if it still exists.
    const ContextProfile* selectedProfile() const;
    // The selected profile's attachments, then the unsaved ones.
    std::vector<ContextAttachment> attachments() const;
    // The length of attachments(), without copying their passages.
    std::size_t attachmentCount() const;
    // Whether a request would carry anything of the user's choosing: a profile, instructions
    // with a visible character, a document or the extended output length.
    bool hasContext() const;

    // --- the request's part: the profile it ranks passages from (the selected one or a blank
    // one, with the unsaved documents and the custom instructions added), the output limit and
    // the recipient that the bar's template stands for.
    ReplyRequest::ContextSnapshot snapshot(std::string query, Recipient templateRecipient) const;

    // --- profiles
    Q_INVOKABLE void beginProfileEdit();
    Q_INVOKABLE void saveProfile();
    Q_INVOKABLE void removeSelectedProfile();
    Q_INVOKABLE void clearContext();

    // --- documents
    // Asks the views for the document picker (documentPickerRequested); they answer with
    // documentChosen. Refused while a picker is open, while an import runs or the list is full.
    Q_INVOKABLE void chooseDocument();
    // The picker's answer: a local file, or an empty path when it was cancelled.
    void documentChosen(const std::optional<std::filesystem::path>& file);
    Q_INVOKABLE void documentChosenUrl(const QString& localFile);
    // Imports one document into the profile selected now, or into the unsaved attachments.
    void importDocument(const std::filesystem::path& file);
    void removeAttachment(const Uuid& id);
    Q_INVOKABLE void removeAttachmentWithID(const QString& id);
    // The picker's file types, in order.
    static QStringList documentTypes();
    // Closes an open picker without an answer (the user signed out or changed).
    void dismissDocumentPicker();
    // The unsaved attachments go (the bar's idle reset).
    void dropUnsavedAttachments() { setReferenceAttachments({}); }

    // --- the owner's steps
    // A failed first load is tried again, so that the saved profiles can still be reached.
    void loadIfNeverLoaded();
    // The context belongs to one user: another one (or none) finds it cleared.
    void followUser(const std::optional<std::string>& user);

    // True while the editor waits for the store or the importer.
    bool isBusy() const;

signals:
    void selectedProfileIDChanged();
    void customInstructionsChanged();
    void outputLengthChanged();
    void editingProfileChanged();
    void contextIssueChanged();
    void importingDocumentChanged();
    void contextStorageBusyChanged();
    void choosingDocumentChanged();
    void referenceAttachmentsChanged();
    void profileListChanged();
    void attachmentListChanged();
    // The views open the document picker with these name filters.
    void documentPickerRequested(const QStringList& types);
    // The open picker is to close without an answer.
    void documentPickerDismissed();

private:
    void setContextIssue(std::optional<QString> value);
    void setImportingDocument(bool value);
    void setContextStorageBusy(bool value);
    void setChoosingDocument(bool value);
    void setReferenceAttachments(std::vector<ContextAttachment> value);
    void load();
    std::optional<std::string> currentUser() const;

    ContextProfileStore& contextProfiles_;
    AccountStore& account_;
    Executor& executor_;

    std::optional<Uuid> selectedProfileID_;
    QString customInstructions_;
    OutputLength outputLength_ = OutputLength::standard;
    std::optional<ContextProfile> editingProfile_;
    std::optional<QString> contextIssue_;
    bool importingDocument_ = false;
    bool contextStorageBusy_ = true;  // until the first load has ended
    bool choosingDocument_ = false;
    std::vector<ContextAttachment> referenceAttachments_;  // imported without a profile; never stored
    std::optional<Uuid> importRequestID_;
    std::optional<std::string> contextAccountID_;  // the user the context was set up for
    bool loaded_ = false;                          // a load of the saved profiles succeeded
    bool loading_ = false;
    int pendingSaves_ = 0;  // profile saves that imports started

    Lifetime lifetime_;  // silences the store's answers still on their way when the editor goes
    BackgroundTask importTask_;
};

}  // namespace penwise
