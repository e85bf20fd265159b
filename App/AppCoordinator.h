#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Appearance.h"
#include "App/ShortcutSetting.h"
#include "App/StatusMenu.h"
#include "Core/Account/AccountStore.h"
#include "Core/Account/AuthSession.h"
#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"
#include "Core/Context/ContextProfileStore.h"
#include "Core/Diagnostics/CrashDiagnostics.h"
#include "Core/Foundation/Clock.h"
#include "Core/Foundation/Url.h"
#include "Core/Platform/AppConfiguration.h"
#include "Core/Platform/ExternalLink.h"
#include "Core/Platform/SecureStore.h"
#include "Core/Service/APIClient.h"
#include "Core/Service/HTTPTransport.h"
#include "System/ActiveWindowTracker.h"
#include "System/ClipboardMonitor.h"
#include "System/HotKeyCenter.h"
#include "System/KeyCombo.h"
#include "System/MonotonicClock.h"
#include "System/PasteService.h"
#include "System/PasteTextSource.h"
#include "UI/QuickBar/QuickBarModel.h"
#include "UI/QuickPanelController.h"
#include "UI/Settings/SettingsHost.h"
#include "UI/Shared/AppSettings.h"
#include "UI/StatusItemController.h"
#include "Voice/Types/VoiceTypes.h"
#include "Voice/VoiceController.h"

namespace penwise {

class ClipboardPort;
class DictationPort;
class QuickBarPresentation;
class QuickBarView;
class SettingsWindowController;

// The composition root: builds every long-lived service once, in a fixed order, and wires them
// together when started. Construction shows nothing, starts nothing and sends nothing; `start()`
// brings the tray icon, the panel with its content, the global shortcut, the clipboard watcher and the
// wake and activation observers to life and refreshes the account; `stop()` ends what start()
// began that would otherwise keep running. Main thread only.
//
// It is also the settings window's host: the panes read its services and call its actions.
class AppCoordinator final : public SettingsHost {
    Q_OBJECT

public:
    // Everything of the machine the services stand on. LiveDependencies fills it with the desktop's
    // pieces; tests fill it with doubles. The executor and the clock must outlive the coordinator.
    struct Dependencies {
        Executor* executor = nullptr;
        const Clock* clock = nullptr;
        std::shared_ptr<const MonotonicClock> monotonicClock;
        std::shared_ptr<HTTPTransport> transport;
        // The keyring of the session (its service is the configuration's bundle identifier) and
        // the one of the context profiles' key ("kz.penwise.macos.context").
        std::shared_ptr<SecureStore> sessionKeyring;
        std::shared_ptr<SecureStore> contextKeyring;
        std::optional<std::filesystem::path> contextDirectory;  // none: the profile file's default
        std::filesystem::path settingsFile;
        std::filesystem::path crashRecordFile;
        std::shared_ptr<PasteboardAccess> pasteboard;
        // What a paste into the bar's text fields reads (the clipboard, the last selection).
        std::shared_ptr<PasteTextSource> pasteText;
        std::shared_ptr<HotKeyGrabber> hotKeyGrabber;
        std::shared_ptr<PasteSystem> pasteSystem;
        ActiveWindowTracker::FrontmostSource frontmostApplication;
        std::int32_t ownProcessID = 0;
        std::shared_ptr<ExternalLinkOpener> linkOpener;
        // Dictation: the controller's machine parts and, when set, the transcriber (else the
        // service's, over the one client).
        VoiceController::Parts voice;
        std::shared_ptr<Transcribing> transcriber;
        // "kk", "ru" or "en".
        std::function<std::string()> interfaceLanguage;
        std::function<std::optional<std::string>()> keyboardLanguage;
        // Another program holds the combination; empty: KeyCombo::isUsedBySystem.
        std::function<bool(const KeyCombo&)> isUsedBySystem;
        // Whether the window manager holds the combination on the windows it manages, none while it
        // manages none to ask; and a subscription to changes of those windows (the object ends it).
        // Either empty: the default in force is not asked about again.
        std::function<std::optional<bool>(const KeyCombo&)> heldByWindowManager;
        std::function<std::unique_ptr<QObject>(std::function<void()>)> observeManagedWindows;
        // The operating system's name (os-release's PRETTY_NAME) and the hardware model.
        std::string operatingSystem = "Linux";
        std::function<std::string()> hardwareModel;
        // Subscribes to the computer waking up; the object ends the subscription; null: none.
        std::function<std::unique_ptr<QObject>(std::function<void()>)> observeWake;
        // The X time of the latest key press (the hot key's), 0 when unknown.
        std::function<std::uint32_t()> userTime;
        // The desktop asks for no animations; empty: it does not.
        std::function<bool()> prefersReducedMotion;
        // The bus of the desktop's settings portal, whose colour scheme the "system" appearance
        // follows; none: the palette the desktop gave at start alone.
        std::optional<QDBusConnection> desktopSettingsBus;
        QuickPanelOptions panel;
        // Asks the application to end (the menu's quit item).
        std::function<void()> quit;
    };

    AppCoordinator(AppConfiguration configuration, Dependencies dependencies, QObject* parent = nullptr);
    // The members go in the reverse order of their declaration.
    ~AppCoordinator() override;

    // --- the settings window's host
    const AppConfiguration& configuration() const override { return configuration_; }
    AppSettings& settings() override { return *settings_; }
    AuthSession& auth() override { return *auth_; }
    AccountStore& account() override { return *account_; }
    PasteService& paste() override { return *paste_; }
    std::optional<std::string> signedInEmail() const override;
    std::optional<QString> shortcutNote() const override { return shortcut_->note(); }
    void showPanel() override;
    void signOut() override;
    void openPayment() override;
    void openAccountDeletion() override;
    void openLink(const Url& url) override;
    void copyDiagnostics() override;
    void changeShortcut(const KeyCombo& combo) override;
    void applyAppearance() override;
    void setShortcutSuspended(bool suspended) override;

