#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <string>

#include "Core/Account/AccountStore.h"
#include "Core/Account/AuthSession.h"
#include "Core/Foundation/Url.h"
#include "Core/Platform/AppConfiguration.h"
#include "System/KeyCombo.h"
#include "System/PasteService.h"
#include "UI/Shared/AppSettings.h"

namespace penwise {

// What the settings window's panes need of the application: the services they show and edit,
// and the actions that must take effect at once. The application's coordinator is the one
// live host; tests give the panes a host of their own. Every call runs on the main thread.
class SettingsHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const AppConfiguration& configuration() const = 0;
    virtual AppSettings& settings() = 0;
    virtual AuthSession& auth() = 0;
    virtual AccountStore& account() = 0;
    virtual PasteService& paste() = 0;

    // The signed-in user's e-mail, from the session or else from the account record.
    virtual std::optional<std::string> signedInEmail() const = 0;
    // A localised note on the global shortcut (a fallback in force, a refused combination);
    // announced by `shortcutNoteChanged`.
    virtual std::optional<QString> shortcutNote() const = 0;

    virtual void showPanel() = 0;
    // Sign-out and payment run in the background; the panes follow the services' state.
    virtual void signOut() = 0;
    virtual void openPayment() = 0;
    virtual void openAccountDeletion() = 0;
    // Opens an address from the service (legal links); refused unless it is https.
    virtual void openLink(const Url& url) = 0;
    virtual void copyDiagnostics() = 0;
    // A combination the user recorded: registered, stored, or refused with a note.
    virtual void changeShortcut(const KeyCombo& combo) = 0;
    // Applies the appearance preference to every window of ours.
    virtual void applyAppearance() = 0;
    // While the recorder listens, our own global grab is released, so that the shortcut in
    // force can be recorded again; `false` takes the stored shortcut back.
    virtual void setShortcutSuspended(bool suspended) = 0;

signals:
    void shortcutNoteChanged();
};

}  // namespace penwise
