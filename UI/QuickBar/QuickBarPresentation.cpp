/*
 * Forwards the changes of six sources to the views in groups and computes each property's value at
 * the moment it is read. The constructor wires the relays once; from then on a source's signal
 * raises one or more notify signals, and the getters behind them read the sources afresh, since no
 * result is cached. The getters for the issue card and its button handler share one helper, so the
 * text shown and the action taken follow the same rule. A getter that starts reading another
 * source therefore also needs a relay from that source, or its bindings go stale.
 */
#include "UI/QuickBar/QuickBarPresentation.h"

#include <algorithm>

#include "Core/Generation/TextMetrics.h"
#include "Core/Platform/ExternalLink.h"
#include "UI/QuickBar/QuickBarTexts.h"
#include "UI/Shared/BalanceCaption.h"

namespace penwise {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// An empty string stands for no link. The dereference relies on allows() having refused a missing
// URL.
QString linkIfAllowed(const LinkRule& links, const std::optional<Url>& url) {
    if (!links.allows(url)) return {};
    return text(url->text());
}

}  // namespace

// The sources are kept as references, so they have to outlive this object; only the pricing URL
// and the link rule are owned here.
QuickBarPresentation::QuickBarPresentation(Parts parts, QObject* parent)
    : QObject(parent),
      model_(parts.model),
      auth_(parts.auth),
      account_(parts.account),
      voice_(parts.voice),
      profiles_(parts.profiles),
      pricingURL_(std::move(parts.pricingURL)),
      links_(std::move(parts.links)) {
    using P = QuickBarPresentation;
    using Targets = std::initializer_list<void (P::*)()>;
    // Connects one source signal directly to several signals of this object, with no slot in
    // between. With `this` as the receiver, Qt drops the connections when either side is
    // destroyed.
    const auto relay = [this](const auto* sender, auto signal, Targets targets) {
        for (auto target : targets) connect(sender, signal, this, target);
    };
    // The model's own fields.
    relay(&model_, &QuickBarModel::phaseChanged, {&P::phaseChanged, &P::cardsChanged});
    // The draft counter exists in compose mode only, so a change of mode can show or hide it
    // without a keystroke.
    relay(&model_, &QuickBarModel::modeChanged, {&P::modeChanged, &P::draftCounterChanged});
    relay(&model_, &QuickBarModel::issueChanged, {&P::cardsChanged});
    relay(&model_, &QuickBarModel::draftChanged, {&P::draftCounterChanged});
    // The context editor's.
    const ContextEditor* editor = &model_.editor();
    relay(editor, &ContextEditor::customInstructionsChanged, {&P::instructionsCountChanged});
    relay(editor, &ContextEditor::editingProfileChanged, {&P::editingChanged});
    relay(editor, &ContextEditor::selectedProfileIDChanged, {&P::selectionChanged, &P::attachmentsChanged});
    relay(editor, &ContextEditor::referenceAttachmentsChanged, {&P::attachmentsChanged});
    // The import flag matters to canAttach, which is announced together with the attachment list.
    relay(editor, &ContextEditor::importingDocumentChanged, {&P::attachmentsChanged});
    // The busy flag is read by both canSaveProfile and canAttach, hence the two groups.
    relay(editor, &ContextEditor::contextStorageBusyChanged, {&P::editingChanged, &P::attachmentsChanged});
    // The sign-in session.
    relay(&auth_, &AuthSession::stateChanged, {&P::signInChanged, &P::cardsChanged});
    // The account and the service's configuration.
    relay(&account_, &AccountStore::meChanged, {&P::cardsChanged});
    // The configuration feeds the links and the consent text on the cards; the counter is re-read
    // too because its threshold follows the model's instruction limit.
    relay(&account_, &AccountStore::configChanged, {&P::cardsChanged, &P::draftCounterChanged});
    relay(&account_, &AccountStore::isConsentSavingChanged, {&P::cardsChanged});
    // Dictation: the meter changes many times a second and touches only the recording row.
    relay(&voice_, &quickbar::Dictation::phaseChanged, {&P::voicePhaseChanged, &P::meterChanged});
    relay(&voice_, &quickbar::Dictation::meterChanged, {&P::meterChanged});
    // The saved profiles.
    relay(&profiles_, &ContextProfileStore::profilesChanged,
          {&P::profilesChanged, &P::selectionChanged, &P::attachmentsChanged});
}

