#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Core/Account/AccountBalance.h"

class QMenu;
class QSystemTrayIcon;

namespace penwise {

// The application's permanent presence: the tray icon with its menu. The menu is built anew each
// time it opens, from a snapshot of the current state; its items call back through `Actions`.
// A left click opens the same menu as a right click.
class StatusItemController : public QObject {
    Q_OBJECT

public:
    struct Snapshot {
        QString shortcut;  // the global shortcut's display string; empty while none is registered
        std::optional<QString> email;
        bool signedIn = false;
        std::optional<BalanceSummary> balance;
        bool voiceAvailable = false;
    };

    struct Actions {
        std::function<void()> open;
        std::function<void()> dictate;
        std::function<void()> signIn;
        std::function<void()> plans;
        std::function<void()> settings;
        std::function<void()> checkForUpdates;
        std::function<void()> quit;
    };

    StatusItemController(std::function<Snapshot()> snapshot, Actions actions);
    ~StatusItemController() override;

    QSystemTrayIcon& item() { return *item_; }
    QMenu& menu() { return *menu_; }
    // The balance line of the menu last built; null when that menu has none.
    QAction* balanceItem() const { return balanceItem_; }

    // Builds the menu from a fresh snapshot; runs each time the menu is about to open.
    void rebuildMenu();
    // Retitles the balance line of the menu last built, or hides it when there is no balance.
    void refreshBalance(const std::optional<BalanceSummary>& balance);

    static QString balanceText(const BalanceSummary& balance);

private:
    QAction* addItem(const QString& title, const std::function<void()> Actions::*action);

    std::function<Snapshot()> snapshot_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> item_;
    QPointer<QAction> balanceItem_;
};

}  // namespace penwise
