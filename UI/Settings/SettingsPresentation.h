#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <stop_token>

#include "System/LoginItem.h"

namespace penwise {

class SettingsHost;

// What the settings panes show beyond the preferences they bind directly, and what their
// controls do: the account's rows, the legal links, the login item, the shortcut note, and the
// actions that go through the host. It also runs the refresh each pane starts when it appears
// and stops it when the pane disappears. Main thread only.
class SettingsPresentation final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window builds its presentation.")
    // General
    Q_PROPERTY(QString shortcutNote READ shortcutNote NOTIFY shortcutNoteChanged)
    Q_PROPERTY(bool loginItemOn READ loginItemOn NOTIFY loginItemChanged)
    // Account
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged)
    Q_PROPERTY(bool hasBalance READ hasBalance NOTIFY accountChanged)
    Q_PROPERTY(QString planName READ planName NOTIFY accountChanged)
    Q_PROPERTY(QString balanceCaption READ balanceCaption NOTIFY accountChanged)
    // About
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString privacyURL READ privacyURL NOTIFY linksChanged)
    Q_PROPERTY(QString termsURL READ termsURL NOTIFY linksChanged)
    Q_PROPERTY(QString supportURL READ supportURL NOTIFY linksChanged)

public:
    enum class Pane { general, voice, account, about };
    enum class LegalLink { privacy, terms, support };

    explicit SettingsPresentation(SettingsHost& host, QObject* parent = nullptr);
    ~SettingsPresentation() override;

    QString shortcutNote() const;
    bool loginItemOn() const { return loginItem_ != LoginItem::State::disabled; }

    bool signedIn() const;
    // The signed-in e-mail, or an em dash.
    QString email() const;
    bool hasBalance() const;
    QString planName() const;
    QString balanceCaption() const;

    QString versionText() const;
    // Only https addresses with a host; empty when there is none.
    QString privacyURL() const;
    QString termsURL() const;
    QString supportURL() const;

    // A pane came into view (its tab was selected while the window is shown, or the window was
    // shown on its tab), or went out of view.
    void paneAppeared(Pane pane);
    void paneDisappeared(Pane pane);

    // General
    Q_INVOKABLE void setLoginItem(bool on);
    Q_INVOKABLE void setPasteAfterCopy(bool on);
    Q_INVOKABLE void chooseAppearance(const QString& appearance);
    Q_INVOKABLE void changeShortcut(uint keyCode, uint modifiers);
    Q_INVOKABLE void setShortcutSuspended(bool suspended);
    // Account
    Q_INVOKABLE void refreshAccount();
    Q_INVOKABLE void openPlans();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void deleteAccount();
    Q_INVOKABLE void signIn();
    // About
    // `link` is a LegalLink.
    Q_INVOKABLE void openLegalLink(int link);
    Q_INVOKABLE void copyDiagnostics();

signals:
    void shortcutNoteChanged();
    void loginItemChanged();
    void accountChanged();
    void linksChanged();

private:
    void readLoginItem();
    QString legalLink(LegalLink link) const;

    SettingsHost& host_;
    LoginItem::State loginItem_ = LoginItem::State::disabled;
    std::optional<std::stop_source> accountRefresh_;
    std::optional<std::stop_source> configRefresh_;
};

}  // namespace penwise
