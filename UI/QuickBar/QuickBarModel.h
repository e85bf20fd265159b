#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Account/AccountStore.h"
#include "Account/AuthSession.h"
#include "Async/BackgroundTask.h"
#include "Async/Executor.h"
#include "Async/Lifetime.h"
#include "Context/ContextProfile.h"
#include "Context/ContextProfileStore.h"
#include "Foundation/Clock.h"
#include "Foundation/Url.h"
#include "Foundation/Uuid.h"
#include "Generation/Generating.h"
#include "Generation/GenerationError.h"
#include "Generation/GenerationOptions.h"
#include "UI/QuickBar/QuickBarPorts.h"
#include "UI/Settings/AppSettings.h"

namespace penwise {

// The template chosen in the toolbar; each stands for a recipient.
enum class DesktopTemplate { friend_, business, customer, custom };
std::string_view rawValue(DesktopTemplate t);
std::optional<DesktopTemplate> desktopTemplateFromRawValue(std::string_view raw);
Recipient recipientOf(DesktopTemplate t);

// The one problem the bar shows.
struct QuickBarIssue {
    enum class Kind { generation, voice, nothingHeard, consentFailed };
    Kind kind = Kind::nothingHeard;
    std::optional<GenerationError> generationError;
    std::optional<quickbar::VoiceError> voiceError;

