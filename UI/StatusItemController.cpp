/*
 * Keeps a tray icon with a menu that is thrown away and refilled from a fresh snapshot whenever it
 * is about to show, so its items need no updating while it is closed. The balance line is the
 * exception: refreshBalance edits it in place through the pointer left by the last rebuild. Clicks
 * run the callbacks held in actions_.
 */
#include "UI/StatusItemController.h"

#include <limits>

#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include "UI/StatusIcon.h"

namespace penwise {

namespace {

// Texts from data (an e-mail, a plan's name) must not turn a character into a mnemonic.
QString plain(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

}  // namespace

StatusItemController::StatusItemController(std::function<Snapshot()> snapshot, Actions actions)
    : snapshot_(std::move(snapshot)),
      actions_(std::move(actions)),
      menu_(std::make_unique<QMenu>()),
      item_(std::make_unique<QSystemTrayIcon>()) {
    item_->setIcon(statusIcon());
    item_->setToolTip(QStringLiteral("Pen Wise"));
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusItemController::rebuildMenu);
    item_->setContextMenu(menu_.get());
    // Linux tray hosts send a left click as activation: it opens the same menu.
    connect(item_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A click while the menu is open is ignored; otherwise popup() emits aboutToShow, so this
        // path rebuilds the menu too.
        if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible()) menu_->popup(QCursor::pos());
    });
    item_->show();
}

StatusItemController::~StatusItemController() {
    item_->hide();
    // The icon does not own the menu, so the link is cut before the members are destroyed.
    item_->setContextMenu(nullptr);
}

QAction* StatusItemController::addItem(const QString& title, const std::function<void()> Actions::*action) {
    QAction* item = menu_->addAction(title);
    connect(item, &QAction::triggered, this, [this, action] {
        // The member pointer is resolved at the click, and an empty function makes the item do
        // nothing.
        if (const auto& call = actions_.*action) call();
    });
    return item;
}

void StatusItemController::rebuildMenu() {
    // Without a snapshot function the menu is the signed-out one, with no shortcut.
    const Snapshot s = snapshot_ ? snapshot_() : Snapshot{};
    menu_->clear();
    // Stays null unless a signed-in snapshot carries a balance; refreshBalance then returns at
    // once and cannot add the line itself.
    balanceItem_ = nullptr;

    // The shortcut shows only while one is registered.
    QString openTitle = qtTrId("menu.open");
    if (!s.shortcut.isEmpty()) openTitle += QStringLiteral("    ") + plain(s.shortcut);
    QAction* open = addItem(openTitle, &Actions::open);
    open->setToolTip(s.shortcut);
    open->setObjectName(QStringLiteral("menu.open"));

    if (s.signedIn && s.voiceAvailable)
        addItem(qtTrId("menu.dictate"), &Actions::dictate)->setObjectName("menu.dictate");
    menu_->addSeparator();

    if (s.signedIn) {
        QAction* account = menu_->addAction(s.email ? plain(*s.email) : qtTrId("menu.account"));
        account->setEnabled(false);
        account->setObjectName(QStringLiteral("menu.account"));
        if (s.balance) {
            balanceItem_ = menu_->addAction(plain(balanceText(*s.balance)));
            balanceItem_->setEnabled(false);
            balanceItem_->setObjectName(QStringLiteral("menu.balance"));
        }
    } else {
        addItem(qtTrId("menu.sign_in"), &Actions::signIn)->setObjectName(QStringLiteral("menu.sign_in"));
    }

    addItem(qtTrId("menu.plans"), &Actions::plans)->setObjectName(QStringLiteral("menu.plans"));
    menu_->addSeparator();
    QAction* settings = addItem(qtTrId("menu.settings"), &Actions::settings);
    settings->setObjectName(QStringLiteral("menu.settings"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    addItem(qtTrId("menu.updates"), &Actions::checkForUpdates)->setObjectName(QStringLiteral("menu.updates"));
    menu_->addSeparator();
    QAction* quit = addItem(qtTrId("menu.quit"), &Actions::quit);
    quit->setObjectName(QStringLiteral("menu.quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void StatusItemController::refreshBalance(const std::optional<BalanceSummary>& balance) {
    if (!balanceItem_) return;
    // Hidden rather than removed, so that a later call with a balance can show the same line
    // again.
    balanceItem_->setVisible(balance.has_value());
    if (balance) balanceItem_->setText(plain(balanceText(*balance)));
}

// Ampersands stay single here; both menu uses pass the result through plain().
QString StatusItemController::balanceText(const BalanceSummary& balance) {
    QString text;
    if (!balance.planName.empty()) text = QString::fromStdString(balance.planName) + QStringLiteral(" · ");
    if (balance.isUnlimited) return text + qtTrId("menu.balance.unlimited");
    // qtTrId counts in int; a larger allowance is shown as it is.
    const auto remaining = balance.remainingTotal;
    // Clamped rather than merely cast: 3000000000 becomes 2147483647, where a bare cast would give
    // a negative count.
    const int n = remaining > std::numeric_limits<int>::max()   ? std::numeric_limits<int>::max()
                  : remaining < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min()
                                                                : static_cast<int>(remaining);
    QString counted = qtTrId("menu.balance.remaining %lld", n);
    // Puts the true number back: the digits 2147483647 become 3000000000, while the wording stays
    // the one chosen for the clamped n.
    if (n != remaining) counted.replace(QString::number(n), QString::number(remaining));
    return text + counted;
}

}  // namespace penwise