QString QuickBarPresentation::phase() const {
    switch (model_.phase()) {
    case QuickBarModel::Phase::editing:
        return QStringLiteral("editing");
    case QuickBarModel::Phase::generating:
        return QStringLiteral("generating");
    case QuickBarModel::Phase::result:
        return QStringLiteral("result");
    }
    // Reached only by a value outside the enumerators above. Leaving out a default case lets the
    // compiler warn when a phase is added without a string.
    return {};
}

QString QuickBarPresentation::mode() const {
    switch (model_.modeKind()) {
    case QuickBarModel::Mode::reply:
        return QStringLiteral("reply");
    case QuickBarModel::Mode::compose:
        return QStringLiteral("compose");
    case QuickBarModel::Mode::manualReply:
        return QStringLiteral("manualReply");
    }
    return {};
}

// Depends on the session as well as the phase, which is why both of their signals raise
// cardsChanged.
bool QuickBarPresentation::resultShown() const {
    // Only for the user who asked: after a sign-out no reply stays on screen.
    return auth_.isSignedIn() && model_.phase() == QuickBarModel::Phase::result;
}

namespace {
// The support button is offered only for an address that would open.
std::optional<Url> supportLink(const AccountStore& account, const LinkRule& links) {
    const auto& legal = account.config().legal;
    if (!legal || !links.allows(legal->supportURL)) return std::nullopt;
    return legal->supportURL;
}

// Without an issue the result is a default-constructed presentation. Support availability goes in
// as a flag, so that the support action is chosen only while a link can be opened.
quickbar::IssuePresentation present(const QuickBarModel& model, const AccountStore& account, const LinkRule& links) {
    if (!model.issue()) return {};
    return quickbar::presentIssue(*model.issue(), account.balance(), supportLink(account, links).has_value());
}
}  // namespace

QString QuickBarPresentation::issueSymbol() const { return present(model_, account_, links_).symbol; }
bool QuickBarPresentation::issueAccent() const { return present(model_, account_, links_).accent; }
QString QuickBarPresentation::issueMessage() const { return present(model_, account_, links_).message; }
QString QuickBarPresentation::issueActionTitle() const { return present(model_, account_, links_).actionTitle; }
bool QuickBarPresentation::issueActionProminent() const { return present(model_, account_, links_).prominent; }

void QuickBarPresentation::performIssueAction() {
    if (!model_.issue()) return;
    // The action is worked out again at the press, from the current balance and configuration, not
    // remembered from when the card was drawn.
    switch (present(model_, account_, links_).action) {
    case quickbar::IssueAction::ok:
        // Only this branch clears the issue here; the others hand over to the model.
        model_.clearIssue();
        break;
    case quickbar::IssueAction::retry:
        model_.retry();
        break;
    case quickbar::IssueAction::support:
        if (auto link = supportLink(account_, links_)) model_.openLink(*link);
        break;
    case quickbar::IssueAction::plans:
        model_.openPricing(pricingURL_);
        break;
    }
}

// The qualification is needed: inside the class the unqualified name finds this member, which
// takes no argument.
QString QuickBarPresentation::balanceCaption() const { return quickbar::balanceCaption(account_.balance()); }

QString QuickBarPresentation::consentBody() const {
    const auto& legal = account_.config().legal;
    // A configuration without a legal section still gives a complete sentence, with the literal
    // name filled in.
    return qtTrId("consent.body").arg(legal ? text(legal->aiProvider) : QStringLiteral("OpenAI"));
}

QString QuickBarPresentation::privacyURL() const {
    const auto& legal = account_.config().legal;
    // The views get an empty string both when the legal section is absent and when the link is
    // refused.
    return legal ? linkIfAllowed(links_, legal->privacyURL) : QString();
}

QString QuickBarPresentation::termsURL() const {
    const auto& legal = account_.config().legal;
    return legal ? linkIfAllowed(links_, legal->termsURL) : QString();
}

