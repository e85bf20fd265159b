// The coordinator's actions that the status menu, the hot key and the settings window call.
#include <variant>

#include "App/AppCoordinator.h"
#include "App/DiagnosticsText.h"
#include "App/ServicePorts.h"
#include "Core/Foundation/Log.h"

namespace penwise {

namespace {

// Built on first use, so no other file's static initialisation has to come first.
const Logger& linkLog() {
    static const Logger log("app");
    return log;
}

KeyCombo comboOf(const StoredShortcut& shortcut) { return KeyCombo{shortcut.keyCode, shortcut.modifiers}; }

}  // namespace

// The session's own e-mail wins. The account record is the fallback when the state is not SignedIn
// or carries no e-mail, and none is returned when neither has one.
std::optional<std::string> AppCoordinator::signedInEmail() const {
    if (const auto* signedIn = std::get_if<AuthSession::SignedIn>(&auth_->state()); signedIn && signedIn->email)
        return signedIn->email;
    if (const auto& me = account_->me(); me && me->user.email) return me->user.email;
    return std::nullopt;
}

void AppCoordinator::showPanel() { showPanelAt(0); }

void AppCoordinator::showPanelAt(std::uint32_t userTime) {
    // A second call while the panel is up leaves the showing number alone, so a late copy still on
    // its way stays valid.
    if (panel().isVisible()) return;
    // A paste still waiting for its window must not type once the user has come back.
    paste_->cancel();
    // Must come before the panel is shown, or the panel itself could be taken for the frontmost
    // application.
    frontmost_->rememberFrontmostApp();
    // Ties the callback below to this showing: if the panel opens as 4, closes and opens again as
    // 5, a callback carrying 4 does nothing.
    const auto showing = ++showings_;
    std::optional<quickbar::CopiedText> copied;
    if (settings_->offerCopiedText())
        copied = offeredCopy(clipboard_->takeFreshCopiedText(600, [this, showing] { offerLateCopy(showing); }));
    model_->panelDidOpen(std::move(copied));
    panel().show(userTime);
}

// Runs when the clipboard text was not ready in showPanelAt. It asks again with itself as the
// callback, so a further late answer goes through the same checks.
void AppCoordinator::offerLateCopy(std::uint64_t showing) {
    // Not in a later showing, nor while the panel is hidden: the next showing asks for itself.
    if (showing != showings_ || !panel().isVisible() || !settings_->offerCopiedText()) return;
    auto copied = offeredCopy(clipboard_->takeFreshCopiedText(600, [this, showing] { offerLateCopy(showing); }));
    if (copied) model_->offerCopiedText(std::move(*copied));
}

void AppCoordinator::applyAppearance() { appearance_.apply(settings_->appearance()); }

void AppCoordinator::applyShortcut(const KeyCombo& combo) { shortcut_->apply(combo); }

void AppCoordinator::changeShortcut(const KeyCombo& combo) { shortcut_->change(combo); }

// Ending a suspension takes the shortcut back only while running_ is set, so the recorder cannot
// bring back a grab outside that time.
void AppCoordinator::setShortcutSuspended(bool suspended) {
    if (suspended)
        shortcut_->suspend();
    else if (running_)
        shortcut_->resume();
}

void AppCoordinator::signOut() {
    // The user's own sign-out takes everything of theirs off the bar at once.
    model_->forgetUser();
    auth_->signOut();
}

// The handoff link arrives later through a callback that uses this object, hence the binding to
// lifetime_. No link, or one that is not allowed, ends at the plain payment page.
void AppCoordinator::openPayment() {
    if (!auth_->isSignedIn()) {
        openWebsite("payment");
        return;
    }
    account_->paymentHandoffURL(dependencies_.interfaceLanguage(), lifetime_.bind([this](std::optional<Url> link) {
        if (link && links().allows(*link))
            dependencies_.linkOpener->open(*link);
        else
            openWebsite("payment");
    }));
}

void AppCoordinator::openAccountDeletion() {
    const auto& legal = account_->config().legal;
    if (legal && links().allows(legal->accountDeletionURL)) {
        dependencies_.linkOpener->open(*legal->accountDeletionURL);
        return;
    }
    openWebsite("account/delete");
}

// The website and external addresses pass through this check. Payment and account deletion test
// their links themselves, because they have a page to fall back to where this only logs and
// returns.
void AppCoordinator::openLink(const Url& url) {
    if (!links().allows(url)) {
        linkLog().notice("refused to open a link that is neither https nor the service's own");
        return;
    }
    dependencies_.linkOpener->open(url);
}

void AppCoordinator::openWebsite(std::string_view page) {
    if (auto url = configuration_.websiteURL(page)) openLink(*url);
}

// The fully encoded form keeps escapes such as %20 for a space, so the parser gets no raw spaces.
void AppCoordinator::openExternalUrl(const QUrl& url) {
    if (auto parsed = Url::parse(url.toString(QUrl::FullyEncoded).toStdString()))
        openLink(*parsed);
    else
        linkLog().notice("refused to open an address that does not parse");
}

std::string AppCoordinator::diagnosticsText() const {
    // Qualified because the plain name would find this member function instead of the free one.
    return penwise::diagnosticsText(DiagnosticsFacts{
        .appVersion = configuration_.appVersion,
        .build = configuration_.build,
        .operatingSystem = dependencies_.operatingSystem,
        .osVersion = configuration_.osVersion,
        .hardwareModel = dependencies_.hardwareModel ? dependencies_.hardwareModel() : std::string(),
        .server = configuration_.backendBaseURL,
        .signedIn = auth_->isSignedIn(),
        .consent = account_->hasConsent(),
        .voice = account_->config().voiceTranscription(),
        .shortcut = comboOf(settings_->shortcut()).displayString(),
        .lastProblem = model_->issue(),
    });
}

void AppCoordinator::copyDiagnostics() { clipboard_->copy(diagnosticsText()); }

}  // namespace penwise
