/*
 * Holds the state behind the quick bar and turns view actions into requests, copies and dictation.
 * Submit and reply build a request from the draft, the source text and a context snapshot, and
 * pass it to run; its outcome comes back through finish or fail, which set the result, phase and
 * issue. Changes in the account and in dictation are handled in a later executor turn, while a
 * change of sign-in state is handled at once. When the session or the user changes, running work
 * is ended, and textsOwner_ decides whether the typed texts stay.
 */
#include "UI/QuickBar/QuickBarModel.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <utility>

#include "Core/Foundation/Text.h"
#include "Core/Foundation/Uuid.h"
#include "Core/Generation/TextMetrics.h"
#include "Core/Platform/ExternalLink.h"
#include "Core/Service/APIClient.h"
#include "Core/Service/APIError.h"
#include "UI/NotifyingAssign.h"

namespace penwise {

namespace {

// Returns an owning string, so the overload below may pass in a temporary without leaving its
// caller with a view into freed memory.
std::string trimmed(std::string_view text) { return std::string(text::trimWhiteSpace(text)); }
std::string trimmed(const QString& text) { return trimmed(text.toStdString()); }

// Not an exact inverse of recipientOf: custom is remembered as Recipient::work, and work comes
// back as business. A bar left on custom therefore starts on the business template.
DesktopTemplate templateAtStart(Recipient r) {
    switch (r) {
    case Recipient::friend_:
        return DesktopTemplate::friend_;
    case Recipient::client:
        return DesktopTemplate::customer;
    case Recipient::work:
    case Recipient::business:
        return DesktopTemplate::business;
    }
    return DesktopTemplate::customer;
}

}  // namespace

// Each name must stay a string literal: templateName passes data() on without a length and so
// relies on the terminating NUL.
std::string_view rawValue(DesktopTemplate t) {
    switch (t) {
    case DesktopTemplate::friend_:
        return "friend";
    case DesktopTemplate::business:
        return "business";
    case DesktopTemplate::customer:
        return "customer";
    case DesktopTemplate::custom:
        return "custom";
    }
    return "customer";
}

// Searches through rawValue, so the spellings live in one place. A new template must also be added
// to this list, or its name will not be found. The match is exact, and an unknown name gives
// nullopt.
std::optional<DesktopTemplate> desktopTemplateFromRawValue(std::string_view raw) {
    for (auto t :
         {DesktopTemplate::friend_, DesktopTemplate::business, DesktopTemplate::customer, DesktopTemplate::custom})
        if (rawValue(t) == raw) return t;
    return std::nullopt;
}

// The recipient that selectTemplate remembers and makeSnapshot hands to the editor. Customer
// stands for client, and custom stands for work.
Recipient recipientOf(DesktopTemplate t) {
    switch (t) {
    case DesktopTemplate::friend_:
        return Recipient::friend_;
    case DesktopTemplate::business:
        return Recipient::business;
    case DesktopTemplate::customer:
        return Recipient::client;
    case DesktopTemplate::custom:
        return Recipient::work;
    }
    return Recipient::client;
}

// ---------------------------------------------------------------------------------------------
// Construction

QuickBarModel::QuickBarModel(AuthSession& auth, AccountStore& account, quickbar::Dictation& voice,
                             std::shared_ptr<Generating> generator, quickbar::Clipboard& clipboard,
                             AppSettings& settings, const Clock& clock, ContextProfileStore& contextProfiles,
                             Executor& executor, KeyboardLanguage keyboardLanguage, QObject* parent)
    : QObject(parent),
      auth_(auth),
      account_(account),
      voice_(voice),
      generator_(std::move(generator)),
      clipboard_(clipboard),
      settings_(settings),
      clock_(clock),
      editor_(std::make_unique<ContextEditor>(contextProfiles, account, executor)),
      executor_(executor),
      keyboardLanguage_(std::move(keyboardLanguage)) {
    // Texts typed from now on count as this user's. With no account loaded yet the owner stays
    // unknown until handleAccountChange sees one.
    if (account_.me()) textsOwner_ = account_.me()->user.id;
    // A remembered value that cannot be read falls back to client, which templateAtStart turns
    // into the customer template.
    recipient_ = recipientFromRawValue(settings_.lastRecipient()).value_or(Recipient::client);
    template_ = templateAtStart(recipient_);
    // The starting point for handleAuthChange, which acts on the difference between this flag and
    // the current state.
    wasSignedIn_ = auth_.isSignedIn();

    // The views are told at once, but the reaction is posted: it may call voice_.reset(), which
    // should not happen while the dictation is still emitting this signal.
    connect(&voice_, &quickbar::Dictation::phaseChanged, this, [this] {
        emit derivedChanged();
        scheduleVoiceReaction();
    });
    connect(&account_, &AccountStore::meChanged, this, [this] {
        emit derivedChanged();
        scheduleAccountReaction();
    });
    connect(&account_, &AccountStore::configChanged, this, &QuickBarModel::derivedChanged);
    connect(&auth_, &AuthSession::stateChanged, this, [this] {
        emit derivedChanged();
        handleAuthChange();
    });
    // What the editor holds goes into whether a request may be sent and what holds the panel open.
    for (auto changed : {&ContextEditor::selectedProfileIDChanged, &ContextEditor::customInstructionsChanged,
                         &ContextEditor::outputLengthChanged, &ContextEditor::importingDocumentChanged,
                         &ContextEditor::contextStorageBusyChanged, &ContextEditor::choosingDocumentChanged,
                         &ContextEditor::referenceAttachmentsChanged, &ContextEditor::profileListChanged})
        connect(editor_.get(), changed, this, &QuickBarModel::derivedChanged);
    signIn_ = std::make_unique<SignInForm>(auth_, clock_, executor_, this);
    connect(signIn_.get(), &SignInForm::focusRequested, this, &QuickBarModel::bumpFocus);
}

QuickBarModel::~QuickBarModel() { copyWait_.cancel(); }

// Takes the work out of the current call, such as a signal handler, and drops it if the model is
// gone when its turn comes.
void QuickBarModel::later(std::function<void()> fn) { executor_.post(guarded(std::move(fn))); }

std::function<void()> QuickBarModel::guarded(std::function<void()> fn) { return lifetime_.bind(std::move(fn)); }

// Also counts reactions that are posted but not yet run, and retrievals of requests already
// dropped, so the model can be busy while the phase is editing.
bool QuickBarModel::isBusy() const {
    return pendingServiceCalls_ > 0 || phase_ == Phase::generating || !retrievals_.empty() || editor_->isBusy() ||
           auth_.isWorking() || signIn_->isBusy() || account_.isLoading() || accountReactionPending_ ||
           voiceReactionPending_;
}

// ---------------------------------------------------------------------------------------------
// Setters: an equal value stores nothing and emits nothing.

void QuickBarModel::setDraft(const QString& value) {
    assignAndNotify(this, draft_, value, &QuickBarModel::draftChanged, &QuickBarModel::derivedChanged);
}

void QuickBarModel::setManualReplySource(const QString& value) {
    assignAndNotify(this, manualReplySource_, value, &QuickBarModel::manualReplySourceChanged,
                    &QuickBarModel::derivedChanged);
}

void QuickBarModel::setAdvancedExpanded(bool value) {
    assignAndNotify(this, advancedExpanded_, value, &QuickBarModel::advancedExpandedChanged);
}

QString QuickBarModel::templateName() const { return QString::fromUtf8(rawValue(template_).data()); }

void QuickBarModel::setTemplateName(const QString& value) { selectTemplateNamed(value); }

void QuickBarModel::setTemplate(DesktopTemplate value) {
    assignAndNotify(this, template_, value, &QuickBarModel::templateChanged);
}

void QuickBarModel::setMode(Mode kind, std::optional<quickbar::CopiedText> copied) {
    // Keeps the rule that copied_ has a value only in reply mode. The copy takes part in the
    // comparison below, so a second, different copy is announced although the mode stays the same.
    if (kind != Mode::reply) copied.reset();
    if (kind == modeKind_ && copied == copied_) return;
    modeKind_ = kind;
    copied_ = std::move(copied);
    emit modeChanged();
    emit derivedChanged();
}

void QuickBarModel::setPhase(Phase value) {
    assignAndNotify(this, phase_, value, &QuickBarModel::phaseChanged, &QuickBarModel::derivedChanged);
}

void QuickBarModel::setResult(const QString& value) {
    assignAndNotify(this, result_, value, &QuickBarModel::resultChanged);
}

void QuickBarModel::setIssue(std::optional<QuickBarIssue> value) {
    assignAndNotify(this, issue_, std::move(value), &QuickBarModel::issueChanged);
}

void QuickBarModel::setJustCopied(bool value) {
    assignAndNotify(this, justCopied_, value, &QuickBarModel::justCopiedChanged);
}

void QuickBarModel::setRecipient(Recipient value) {
    assignAndNotify(this, recipient_, value, &QuickBarModel::recipientChanged);
}

QString QuickBarModel::recipientName() const { return QString::fromUtf8(rawValue(recipient_).data()); }

void QuickBarModel::setGrowsUpward(bool value) {
    assignAndNotify(this, growsUpward_, value, &QuickBarModel::growsUpwardChanged);
}

void QuickBarModel::bumpFocus() {
    // Wraps at the end of the range; only the change matters.
    focusRequest_ = static_cast<qint64>(static_cast<quint64>(focusRequest_) + 1u);
    emit focusRequestChanged();
}

QVariantMap QuickBarModel::issueInfo() const {
    // Optional details are left out of the map when the error has none, so a view has to test for
    // a key before using it.
    if (!issue_) return {};
    QVariantMap info;
    switch (issue_->kind) {
    case QuickBarIssue::Kind::generation: {
        info["kind"] = "generation";
        // Dereferenced without a check: an issue of this kind must be built with
        // QuickBarIssue::generation, which fills the error in. The voice case relies on
        // QuickBarIssue::voice in the same way.
        const auto& e = *issue_->generationError;
        info["error"] = QString::fromUtf8(GenerationError::caseName(e.kind()));
        if (auto limit = e.limit()) info["limit"] = static_cast<qlonglong>(*limit);
        if (auto resets = e.resetsAt())
            info["resetsAt"] = QDateTime::fromMSecsSinceEpoch(
                std::chrono::duration_cast<std::chrono::milliseconds>(resets->time_since_epoch()).count(), Qt::UTC);
        if (auto wait = e.retryAfter()) info["retryAfter"] = *wait;
        break;
    }
    case QuickBarIssue::Kind::voice:
        info["kind"] = "voice";
        info["error"] = QString::fromUtf8(voiceErrorName(issue_->voiceError->kind));
        if (issue_->voiceError->code) info["code"] = QString::fromStdString(*issue_->voiceError->code);
        break;
    case QuickBarIssue::Kind::nothingHeard:
        info["kind"] = "nothingHeard";
        break;
    case QuickBarIssue::Kind::consentFailed:
        info["kind"] = "consentFailed";
        break;
    }
    return info;
}

// ---------------------------------------------------------------------------------------------
// Derived values

QString QuickBarModel::copiedTextValue() const { return copied_ ? QString::fromStdString(copied_->text) : QString(); }

// The message to answer, by mode: the adopted copy, nothing when composing, or the text typed by
// hand. Lengths, limits and the request itself are all taken from here, so they agree on the text.
QString QuickBarModel::sourceText() const {
    switch (modeKind_) {
    case Mode::reply:
        return copiedTextValue();
    case Mode::compose:
        return {};
    case Mode::manualReply:
        return manualReplySource_;
    }
    return {};
}

// Measured with TextMetrics::serverLength and not QString::size(), because canSubmit compares the
// number with limits from the service's configuration.
int QuickBarModel::sourceLength() const {
    return static_cast<int>(TextMetrics::serverLength(sourceText().toStdString()));
}

int QuickBarModel::draftLength() const { return static_cast<int>(TextMetrics::serverLength(draft_.toStdString())); }

int QuickBarModel::sourceLimit() const { return static_cast<int>(account_.config().maxSourceCharacters); }

int QuickBarModel::instructionLimit() const { return static_cast<int>(account_.config().maxInstructionLength); }

bool QuickBarModel::needsConsent() const { return auth_.isSignedIn() && account_.hasConsent() == false; }

bool QuickBarModel::voiceAvailable() const { return account_.config().voiceTranscription(); }

bool QuickBarModel::desktopContextAvailable() const { return account_.config().desktopContext(); }

bool QuickBarModel::hasAdvancedContext() const { return editor_->hasContext(); }

// The one gate for submit and reply; regenerate and retry do not pass through it, since they send
// a request that was already built.
bool QuickBarModel::canSubmit() const {
    if (!auth_.isSignedIn()) return false;
    if (account_.hasConsent() == false) return false;
    if (phase_ == Phase::generating) return false;
    if (editor_->importingDocument()) return false;
    // Context that cannot be sent blocks the request instead of being dropped silently, and so
    // does context whose storage is still at work.
    if (hasAdvancedContext() && (!desktopContextAvailable() || editor_->contextStorageBusy())) return false;
    if (TextMetrics::serverLength(editor_->customInstructions().toStdString()) > customInstructionsLimit) return false;
    const int draft = draftLength();
    // Composing needs a draft, as there is nothing else to send. In the reply modes the draft is
    // only an extra instruction: a source of length 1 with an empty draft passes, while an empty
    // source does not. Both limits are inclusive.
    if (modeKind_ == Mode::compose) return draft >= 1 && draft <= instructionLimit();
    const int source = sourceLength();
    return source >= 1 && source <= sourceLimit() && draft <= instructionLimit();
}

bool QuickBarModel::holdsPanelOpen() const { return editor_->choosingDocument() || voice_.phase().isBusy(); }

// ---------------------------------------------------------------------------------------------
// Panel life

void QuickBarModel::panelDidOpen(std::optional<quickbar::CopiedText> copied) {
    // Runs before the copy is offered, since reset would throw the new copy away. The comparison
    // is strict: after exactly 600 seconds the texts stay, after 601 they go. A running generation
    // is spared because reset does not cancel it.
    if (lastActivity_ && secondsBetween(*lastActivity_, clock_.now()) > idleResetSeconds && phase_ != Phase::generating)
        reset();

    if (copied) offerCopiedText(std::move(*copied));
    bumpFocus();

    // A failed load is tried again, so that the saved profiles can still be reached.
    editor_->loadIfNeverLoaded();

    // One count covers both refreshes in the chain, so each way through the callbacks must lower
    // it exactly once: here when signed out, otherwise after the account refresh.
    ++pendingServiceCalls_;
    const auto alive = lifetime_.guard();
    account_.refreshConfig(300, [this, alive] {
        // The guard is tested before any member is touched, because the answer may arrive after
        // the model is destroyed. The other service callbacks follow the same order.
        if (!alive.alive()) return;
        if (!auth_.isSignedIn()) {
            --pendingServiceCalls_;
            clearLimitIssueIfCredited();
            return;
        }
        account_.refreshForForeground(0, [this, alive] {
            if (!alive.alive()) return;
            --pendingServiceCalls_;
            clearLimitIssueIfCredited();
        });
    });
}

void QuickBarModel::offerCopiedText(quickbar::CopiedText copied) {
    // A copy is not adopted while a request runs: its reply would land under the new message.
    if (!settings_.offerCopiedText() || phase_ == Phase::generating || (modeKind_ == Mode::reply && copied_ == copied))
        return;
    setMode(Mode::reply, std::move(copied));
    // The reply on display answered the previous message, so it goes when a new one is adopted.
    // The draft stays.
    if (phase_ == Phase::result) {
        setPhase(Phase::editing);
        setResult({});
    }
    setIssue(std::nullopt);
}

void QuickBarModel::panelDidClose() {
    // Starts the idle time that panelDidOpen measures. Finishing a request and copying a result
    // also move it.
    lastActivity_ = clock_.now();
    // Only listening, or waiting for permission to listen, ends with the panel. A transcription
    // under way goes on, and its text still reaches the draft through handleVoicePhase.
    const auto kind = voice_.phase().kind;
    if (kind == quickbar::VoicePhase::Kind::recording || kind == quickbar::VoicePhase::Kind::requestingPermission)
        voice_.cancel();
}

// ---------------------------------------------------------------------------------------------
// Mode and template

void QuickBarModel::selectReplyMode() {
    // Acts only when composing. A bar that already answers a copy or a typed message keeps its
    // source and just gets the focus.
    if (modeKind_ == Mode::compose) setMode(Mode::manualReply, std::nullopt);
    bumpFocus();
}

void QuickBarModel::dismissCopied() {
    // Must come before setMode, which clears copied_.
    if (modeKind_ == Mode::reply && copied_) clipboard_.markHandled(*copied_);
    setMode(Mode::compose, std::nullopt);
    setIssue(std::nullopt);
    bumpFocus();
}

// Unlike reply, this sends nothing. The recipient follows the template and is remembered in the
// settings for the next start.
void QuickBarModel::selectTemplate(DesktopTemplate t) {
    setTemplate(t);
    setRecipient(recipientOf(t));
    settings_.setLastRecipient(std::string(rawValue(recipientOf(t))));
    if (t == DesktopTemplate::custom) setAdvancedExpanded(true);
}

void QuickBarModel::selectTemplateNamed(const QString& raw) {
    if (auto t = desktopTemplateFromRawValue(raw.toStdString())) selectTemplate(*t);
}

// Does not cancel a running request, whose outcome would then land on the emptied bar. Callers
// make sure there is none: panelDidOpen skips the reset while generating, and forgetUserState
// cancels first. Template and recipient are choices rather than texts and stay as they are.
void QuickBarModel::reset() {
    setDraft({});
    setManualReplySource({});
    editor_->dropUnsavedAttachments();
    setResult({});
    setIssue(std::nullopt);
    setPhase(Phase::editing);
    setMode(Mode::compose, std::nullopt);
    lastRequest_.reset();
}

// Removes only the limit issue, and only on evidence: with an unknown balance, or 0 remaining on a
// limited plan, it stays; with 1 remaining, or an unlimited plan, it goes.
void QuickBarModel::clearLimitIssueIfCredited() {
    if (!issue_ || issue_->kind != QuickBarIssue::Kind::generation || !issue_->generationError ||
        issue_->generationError->kind() != GenerationError::Kind::limitReached)
        return;
    const auto balance = account_.balance();
    if (!balance) return;
    if (balance->isUnlimited || balance->remainingTotal > 0) setIssue(std::nullopt);
}

// The request is cancelled before reset, so that no late outcome can fill the bar again.
// textsOwner_ is left to the caller.
void QuickBarModel::forgetUserState() {
    editor_->dismissDocumentPicker();
    cancelGeneration();
    if (voice_.phase().kind != quickbar::VoicePhase::Kind::idle) voice_.cancel();
    reset();
}

// ---------------------------------------------------------------------------------------------
// Generation and copy

void QuickBarModel::submit() {
    if (!canSubmit()) return;
    // Both reply modes go through reply with the recipient already chosen, which checks canSubmit
    // again for itself.
    if (isReplyMode()) {
        reply(recipient_);
        return;
    }
    Request request;
    request.kind = Request::Kind::compose;
    request.instruction = trimmed(draft_);
    request.regenerate = false;
    request.key = makeUuid();
    // Taken now and stored in the request, so a later retry or regenerate sends the same context
    // even if the editor has changed since.
    request.snapshot = makeSnapshot(request.instruction);
    run(std::move(request));
}

void QuickBarModel::reply(Recipient r) {
    // The choice of recipient is shown and remembered even when nothing can be sent; the check
    // comes further down.
    setRecipient(r);
    switch (r) {
    case Recipient::friend_:
        setTemplate(DesktopTemplate::friend_);
        break;
    case Recipient::client:
        setTemplate(DesktopTemplate::customer);
        break;
    case Recipient::business:
        setTemplate(DesktopTemplate::business);
        break;
    case Recipient::work:
        // Business and custom both suit work, so either is kept and a custom choice is not lost by
        // replying. From friend or customer the template moves to business.
        if (template_ != DesktopTemplate::business && template_ != DesktopTemplate::custom)
            setTemplate(DesktopTemplate::business);
        break;
    }
    settings_.setLastRecipient(std::string(rawValue(r)));
    if (modeKind_ == Mode::compose || !canSubmit()) return;

    Request request;
    request.kind = Request::Kind::reply;
    const std::string instruction = trimmed(draft_);
    request.source = sourceText().toStdString();
    request.recipient = r;
    if (!instruction.empty()) request.replyInstruction = instruction;
    // Kept with the request so that finish marks this copy as handled, even if another one is on
    // display by then. A message typed by hand has no copy to mark.
    if (modeKind_ == Mode::reply) request.copied = copied_;
    request.key = makeUuid();
    request.snapshot = makeSnapshot(request.source + " " + instruction);
    run(std::move(request));
}

void QuickBarModel::replyTo(const QString& recipientRaw) {
    if (auto r = recipientFromRawValue(recipientRaw.toStdString())) reply(*r);
}

// The editor gets the template's recipient, not the one passed to reply. Replying to work with the
// business template, for example, selects context for business. When the service has the feature
// switched off, the snapshot carries only the query.
QuickBarModel::ContextSnapshot QuickBarModel::makeSnapshot(std::string query) const {
    if (!desktopContextAvailable()) return ContextSnapshot{{}, std::nullopt, std::move(query)};
    return editor_->snapshot(std::move(query), recipientOf(template_));
}

void QuickBarModel::run(Request request) {
    // Dropping the previous request cancels it before the state changes, so its outcome cannot
    // arrive in the middle of the new one.
    request_.reset();
    // Copied before the request is moved away below; regenerate and retry start from this copy.
    lastRequest_ = request;
    setIssue(std::nullopt);
    setPhase(Phase::generating);
    std::optional<std::string> inputLanguage = keyboardLanguage_ ? keyboardLanguage_() : std::nullopt;
    request_ = std::make_unique<ReplyRequest>(std::move(request), std::move(inputLanguage), generator_, executor_,
                                              retrievals_, [this](GenerationOutcome outcome) {
                                                  // Done with its work; it goes when this ends.
                                                  const auto done = std::move(request_);
                                                  // By now request_ is empty, so finish and fail may
                                                  // change the session or cancel without destroying
                                                  // the object whose callback is running. The local
                                                  // `done` keeps the input valid until finish returns.
                                                  if (outcome)
                                                      finish(done->input(), std::move(*outcome));
                                                  else
                                                      fail(outcome.error());
                                              });
}

void QuickBarModel::finish(const Request& request, GenerationResult r) {
    // The text is set before the phase, so a view reacting to the result phase already finds the
    // new reply.
    setResult(QString::fromStdString(r.text));
    setPhase(Phase::result);
    lastActivity_ = clock_.now();
    if (r.usage) account_.apply(*r.usage);
    // The copy the request answered, which is not necessarily the one on display now.
    if (request.copied) clipboard_.markHandled(*request.copied);
}

void QuickBarModel::fail(GenerationError e) {
    // The session ends (the request and the reply with it) before the issue that tells why is shown.
    if (e.kind() == GenerationError::Kind::signedOut) auth_.sessionEnded();
    // A failed regeneration leaves the earlier reply on display. After a sign-out the result has
    // been cleared with the session, which leads back to editing.
    setPhase(result_.isEmpty() ? Phase::editing : Phase::result);
    setIssue(QuickBarIssue::generation(e));
    const auto alive = lifetime_.guard();
    // Both cases mean that the account held here may be out of date. Fresh data can withdraw the
    // limit issue if there is credit after all, or make needsConsent true.
    switch (e.kind()) {
    case GenerationError::Kind::limitReached:
        ++pendingServiceCalls_;
        account_.refreshMe(0, [this, alive](auto) {
            if (!alive.alive()) return;
            --pendingServiceCalls_;
            clearLimitIssueIfCredited();
        });
        break;
    case GenerationError::Kind::consentRequired:
        ++pendingServiceCalls_;
        account_.refreshMe(0, [this, alive](auto) {
            if (!alive.alive()) return;
            --pendingServiceCalls_;
        });
        break;
    default:
        break;
    }
}

void QuickBarModel::regenerate() {
    if (!lastRequest_ || phase_ == Phase::generating) return;
    Request request = *lastRequest_;
    // A new key makes this a request of its own, whereas retry repeats the stored one with its old
    // key. Only compose requests carry the regenerate flag; a reply differs from its predecessor
    // by the key alone.
    request.key = makeUuid();
    if (request.kind == Request::Kind::compose) request.regenerate = true;
    run(std::move(request));
}

void QuickBarModel::retry() {
    if (!lastRequest_ || phase_ == Phase::generating) return;
    // The argument is passed by value, so run may overwrite lastRequest_ while it works with its
    // own copy.
    run(*lastRequest_);
}

void QuickBarModel::cancelGeneration() {
    // Safe to call with nothing in flight. lastRequest_ stays, so the cancelled request can still
    // be retried.
    request_.reset();
    if (phase_ == Phase::generating) setPhase(result_.isEmpty() ? Phase::editing : Phase::result);
}

void QuickBarModel::escape() {
    // One press ends one thing, in this order: the dictation, then the generation, and only when
    // neither is running the panel itself.
    if (voice_.phase().isBusy()) {
        voice_.cancel();
    } else if (phase_ == Phase::generating) {
        cancelGeneration();
    } else {
        requestClose_();
    }
}

void QuickBarModel::copyResult() {
    // Only a result on display is copied, never one that a running regeneration will replace.
    if (phase_ != Phase::result) return;
    // The copy is trimmed while the text on display stays as it came. A result of white space
    // alone copies nothing and starts no wait.
    const std::string text = trimmed(result_);
    if (text.empty()) return;
    clipboard_.copy(text);
    lastActivity_ = clock_.now();
    // One wait, counted from the copy: a second copy within it starts it again, so the
    // coordinator pastes once.
    copyWait_.cancel();
    copyWait_ = executor_.postAfter(copiedFlagTime, guarded([this] {
                                        // The paste goes first: the label's change waits for
                                        // it, since the panel usually hides.
                                        didCopy_();
                                        setJustCopied(false);
                                    }));
    setJustCopied(true);
}

// ---------------------------------------------------------------------------------------------
// Account, sign-in state and dictation observation

void QuickBarModel::scheduleAccountReaction() {
    // Several changes in a row lead to one reaction, which reads the account as it is when it
    // runs. The flag is cleared before the handler, so a change made during it schedules another.
    if (accountReactionPending_) return;
    accountReactionPending_ = true;
    later([this] {
        accountReactionPending_ = false;
        handleAccountChange();
    });
}

void QuickBarModel::handleAccountChange() {
    std::optional<std::string> user;
    if (account_.me()) user = account_.me()->user.id;
    editor_->followUser(user);
    // The bar's texts belong to one user: they wait through a session that the service ended
    // for that user's next sign-in; another user finds the bar empty.
    if (user) {
        // With owner A, a load for A changes nothing, while a load for B clears the bar before B
        // becomes the owner. With no account loaded the owner is kept, so that A can still be
        // recognised on return.
        if (textsOwner_ && *textsOwner_ != *user) forgetUserState();
        textsOwner_ = user;
    }
    clearLimitIssueIfCredited();
}

void QuickBarModel::handleAuthChange() {
    const bool signedIn = auth_.isSignedIn();
    // Acts on the change and not on the state, so repeated signals while signed out do not end the
    // session twice.
    if (wasSignedIn_ && !signedIn) sessionEnded();
    // Signed in again: the issue that told why the session ended has done its work.
    if (!wasSignedIn_ && signedIn && issue_ && issue_->kind == QuickBarIssue::Kind::generation &&
        issue_->generationError && issue_->generationError->kind() == GenerationError::Kind::signedOut)
        setIssue(std::nullopt);
    wasSignedIn_ = signedIn;
}

void QuickBarModel::sessionEnded() {
    // The request, the dictation and the reply end with the session; the draft, the message to
    // answer and the issue that tells why stay for the same user. Texts whose user is not known
    // are not kept for whoever signs in next. A request cut short says why: its own failure,
    // which would, is dropped with it.
    const bool sending = phase_ == Phase::generating;
    // Whether a request was running is read above, before either branch cancels it and changes the
    // phase.
    if (!textsOwner_) {
        forgetUserState();
    } else {
        editor_->dismissDocumentPicker();  // the editor goes with the session; its picker must not hold the panel
        cancelGeneration();
        if (voice_.phase().kind != quickbar::VoicePhase::Kind::idle) voice_.cancel();
        // Comes after cancelGeneration, which would return to the result phase if an earlier reply
        // were still there.
        setResult({});
        setPhase(Phase::editing);
        // Without this, retry or regenerate could send the old session's request after the next
        // sign-in.
        lastRequest_.reset();
    }
    // Has to come last, because the branch for an unknown owner resets the bar and would clear the
    // issue again.
    if (sending) setIssue(QuickBarIssue::generation(GenerationError::signedOut()));
}

void QuickBarModel::forgetUser() {
    forgetUserState();
    // With no owner, the next account to load is simply taken as the new one.
    textsOwner_.reset();
}

void QuickBarModel::scheduleVoiceReaction() {
    // handlingVoice_ ignores the phase changes that the handler causes itself by resetting the
    // dictation, which would otherwise schedule a further reaction.
    if (handlingVoice_ || voiceReactionPending_) return;
    voiceReactionPending_ = true;
    later([this] {
        voiceReactionPending_ = false;
        handlingVoice_ = true;
        handleVoicePhase();
        handlingVoice_ = false;
    });
}

void QuickBarModel::handleVoicePhase() {
    // A copy, because reset below replaces the phase while its text and error are still needed.
    const auto phase = voice_.phase();
    using Kind = quickbar::VoicePhase::Kind;
    if (phase.kind == Kind::finished) {
        const std::string transcript = trimmed(phase.text);
        voice_.reset();
        if (transcript.empty()) {
            setIssue(QuickBarIssue::nothingHeard());
            return;
        }
        const std::string draft = trimmed(draft_);
        // Dictation adds to the draft and never replaces it: "Hello" and a transcript "see you
        // soon" become "Hello see you soon". Both parts are trimmed first, so exactly one space
        // joins them.
        setDraft(QString::fromStdString(draft.empty() ? transcript : draft + " " + transcript));
        bumpFocus();
    } else if (phase.kind == Kind::failed) {
        const auto error = phase.error.value_or(quickbar::VoiceError{});
        voice_.reset();
        // The service refused for lack of consent, so the account is loaded again to bring
        // needsConsent up to date.
        if (error.kind == quickbar::VoiceError::Kind::server && error.code == APIErrorCode::consentRequired) {
            ++pendingServiceCalls_;
            const auto alive = lifetime_.guard();
            account_.refreshMe(0, [this, alive](auto) {
                if (alive.alive()) --pendingServiceCalls_;
            });
        }
        setIssue(QuickBarIssue::voice(error));
    }
}

// ---------------------------------------------------------------------------------------------
// Dictation and consent

void QuickBarModel::toggleVoice() {
    using Kind = quickbar::VoicePhase::Kind;
    const auto kind = voice_.phase().kind;
    if (kind == Kind::recording) {
        voice_.stop();
        return;
    }
    // Neither state can be toggled: the press is ignored, and only cancelVoice or escape ends
    // them.
    if (kind == Kind::requestingPermission || kind == Kind::transcribing) return;
    if (!auth_.isSignedIn()) return;
    if (account_.hasConsent() == false) return;
    setIssue(std::nullopt);
    // Clears a finished or failed dictation before the new one. The start is posted, so it runs
    // after this call has returned.
    if (kind != Kind::idle) voice_.reset();
    later([this] {
        voice_.start(dictationLanguage(settings_.dictationLanguage()).value_or(DictationLanguage::automatic));
    });
}

void QuickBarModel::cancelVoice() {
    voice_.cancel();
    bumpFocus();
}

void QuickBarModel::clearIssue() { setIssue(std::nullopt); }

void QuickBarModel::acceptConsent() {
    ++pendingServiceCalls_;
    const auto alive = lifetime_.guard();
    account_.acceptConsent([this, alive](std::expected<void, APIError> result) {
        if (!alive.alive()) return;
        --pendingServiceCalls_;
        // The consent issue or any other goes only on success; a failure replaces it with one that
        // says so.
        if (result) {
            setIssue(std::nullopt);
            bumpFocus();
        } else {
            setIssue(QuickBarIssue::consentFailed());
        }
    });
}

void QuickBarModel::openPricing(const Url& pricingURL) {
    // The panel is asked to close first, and the sign-in state is read only when the posted work
    // runs. Signed-in users get a link made for their account, with the plain pricing address as
    // the fallback if none comes.
    requestClose_();
    later([this, pricingURL] {
        if (!auth_.isSignedIn()) {
            openChecked(pricingURL);
            return;
        }
        ++pendingServiceCalls_;
        const auto alive = lifetime_.guard();
        account_.paymentHandoffURL(APIClient::preferredLanguage(), [this, alive, pricingURL](std::optional<Url> link) {
            if (!alive.alive()) return;
            --pendingServiceCalls_;
            openChecked(link.value_or(pricingURL));
        });
    });
}

// Every address handed to the openURL callback passes through here, including links that come from
// the service. One that fails the check is dropped without an issue.
void QuickBarModel::openChecked(const Url& url) {
    if (ExternalLinkOpener::isOpenable(url)) openURL_(url);
}

}  // namespace penwise
