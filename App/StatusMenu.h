#pragma once

#include <QMetaObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Core/Account/AccountStore.h"
#include "Core/Account/AuthSession.h"
#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"
#include "System/HotKeyCenter.h"
#include "UI/Shared/AppSettings.h"
#include "UI/StatusItemController.h"

namespace penwise {

// The tray icon and its menu: what the menu shows each time it opens (the shortcut, the account
// and its balance, whether dictation is offered), a refresh of a signed-in account on the side,
// and the balance line kept up to date while the application runs. Main thread only.
class StatusMenu {
public:
    struct Sources {
        AuthSession& auth;
        AccountStore& account;
        AppSettings& settings;
        HotKeyCenter& hotKeys;
        Executor& executor;
        std::function<std::optional<std::string>()> signedInEmail;
        // True while the application runs; the first change of the account after it ends the
        // balance line's observation.
        std::function<bool()> running;
        // Called before each snapshot: brings the sign-in state up to date (the stored session is
        // read after the icon shows).
        std::function<void()> prepare;
    };

    StatusMenu(Sources sources, StatusItemController::Actions actions);
    StatusMenu(const StatusMenu&) = delete;
    StatusMenu& operator=(const StatusMenu&) = delete;

    StatusItemController& item() { return *item_; }

    // What the menu shows now. A signed-in account is refreshed after, when older than 10 s; the
    // newer balance reaches the open menu through the balance line.
    StatusItemController::Snapshot snapshot();

private:
    void observeBalance();

    Sources sources_;
    std::unique_ptr<StatusItemController> item_;
    QMetaObject::Connection balanceObservation_;  // made with the item as its context
    Lifetime lifetime_;                           // silences refreshes and balance changes queued before it went
};

}  // namespace penwise