QString QuickBarPresentation::consentError() const {
    // A failed acceptance is told on the consent card, which hides the bar's issue.
    if (model_.issue() && model_.issue()->kind == QuickBarIssue::Kind::consentFailed) return qtTrId("issue.server");
    return {};
}

QString QuickBarPresentation::voicePhase() const { return QString::fromUtf8(voicePhaseName(voice_.phase().kind)); }

QVariantList QuickBarPresentation::levels() const {
    QVariantList out;
    // Levels outside 0 to 1 are pinned to the nearer end, so 1.2 is drawn as 1.
    for (const float level : voice_.levels()) out.append(static_cast<double>(std::clamp(level, 0.0F, 1.0F)));
    return out;
}

QString QuickBarPresentation::clockText() const {
    // With 7.9 seconds recorded and a maximum of 40 this reads "0:07 / 0:40".
    return quickbar::formatClock(voice_.elapsed()) + QStringLiteral(" / ") +
           quickbar::formatClock(voice_.maxDuration());
}

QString QuickBarPresentation::copiedPreview() const {
    // Outside reply mode an empty text is passed, which comes back as the bare quotation marks,
    // not as an empty string.
    return quickbar::copiedPreview(model_.modeKind() == QuickBarModel::Mode::reply ? model_.copiedTextValue()
                                                                                   : QString());
}

bool QuickBarPresentation::draftCounterShown() const {
    if (model_.modeKind() != QuickBarModel::Mode::compose) return false;
    // Three quarters of the limit, multiplied before dividing to keep the remainder: a limit of 10
    // gives 30 / 4 = 7, so the counter appears at 8 characters. Widening first keeps the product
    // from overflowing.
    const std::int64_t threshold = 3 * static_cast<std::int64_t>(model_.instructionLimit()) / 4;
    return model_.draftLength() > threshold;
}

int QuickBarPresentation::instructionsCount() const {
    // Counted as the send check counts, so that the counter and the send button agree.
    return static_cast<int>(TextMetrics::serverLength(model_.editor().customInstructions().toStdString()));
}

// The list is the editor's, while the signal that refreshes it comes from the profile store.
QVariantList QuickBarPresentation::profiles() const { return model_.editor().profileList(); }

QVariantMap QuickBarPresentation::editing() const {
    const ContextEditor& editor = model_.editor();
    QVariantMap out;
    if (!editor.editingProfile()) return out;
    // Each name is both the key the views read and the field asked of the editor, so a new profile
    // field reaches the form only once it is listed here.
    for (const char* name : {"name", "personName", "company", "occupation", "role", "industry", "description",
                             "communicationStyle", "products", "services", "policies", "instructions"})
        out.insert(QString::fromLatin1(name), editor.editingField(QString::fromLatin1(name)));
    return out;
}

bool QuickBarPresentation::canSaveProfile() const {
    const ContextEditor& editor = model_.editor();
    if (!editor.editingProfile() || editor.contextStorageBusy()) return false;
    // A name made only of white space counts as missing. The check above has already made sure
    // that there is a profile to read.
    return !TextMetrics::trimWhiteSpaceAndNewlines(editor.editingProfile()->name).empty();
}

QVariantList QuickBarPresentation::attachments() const { return model_.editor().attachmentList(); }

bool QuickBarPresentation::canAttach() const {
    const ContextEditor& editor = model_.editor();
    // The bound is inclusive: the constant is the highest count at which another import may still
    // begin.
    return !editor.importingDocument() && !editor.contextStorageBusy() &&
           editor.attachmentCount() <= ContextEditor::attachmentsBeforeImport;
}

// With no profile being edited, editing() returns an empty map and canSaveProfile() is false.
void QuickBarPresentation::cancelProfileEdit() { model_.editor().setEditingProfile(std::nullopt); }

void QuickBarPresentation::newProfile() {
    // The selection changes first, which closes any open form; then a blank form opens.
    model_.editor().setSelectedProfileID(std::nullopt);
    // In the opposite order the change of selection would close the form just opened.
    model_.editor().beginProfileEdit();
}

}  // namespace penwise