    static QuickBarIssue generation(GenerationError e) { return {Kind::generation, e, std::nullopt}; }
    static QuickBarIssue voice(quickbar::VoiceError e) { return {Kind::voice, std::nullopt, e}; }
    static QuickBarIssue nothingHeard() { return {Kind::nothingHeard, std::nullopt, std::nullopt}; }
    static QuickBarIssue consentFailed() { return {Kind::consentFailed, std::nullopt, std::nullopt}; }
    bool operator==(const QuickBarIssue&) const = default;
};

// The state of the quick bar: everything it shows, the request cycle from a key press to a
// copied reply, the context that requests carry, dictation, sign-in and consent. Lives on the
// main thread and never blocks it: requests, context retrieval and document reading run on
// worker threads and their outcomes come back through the executor. The views bind to the
// properties (a setter given an equal value stores it and emits nothing) and act through the
// invokable operations; the coordinator sets the callbacks.
class QuickBarModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quick bar's model is built by the application.")
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(QString emailInput READ emailInput WRITE setEmailInput NOTIFY emailInputChanged)
    Q_PROPERTY(QString codeInput READ codeInput WRITE setCodeInput NOTIFY codeInputChanged)
    Q_PROPERTY(
        QString manualReplySource READ manualReplySource WRITE setManualReplySource NOTIFY manualReplySourceChanged)
    Q_PROPERTY(bool advancedExpanded READ advancedExpanded WRITE setAdvancedExpanded NOTIFY advancedExpandedChanged)
    Q_PROPERTY(QString templateName READ templateName WRITE setTemplateName NOTIFY templateChanged)
    Q_PROPERTY(QString selectedProfileID READ selectedProfileIDText WRITE setSelectedProfileIDText NOTIFY
                   selectedProfileIDChanged)
    Q_PROPERTY(
        QString customInstructions READ customInstructions WRITE setCustomInstructions NOTIFY customInstructionsChanged)
    Q_PROPERTY(int outputLength READ outputLengthValue WRITE setOutputLengthValue NOTIFY outputLengthChanged)
    Q_PROPERTY(bool isEditingProfile READ isEditingProfile NOTIFY editingProfileChanged)
    Q_PROPERTY(QString contextIssue READ contextIssue NOTIFY contextIssueChanged)
    Q_PROPERTY(bool importingDocument READ importingDocument NOTIFY importingDocumentChanged)
    Q_PROPERTY(bool contextStorageBusy READ contextStorageBusy NOTIFY contextStorageBusyChanged)
    Q_PROPERTY(Mode mode READ modeKind NOTIFY modeChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString result READ result NOTIFY resultChanged)
    Q_PROPERTY(bool justCopied READ justCopied NOTIFY justCopiedChanged)
    Q_PROPERTY(QString recipient READ recipientName NOTIFY recipientChanged)
    Q_PROPERTY(qint64 focusRequest READ focusRequest NOTIFY focusRequestChanged)
    Q_PROPERTY(bool growsUpward READ growsUpward WRITE setGrowsUpward NOTIFY growsUpwardChanged)
    Q_PROPERTY(bool choosingDocument READ choosingDocument NOTIFY choosingDocumentChanged)
    // Derived values: recomputed on every read, announced together.
    Q_PROPERTY(bool isReplyMode READ isReplyMode NOTIFY derivedChanged)
    Q_PROPERTY(QString copiedText READ copiedTextValue NOTIFY derivedChanged)
    Q_PROPERTY(QString sourceText READ sourceText NOTIFY derivedChanged)
    Q_PROPERTY(int sourceLength READ sourceLength NOTIFY derivedChanged)
    Q_PROPERTY(int draftLength READ draftLength NOTIFY derivedChanged)
    Q_PROPERTY(int sourceLimit READ sourceLimit NOTIFY derivedChanged)
    Q_PROPERTY(int instructionLimit READ instructionLimit NOTIFY derivedChanged)
    Q_PROPERTY(bool sourceTooLong READ sourceTooLong NOTIFY derivedChanged)
    Q_PROPERTY(bool needsConsent READ needsConsent NOTIFY derivedChanged)
    Q_PROPERTY(bool voiceAvailable READ voiceAvailable NOTIFY derivedChanged)
    Q_PROPERTY(bool hasAdvancedContext READ hasAdvancedContext NOTIFY derivedChanged)
    Q_PROPERTY(bool desktopContextAvailable READ desktopContextAvailable NOTIFY derivedChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY derivedChanged)
    Q_PROPERTY(bool holdsPanelOpen READ holdsPanelOpen NOTIFY derivedChanged)
    Q_PROPERTY(bool hasIssue READ hasIssue NOTIFY issueChanged)
    // For the views: the issue as {kind, error, limit, resetsAt, retryAfter, code}.
    Q_PROPERTY(QVariantMap issueInfo READ issueInfo NOTIFY issueChanged)
    // The saved profiles and the combined attachment list as {id, name} (attachments also format).
    Q_PROPERTY(QVariantList profileList READ profileList NOTIFY profileListChanged)
    Q_PROPERTY(QVariantList attachmentList READ attachmentList NOTIFY attachmentListChanged)

public:
    enum class Mode { reply, compose, manualReply };
    Q_ENUM(Mode)
    enum class Phase { editing, generating, result };
    Q_ENUM(Phase)

    // What a request carries besides its texts.
    struct ContextSnapshot {
        GenerationOptions options;
        std::optional<ContextProfile> profile;  // the context is chosen from it when the request runs
        std::string query;
    };

    // One started request.
    struct Request {
        enum class Kind { compose, reply };
        Kind kind = Kind::compose;
        std::string instruction;  // compose: the instruction
        bool regenerate = false;  // compose
        std::string source;       // reply: the message to answer
        Recipient recipient = Recipient::client;
        std::optional<std::string> replyInstruction;  // reply: absent when empty
        std::optional<quickbar::CopiedText> copied;   // reply to a copy: the copy it answers
        std::string key;                              // idempotency key
        ContextSnapshot snapshot;
    };

    using KeyboardLanguage = std::function<std::optional<std::string>()>;
    using Action = std::function<void()>;
    using URLAction = std::function<void(const Url&)>;

    static constexpr double idleResetSeconds = 600;
    static constexpr Executor::Duration copiedFlagTime{700};
    static constexpr std::int64_t contextBudget = 4000;
    static constexpr std::size_t customInstructionsLimit = 1000;
    // The combined attachment list may grow only while it holds at most this many.
    static constexpr std::size_t attachmentsBeforeImport = 3;

