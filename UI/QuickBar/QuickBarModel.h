#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/Account/AccountStore.h"
#include "Core/Account/AuthSession.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"
#include "Core/Context/ContextProfile.h"
#include "Core/Context/ContextProfileStore.h"
#include "Core/Foundation/Clock.h"
#include "Core/Foundation/Url.h"
#include "Core/Foundation/Uuid.h"
#include "Core/Generation/Generating.h"
#include "Core/Generation/GenerationError.h"
#include "Core/Generation/GenerationOptions.h"
#include "UI/QuickBar/ContextEditor.h"
#include "UI/QuickBar/QuickBarPorts.h"
#include "UI/QuickBar/ReplyRequest.h"
#include "UI/QuickBar/SignInForm.h"
#include "UI/Shared/AppSettings.h"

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
// copied reply, dictation and consent. The context that requests carry is its context editor's,
// the sign-in row's fields are its sign-in form's and the request in flight is an object of its
// own; the model owns all three. Lives on the main thread and never blocks it: requests and
// context retrieval run on worker threads and their outcomes come back through the executor.
// The views bind to the properties (a setter given an equal value stores nothing and emits
// nothing) and act through the invokable operations; the coordinator sets the callbacks.
class QuickBarModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quick bar's model is built by the application.")
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(
        QString manualReplySource READ manualReplySource WRITE setManualReplySource NOTIFY manualReplySourceChanged)
    Q_PROPERTY(bool advancedExpanded READ advancedExpanded WRITE setAdvancedExpanded NOTIFY advancedExpandedChanged)
    Q_PROPERTY(QString templateName READ templateName WRITE setTemplateName NOTIFY templateChanged)
    Q_PROPERTY(Mode mode READ modeKind NOTIFY modeChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString result READ result NOTIFY resultChanged)
    Q_PROPERTY(bool justCopied READ justCopied NOTIFY justCopiedChanged)
    Q_PROPERTY(QString recipient READ recipientName NOTIFY recipientChanged)
    Q_PROPERTY(qint64 focusRequest READ focusRequest NOTIFY focusRequestChanged)
    Q_PROPERTY(bool growsUpward READ growsUpward WRITE setGrowsUpward NOTIFY growsUpwardChanged)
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
    // The context that requests carry, and its editor.
    Q_PROPERTY(penwise::ContextEditor* editor READ editorObject CONSTANT)
    // The sign-in row's fields and what it does with them.
    Q_PROPERTY(penwise::SignInForm* signIn READ signIn CONSTANT)

public:
    enum class Mode { reply, compose, manualReply };
    Q_ENUM(Mode)
    enum class Phase { editing, generating, result };
    Q_ENUM(Phase)

    // What a request carries besides its texts, and what one request sends.
    using ContextSnapshot = ReplyRequest::ContextSnapshot;
    using Request = ReplyRequest::Input;

    using KeyboardLanguage = std::function<std::optional<std::string>()>;
    using Action = std::function<void()>;
    using URLAction = std::function<void(const Url&)>;

    static constexpr double idleResetSeconds = 600;
    static constexpr Executor::Duration copiedFlagTime{700};
    static constexpr std::size_t customInstructionsLimit = 1000;

    // Everything given must outlive the model. Starts the first load of the saved profiles.
    QuickBarModel(AuthSession& auth, AccountStore& account, quickbar::Dictation& voice,
                  std::shared_ptr<Generating> generator, quickbar::Clipboard& clipboard, AppSettings& settings,
                  const Clock& clock, ContextProfileStore& contextProfiles, Executor& executor,
                  KeyboardLanguage keyboardLanguage, QObject* parent = nullptr);
    ~QuickBarModel() override;

    // --- fields
    QString draft() const { return draft_; }
    void setDraft(const QString& value);
    QString manualReplySource() const { return manualReplySource_; }
    void setManualReplySource(const QString& value);
    bool advancedExpanded() const { return advancedExpanded_; }
    void setAdvancedExpanded(bool value);
    DesktopTemplate templateChoice() const { return template_; }
    QString templateName() const;
    void setTemplateName(const QString& value);
    ContextEditor& editor() const { return *editor_; }
    Mode modeKind() const { return modeKind_; }
    Phase phase() const { return phase_; }
    QString result() const { return result_; }
    const std::optional<QuickBarIssue>& issue() const { return issue_; }
    bool hasIssue() const { return issue_.has_value(); }
    QVariantMap issueInfo() const;
    bool justCopied() const { return justCopied_; }
    Recipient recipient() const { return recipient_; }
    QString recipientName() const;
    qint64 focusRequest() const { return focusRequest_; }
    bool growsUpward() const { return growsUpward_; }
    void setGrowsUpward(bool value);
    SignInForm* signIn() const { return signIn_.get(); }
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
    // Takes up a copy as the message to answer, as opening the panel does; also for a copy
    // whose application handed it out only after the panel had opened.
    void offerCopiedText(quickbar::CopiedText copied);
    Q_INVOKABLE void panelDidClose();
    Q_INVOKABLE void escape();
    // Asks the views to give the keyboard to the draft.
    Q_INVOKABLE void focusDraft() { bumpFocus(); }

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

    // --- dictation and consent
    Q_INVOKABLE void toggleVoice();
    Q_INVOKABLE void cancelVoice();
    Q_INVOKABLE void clearIssue();
    Q_INVOKABLE void acceptConsent();
    void openPricing(const Url& pricingURL);

    // The user signed out on purpose: nothing of theirs stays on the bar. (A session that the
    // service ended keeps the draft and the message to answer for the same user's next sign-in.)
    void forgetUser();

    // True while the model or its context editor waits for the store, the importer, the service
    // or a timer it started.
    bool isBusy() const;

signals:
    void draftChanged();
    void manualReplySourceChanged();
    void advancedExpandedChanged();
    void templateChanged();
    void modeChanged();
    void phaseChanged();
    void resultChanged();
    void issueChanged();
    void justCopiedChanged();
    void recipientChanged();
    void focusRequestChanged();
    void growsUpwardChanged();
    void derivedChanged();

private:
    void setMode(Mode kind, std::optional<quickbar::CopiedText> copied);
    void setPhase(Phase value);
    void setResult(const QString& value);
    void setIssue(std::optional<QuickBarIssue> value);
    void setJustCopied(bool value);
    void setRecipient(Recipient value);
    void setTemplate(DesktopTemplate value);
    void bumpFocus();

    void reset();
    void clearLimitIssueIfCredited();
    // Ends everything of the previous user: request, dictation, texts, result.
    void forgetUserState();
    ContextEditor* editorObject() const { return editor_.get(); }

    ContextSnapshot makeSnapshot(std::string query) const;
    void run(Request request);
    void finish(const Request& request, GenerationResult r);
    void fail(GenerationError e);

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
    std::unique_ptr<ContextEditor> editor_;  // starts the first load of the saved profiles
    Executor& executor_;
    KeyboardLanguage keyboardLanguage_;

    QString draft_, manualReplySource_;
    bool advancedExpanded_ = false;
    DesktopTemplate template_ = DesktopTemplate::customer;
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
    std::optional<std::string> textsOwner_;  // the user whose draft and message the bar holds
    bool wasSignedIn_ = false;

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
    std::unique_ptr<SignInForm> signIn_;

    Lifetime lifetime_;                      // silences callbacks still on their way when the model goes
    ReplyRequest::Retrievals retrievals_;    // of the current request and of dropped ones still running
    std::unique_ptr<ReplyRequest> request_;  // the request in flight; dropping it cancels it
};

}  // namespace penwise