    // --- life
    // Holds the global shortcut and shows the tray icon, ahead of start(), so that both are there
    // while the panel's content is still to be built; start() does it when this was not called.
    // Once per process.
    void showStatusItem();
    // Wires everything together and starts watching; once per process.
    void start();
    // Ends the watching that start() began; runs once, later calls do nothing.
    void stop();
    bool isRunning() const { return running_; }

    // --- flows
    void togglePanel();
    void startDictation();
    void showSettings();
    void showAccountSettings();
    // Registers `combo` as the global shortcut; the default falls back to two others.
    void applyShortcut(const KeyCombo& combo);
    void handleDidCopy();
    // What the tray menu shows when it opens, once started; refreshes the account when signed in.
    StatusItemController::Snapshot makeMenuSnapshot() { return statusMenu_->snapshot(); }
    void handleSessionEvent(const SessionEvent& event);

    // The diagnostics text that copyDiagnostics() puts on the clipboard.
    std::string diagnosticsText() const;
    // True while the dark palette is in force.
    bool darkAppearance() const { return appearance_.dark(); }

public slots:
    // Addresses that the views hand to the desktop (Qt.openUrlExternally) come here.
    void openExternalUrl(const QUrl& url);

public:
    // --- the services, for the views, the entry point and tests
    APIClient& client() { return *client_; }
    QuickBarModel& model() { return *model_; }
    VoiceController& voice() { return *voice_; }
    ClipboardMonitor& clipboard() { return *clipboard_; }
    HotKeyCenter& hotKeys() { return *hotKeys_; }
    ActiveWindowTracker& frontmost() { return *frontmost_; }
    // The panel, hidden; made on first use (start() makes it after the tray icon).
    QuickPanelController& panel();
    ContextProfileStore& contextProfiles() { return *contextProfiles_; }
    StatusItemController* statusItem() const { return statusMenu_ ? &statusMenu_->item() : nullptr; }
    SettingsWindowController* settingsWindow() const { return settingsWindow_.get(); }
    QuickBarView* quickBarView() const { return view_.get(); }

private:
    // Shows the panel as showPanel() does; `userTime` is the X time of the key press that asked.
    void showPanelAt(std::uint32_t userTime);
    // The copy of showing `showing`, whose application handed it out after the panel opened.
    void offerLateCopy(std::uint64_t showing);
    void restoreSession();
    void holdShortcut();
    void watchWindowManager();
    void connectPanel();
    void connectSession();
    void refreshForForeground(double maxAge);
    // Opens a page of our own website.
    void openWebsite(std::string_view page);
    // The one rule for the links the views show and the coordinator opens.
    LinkRule links() const { return LinkRule(configuration_.backendBaseURL); }

    // Waits for every background worker when it goes. Declared after the services the workers
    // use and before the features that start them: the features cancel their work as they go,
    // then the workers are waited for, and only then do the services (the client) go.
    class WorkerJoin {
    public:
        WorkerJoin() = default;
        WorkerJoin(const WorkerJoin&) = delete;
        WorkerJoin& operator=(const WorkerJoin&) = delete;
        ~WorkerJoin();
    };
    class UrlHandlers;

    // The members are declared in the order they are built and so go in the reverse order:
    // views before the features they show, features before the worker join, the join before the
    // services.
    AppConfiguration configuration_;
    Dependencies dependencies_;
    Executor& executor_;
    const Clock& clock_;
    bool started_ = false;
    bool sessionRestored_ = false;
    bool shortcutHeld_ = false;
    bool running_ = false;
    bool stopped_ = false;
    bool observingActivation_ = false;
    std::uint64_t showings_ = 0;  // the panel's showings so far; a late copy belongs to one
    ApplicationAppearance appearance_;  // reads the desktop's palette first

    // Services.
    std::unique_ptr<HotKeyCenter> hotKeys_;
    std::unique_ptr<ActiveWindowTracker> frontmost_;
    std::unique_ptr<PasteService> paste_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<ShortcutSetting> shortcut_;
    std::shared_ptr<APIClient> client_;
    WorkerJoin workerJoin_;

    // Features: everything that owns background work.
    std::unique_ptr<AuthSession> auth_;
    std::unique_ptr<AccountStore> account_;
    std::unique_ptr<ClipboardMonitor> clipboard_;
    std::unique_ptr<ClipboardPort> clipboardPort_;
    std::unique_ptr<VoiceController> voice_;
    std::unique_ptr<DictationPort> dictationPort_;
    std::shared_ptr<Generating> generator_;
    std::unique_ptr<ContextProfileStore> contextProfiles_;
    std::unique_ptr<QuickBarModel> model_;
    std::unique_ptr<CrashDiagnostics> crashDiagnostics_;

    // Views: the panel (hidden until start()), then what start() and showSettings() make. The
    // view goes before the panel and takes its item out of it.
    std::unique_ptr<QuickPanelController> panel_;
    std::unique_ptr<QuickBarPresentation> presentation_;
    std::unique_ptr<QuickBarView> view_;
    std::unique_ptr<UrlHandlers> urlHandlers_;  // the views' own links come to openExternalUrl
    std::unique_ptr<StatusMenu> statusMenu_;
    std::unique_ptr<QObject> managedWindows_;          // while the window manager could not be asked yet
    std::vector<std::unique_ptr<QObject>> observers_;  // the wake observer
    std::unique_ptr<SettingsWindowController> settingsWindow_;

    Lifetime lifetime_;  // goes first: silences observers, refreshes and events that arrive later
};

}  // namespace penwise