    // Everything given must outlive the model. Starts the first load of the saved profiles.
    QuickBarModel(AuthSession& auth, AccountStore& account, quickbar::Dictation& voice,
                  std::shared_ptr<Generating> generator, quickbar::Clipboard& clipboard, AppSettings& settings,
                  const Clock& clock, ContextProfileStore& contextProfiles, Executor& executor,
                  KeyboardLanguage keyboardLanguage, QObject* parent = nullptr);
    ~QuickBarModel() override;

    // --- fields
    QString draft() const { return draft_; }
    void setDraft(const QString& value);
    QString emailInput() const { return emailInput_; }
    void setEmailInput(const QString& value);
    QString codeInput() const { return codeInput_; }
    void setCodeInput(const QString& value);
    QString manualReplySource() const { return manualReplySource_; }
    void setManualReplySource(const QString& value);
    bool advancedExpanded() const { return advancedExpanded_; }
    void setAdvancedExpanded(bool value);
    DesktopTemplate templateChoice() const { return template_; }
    QString templateName() const;
    void setTemplateName(const QString& value);
    const std::optional<Uuid>& selectedProfileID() const { return selectedProfileID_; }
    // A change of selection closes the editor.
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
    // The editor's form writes here; none closes the editor.
    void setEditingProfile(std::optional<ContextProfile> value);
    bool isEditingProfile() const { return editingProfile_.has_value(); }
    // One field of the form by name: "name", "role" ("personal" or "business") or one of the ten
    // text fields ("occupation", "personName", ...). Empty, and ignored, while the editor is closed.
    Q_INVOKABLE QString editingField(const QString& field) const;
    Q_INVOKABLE void setEditingField(const QString& field, const QString& value);
    QString contextIssue() const { return contextIssue_.value_or(QString()); }
    bool hasContextIssue() const { return contextIssue_.has_value(); }
    bool importingDocument() const { return importingDocument_; }
    bool contextStorageBusy() const { return contextStorageBusy_; }
    const std::vector<ContextAttachment>& referenceAttachments() const { return referenceAttachments_; }
    Mode modeKind() const { return modeKind_; }
    Phase phase() const { return phase_; }
    QString result() const { return result_; }
    const std::optional<QuickBarIssue>& issue() const { return issue_; }
    bool hasIssue() const { return issue_.has_value(); }
    QVariantMap issueInfo() const;
    QVariantList profileList() const;
    QVariantList attachmentList() const;
    bool justCopied() const { return justCopied_; }
    Recipient recipient() const { return recipient_; }
    QString recipientName() const;
    qint64 focusRequest() const { return focusRequest_; }
    bool growsUpward() const { return growsUpward_; }
    void setGrowsUpward(bool value);
    bool choosingDocument() const { return choosingDocument_; }
    bool hasLastRequest() const { return lastRequest_.has_value(); }
    std::optional<Date> lastActivity() const { return lastActivity_; }

    // --- derived values
    bool isReplyMode() const { return modeKind_ != Mode::compose; }
    const std::optional<quickbar::CopiedText>& copiedText() const { return copied_; }
    QString copiedTextValue() const;
    QString sourceText() const;
    int sourceLength() const;
    int draftLength() const;
    int sourceLimit() const;
    int instructionLimit() const;
    bool sourceTooLong() const { return sourceLimit() < sourceLength(); }
    bool needsConsent() const;
    bool voiceAvailable() const;
    bool hasAdvancedContext() const;
    const ContextProfile* selectedProfile() const;
    std::vector<ContextAttachment> attachments() const;
    // The length of attachments(), without copying their passages.
    std::size_t attachmentCount() const;
    bool desktopContextAvailable() const;
    bool canSubmit() const;
    bool holdsPanelOpen() const;

