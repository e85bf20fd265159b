/*
 * Turns the host's services into the values the settings panes show and turns the panes' controls
 * into host calls. Nearly every getter reads the host afresh; only the login item is cached.
 * Changes in the session, the account record, the configuration and the shortcut note are passed
 * on as this object's own signals, which make bound properties read again. When the account or
 * about pane appears it starts a refresh holding a stop token, and leaving that pane or destroying
 * the object requests a stop.
 */
#include "UI/Settings/SettingsPresentation.h"

#include "Core/Platform/ExternalLink.h"
#include "UI/Settings/SettingsHost.h"
#include "UI/Shared/BalanceCaption.h"

namespace penwise {

namespace {

const QString emDash = QStringLiteral("\u2014");

// A legal address is offered only when the host will open it.
QString allowedLink(const SettingsHost& host, const std::optional<Url>& url) {
    // The address is dereferenced only after the rule has accepted it, so the rule must refuse an
    // absent one.
    if (!LinkRule(host.configuration().backendBaseURL).allows(url)) return {};
    return QString::fromStdString(url->text());
}

}  // namespace

// Reads the login item once, so the first binding shows the desktop's state and not the member's
// initial value. Session and account record both lead to `accountChanged`, because the account
// rows draw on both.
SettingsPresentation::SettingsPresentation(SettingsHost& host, QObject* parent) : QObject(parent), host_(host) {
    readLoginItem();
    connect(&host_, &SettingsHost::shortcutNoteChanged, this, &SettingsPresentation::shortcutNoteChanged);
    connect(&host_.auth(), &AuthSession::stateChanged, this, &SettingsPresentation::accountChanged);
    connect(&host_.account(), &AccountStore::meChanged, this, &SettingsPresentation::accountChanged);
    connect(&host_.account(), &AccountStore::configChanged, this, &SettingsPresentation::linksChanged);
}

// Destroying a stop source does not request a stop, so refreshes still running must be told
// explicitly.
SettingsPresentation::~SettingsPresentation() {
    if (accountRefresh_) accountRefresh_->request_stop();
    if (configRefresh_) configRefresh_->request_stop();
}

QString SettingsPresentation::shortcutNote() const { return host_.shortcutNote().value_or(QString()); }

bool SettingsPresentation::signedIn() const { return host_.auth().isSignedIn(); }

// An empty address counts as none, so the row shows the dash and not a blank.
QString SettingsPresentation::email() const {
    const auto email = host_.signedInEmail();
    return email && !email->empty() ? QString::fromStdString(*email) : emDash;
}

bool SettingsPresentation::hasBalance() const { return host_.account().balance().has_value(); }

QString SettingsPresentation::planName() const {
    const auto balance = host_.account().balance();
    // An account without a subscription has no plan name.
    if (!balance || balance->planName.empty()) return emDash;
    return QString::fromStdString(balance->planName);
}

QString SettingsPresentation::balanceCaption() const { return quickbar::balanceCaption(host_.account().balance()); }

QString SettingsPresentation::versionText() const {
    const auto& configuration = host_.configuration();
    return qtTrId("settings.about.version")
        .arg(QString::fromStdString(configuration.appVersion), QString::fromStdString(configuration.build));
}

// Empty until a configuration with legal links is held; `linksChanged` makes the panes ask again.
// The final return serves a value outside the enumeration.
QString SettingsPresentation::legalLink(LegalLink link) const {
    const auto& legal = host_.account().config().legal;
    if (!legal) return {};
    switch (link) {
    case LegalLink::privacy:
        return allowedLink(host_, legal->privacyURL);
    case LegalLink::terms:
        return allowedLink(host_, legal->termsURL);
    case LegalLink::support:
        return allowedLink(host_, legal->supportURL);
    }
    return {};
}

QString SettingsPresentation::privacyURL() const { return legalLink(LegalLink::privacy); }
QString SettingsPresentation::termsURL() const { return legalLink(LegalLink::terms); }
QString SettingsPresentation::supportURL() const { return legalLink(LegalLink::support); }

void SettingsPresentation::paneAppeared(Pane pane) {
    switch (pane) {
    case Pane::general:
        readLoginItem();
        break;
    case Pane::voice:
        break;
    case Pane::account:
        // The earlier refresh is stopped before its source is dropped, since nobody could stop it
        // afterwards. This happens ahead of the sign-in check, so a signed-out user is left with
        // no source at all.
        if (accountRefresh_) accountRefresh_->request_stop();
        accountRefresh_.reset();
        if (!host_.auth().isSignedIn()) break;
        accountRefresh_.emplace();
        host_.account().refreshForForeground(10, {}, accountRefresh_->get_token());
        break;
    case Pane::about:
        // The configuration is refreshed whether or not the user is signed in.
        if (configRefresh_) configRefresh_->request_stop();
        configRefresh_.emplace();
        host_.account().refreshConfig(300, {}, configRefresh_->get_token());
        break;
    }
}

// Each pane stops only its own refresh. The test for a held source makes a second call, or one
// after a signed-out appearance, do nothing.
void SettingsPresentation::paneDisappeared(Pane pane) {
    if (pane == Pane::account && accountRefresh_) {
        accountRefresh_->request_stop();
        accountRefresh_.reset();
    }
    if (pane == Pane::about && configRefresh_) {
        configRefresh_->request_stop();
        configRefresh_.reset();
    }
}

// The switch shows this cached state, so a change made elsewhere on the desktop appears only at
// the next read: when General appears or the switch is used.
void SettingsPresentation::readLoginItem() {
    const auto state = LoginItem::state();
    if (state == loginItem_) return;
    loginItem_ = state;
    emit loginItemChanged();
}

void SettingsPresentation::setLoginItem(bool on) {
    // A failure is logged by the login item; the switch shows what the desktop holds afterwards.
    (void)LoginItem::setEnabled(on);
    readLoginItem();
    // The switch moved itself; tell it again even when the state stayed.
    emit loginItemChanged();
}

void SettingsPresentation::setPasteAfterCopy(bool on) {
    // The preference is stored before permission is requested, and nothing here takes it back if
    // permission is not granted. Turning it off never asks.
    host_.settings().setPasteAfterCopy(on);
    if (on && host_.paste().availability() == PasteService::Availability::needsPermission)
        host_.paste().requestPermission();
}

void SettingsPresentation::chooseAppearance(const QString& appearance) {
    auto& settings = host_.settings();
    const auto chosen = appearanceFromRawValue(appearance.toStdString());
    // An unknown name, or the appearance already in force, ends here without writing the file or
    // restyling the windows.
    if (!chosen || *chosen == settings.appearance()) return;
    // Stored first, because the host applies the preference it finds in the settings.
    settings.setAppearance(*chosen);
    host_.applyAppearance();
}

void SettingsPresentation::changeShortcut(uint keyCode, uint modifiers) {
    host_.changeShortcut(KeyCombo{keyCode, modifiers});
}

void SettingsPresentation::setShortcutSuspended(bool suspended) { host_.setShortcutSuspended(suspended); }

void SettingsPresentation::refreshAccount() {
    // No stop token is handed over, so leaving the pane does not stop a refresh started here.
    if (host_.auth().isSignedIn()) host_.account().refreshForForeground(0);
}

void SettingsPresentation::openPlans() { host_.openPayment(); }
void SettingsPresentation::signOut() { host_.signOut(); }
void SettingsPresentation::deleteAccount() { host_.openAccountDeletion(); }
void SettingsPresentation::signIn() { host_.showPanel(); }

void SettingsPresentation::openLegalLink(int which) {
    const auto& legal = host_.account().config().legal;
    // The number comes from QML, so its range is checked before the cast: 0 to 2 pass, 3 is
    // ignored. The upper bound names the last enumerator and must move if one is added after it.
    if (!legal || which < 0 || which > static_cast<int>(LegalLink::support)) return;
    const auto link = static_cast<LegalLink>(which);
    const std::optional<Url>& url = link == LegalLink::privacy ? legal->privacyURL
                                    : link == LegalLink::terms ? legal->termsURL
                                                               : legal->supportURL;
    // The same rule that hides a link in the pane blocks it here, which also guarantees that there
    // is an address to dereference.
    if (allowedLink(host_, url).isEmpty()) return;
    host_.openLink(*url);
}

void SettingsPresentation::copyDiagnostics() { host_.copyDiagnostics(); }

}  // namespace penwise
