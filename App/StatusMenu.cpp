#include "App/StatusMenu.h"

namespace penwise {

StatusMenu::StatusMenu(Sources sources, StatusItemController::Actions actions) : sources_(std::move(sources)) {
    item_ = std::make_unique<StatusItemController>([this] { return snapshot(); }, std::move(actions));
    observeBalance();
}

StatusItemController::Snapshot StatusMenu::snapshot() {
    auto& s = sources_;
    if (s.prepare) s.prepare();
    if (s.auth.isSignedIn()) {
        s.executor.post(lifetime_.bind([&s] {
            if (s.auth.isSignedIn()) s.account.refreshForForeground(10);
        }));
    }
    StatusItemController::Snapshot snapshot;
    // The shortcut is shown only while one is registered.
    if (s.hotKeys.registered())
        snapshot.shortcut = QString::fromStdString(
            KeyCombo{s.settings.shortcut().keyCode, s.settings.shortcut().modifiers}.displayString());
    if (auto email = s.signedInEmail()) snapshot.email = QString::fromStdString(*email);
    snapshot.signedIn = s.auth.isSignedIn();
    snapshot.balance = s.account.balance();
    snapshot.voiceAvailable = s.account.config().voiceTranscription();
    return snapshot;
}

// Every change of the account record reaches the open menu's balance line while running; the
// first change after the application stopped ends the observation.
void StatusMenu::observeBalance() {
    balanceObservation_ = QObject::connect(&sources_.account, &AccountStore::meChanged, item_.get(), [this] {
        sources_.executor.post(lifetime_.bind([this] {
            if (!sources_.running()) {
                QObject::disconnect(balanceObservation_);
                balanceObservation_ = {};
                return;
            }
            item_->refreshBalance(sources_.account.balance());
        }));
    });
}

}  // namespace penwise