    // --- callbacks, set once by the coordinator
    void setRequestClose(Action action) { requestClose_ = std::move(action); }
    void setDidCopy(Action action) { didCopy_ = std::move(action); }
    // Only http and https addresses with a host are ever handed to it.
    void setOpenURL(URLAction action) { openURL_ = std::move(action); }
    void setOpenPrivacySettings(Action action) { openPrivacySettings_ = std::move(action); }
    void setOpenAccountSettings(Action action) { openAccountSettings_ = std::move(action); }
    Q_INVOKABLE void openPrivacySettings() { openPrivacySettings_(); }
    // Hands `url` to the openURL callback when it passes the link check.
    void openLink(const Url& url) { openChecked(url); }
    Q_INVOKABLE void openAccountSettings() { openAccountSettings_(); }

    // --- panel life (the coordinator)
    // `copied`: the fresh copy the clipboard watcher offered, if any.
    void panelDidOpen(std::optional<quickbar::CopiedText> copied);
    Q_INVOKABLE void panelDidClose();
    Q_INVOKABLE void escape();

    // --- mode and template
    Q_INVOKABLE void selectReplyMode();
    Q_INVOKABLE void dismissCopied();
    void selectTemplate(DesktopTemplate t);
    Q_INVOKABLE void selectTemplateNamed(const QString& raw);

    // --- generation and copy
    Q_INVOKABLE void submit();
    void reply(Recipient r);
    Q_INVOKABLE void replyTo(const QString& recipientRaw);
    Q_INVOKABLE void regenerate();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void cancelGeneration();
    Q_INVOKABLE void copyResult();

    // --- context profiles and documents
    Q_INVOKABLE void beginProfileEdit();
    Q_INVOKABLE void saveProfile();
    Q_INVOKABLE void removeSelectedProfile();
    Q_INVOKABLE void clearContext();
    // Asks the views for the document picker (documentPickerRequested); they answer with
    // documentChosen. Refused while an import runs or the list is full.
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

    // --- dictation, sign-in and consent
    Q_INVOKABLE void toggleVoice();
    Q_INVOKABLE void cancelVoice();
    Q_INVOKABLE void clearIssue();
    Q_INVOKABLE void submitEmail();
    Q_INVOKABLE void submitCode();
    Q_INVOKABLE void resendCode();
    Q_INVOKABLE void useAnotherEmail();
    Q_INVOKABLE void acceptConsent();
    void openPricing(const Url& pricingURL);

    // The user signed out on purpose: nothing of theirs stays on the bar. (A session that the
    // service ended keeps the draft and the message to answer for the same user's next sign-in.)
    void forgetUser();

    // True while the model waits for the store, the importer, the service or a timer it started.
    bool isBusy() const;

signals:
    void draftChanged();
    void emailInputChanged();
    void codeInputChanged();
    void manualReplySourceChanged();
    void advancedExpandedChanged();
    void templateChanged();
    void selectedProfileIDChanged();
    void customInstructionsChanged();
    void outputLengthChanged();
    void editingProfileChanged();
    void contextIssueChanged();
    void importingDocumentChanged();
    void contextStorageBusyChanged();
    void referenceAttachmentsChanged();
    void modeChanged();
    void phaseChanged();
    void resultChanged();
    void issueChanged();
    void justCopiedChanged();
    void recipientChanged();
    void focusRequestChanged();
    void growsUpwardChanged();
    void choosingDocumentChanged();
    void derivedChanged();
    void profileListChanged();
    void attachmentListChanged();
    // The views open the document picker with these name filters.
    void documentPickerRequested(const QStringList& types);
    // The open picker is to close without an answer (the user signed out or changed).
    void documentPickerDismissed();

private:
    void setMode(Mode kind, std::optional<quickbar::CopiedText> copied);
    void setPhase(Phase value);
    void setResult(const QString& value);
    void setIssue(std::optional<QuickBarIssue> value);
    void setJustCopied(bool value);
    void setRecipient(Recipient value);
    void setTemplate(DesktopTemplate value);
    void setContextIssue(std::optional<QString> value);
    void setImportingDocument(bool value);
    void setContextStorageBusy(bool value);
    void setChoosingDocument(bool value);
    void setReferenceAttachments(std::vector<ContextAttachment> value);
    void bumpFocus();

    void reset();
    void clearLimitIssueIfCredited();
    // Ends everything of the previous user: request, dictation, texts, result.
    void forgetUserState();
    void dismissDocumentPicker();

    ContextSnapshot makeSnapshot(std::string query) const;
    void run(Request request);
    void callGenerator(std::uint64_t generation, const Request& request, GenerationOptions options,
                       std::optional<std::string> inputLanguage);
    void finish(const Request& request, GenerationResult r);
    void fail(GenerationError e);

    void loadContext();
    void handleAccountChange();
    void handleVoicePhase();
    void handleAuthChange();
    void sessionEnded();
    void scheduleAccountReaction();
    void scheduleVoiceReaction();
    void openChecked(const Url& url);

    // Runs `fn` on the executor unless the model is gone by then.
    void later(std::function<void()> fn);
    std::function<void()> guarded(std::function<void()> fn);

    AuthSession& auth_;
    AccountStore& account_;
    quickbar::Dictation& voice_;
    std::shared_ptr<Generating> generator_;
    quickbar::Clipboard& clipboard_;
    AppSettings& settings_;
    const Clock& clock_;
    ContextProfileStore& contextProfiles_;
    Executor& executor_;
    KeyboardLanguage keyboardLanguage_;

    QString draft_, emailInput_, codeInput_, manualReplySource_;
    bool advancedExpanded_ = false;
    DesktopTemplate template_ = DesktopTemplate::customer;
    std::optional<Uuid> selectedProfileID_;
    QString customInstructions_;
    OutputLength outputLength_ = OutputLength::standard;
    std::optional<ContextProfile> editingProfile_;
    std::optional<QString> contextIssue_;
    bool importingDocument_ = false;
    bool contextStorageBusy_ = true;
    std::vector<ContextAttachment> referenceAttachments_;
    Mode modeKind_ = Mode::compose;
    std::optional<quickbar::CopiedText> copied_;  // the copy of reply mode
    Phase phase_ = Phase::editing;
    QString result_;
    std::optional<QuickBarIssue> issue_;
    bool justCopied_ = false;
    Recipient recipient_ = Recipient::client;
    qint64 focusRequest_ = 0;
    bool growsUpward_ = false;
    std::optional<Request> lastRequest_;
    std::optional<Date> lastActivity_;
    bool choosingDocument_ = false;
    std::optional<Uuid> importRequestID_;
    std::optional<std::string> contextAccountID_;
    std::optional<std::string> textsOwner_;  // the user whose draft and message the bar holds
    bool wasSignedIn_ = false;
    bool contextLoaded_ = false;  // a load of the saved profiles succeeded
    bool contextLoading_ = false;

    Action requestClose_ = [] {};
    Action didCopy_ = [] {};
    URLAction openURL_ = [](const Url&) {};
    Action openPrivacySettings_ = [] {};
    Action openAccountSettings_ = [] {};

    bool accountReactionPending_ = false;
    bool voiceReactionPending_ = false;
    bool handlingVoice_ = false;
    Executor::Handle copyWait_;
    bool copyWaitPending_ = false;
    int pendingServiceCalls_ = 0;
    // The code last sent for verification: the field's own completion and Return must not send
    // one code twice. Cleared when the service refuses it, so that Return can try it again.
    QString submittedCode_;

    Lifetime lifetime_;             // silences callbacks still on their way when the model goes
    std::uint64_t generation_ = 0;  // the request in flight; a finished or dropped one no longer matches
    std::map<std::uint64_t, BackgroundTask> retrievals_;  // context retrievals, not cancelled with requests
    BackgroundTask work_;                                 // the service call of the current request
    BackgroundTask importTask_;
};

}  // namespace penwise
