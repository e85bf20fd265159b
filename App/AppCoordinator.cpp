#include "App/AppCoordinator.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QQuickItem>

#include <array>

#include "App/ServicePorts.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Foundation/Log.h"
#include "Core/Generation/ServerGenerator.h"
#include "Core/Service/SessionStore.h"
#include "UI/QuickBar/QuickBarPresentation.h"
#include "UI/QuickBar/QuickBarView.h"
#include "UI/Settings/SettingsWindowController.h"
#include "UI/StatusItemController.h"
#include "Voice/ServerTranscriber.h"

namespace penwise {

namespace {

const Logger& appLog() {
    static const Logger log("app");
    return log;
}

panelgeometry::Placement placementOf(PanelPlacement placement) {
    switch (placement) {
    case PanelPlacement::top:
        return panelgeometry::Placement::top;
    case PanelPlacement::bottom:
        return panelgeometry::Placement::bottom;
    case PanelPlacement::remembered:
        return panelgeometry::Placement::remembered;
    }
    return panelgeometry::Placement::top;
}

// Wall-clock dates for the client, which may read them on any thread.
APIClient::Now nowOf(const Clock& clock) {
    return [&clock] { return clock.now(); };
}

}  // namespace

AppCoordinator::WorkerJoin::~WorkerJoin() { BackgroundTask::joinAll(); }

// Links the views open themselves (Qt.openUrlExternally) go through the coordinator's checks.
class AppCoordinator::UrlHandlers {
public:
    explicit UrlHandlers(AppCoordinator& receiver) {
        for (const auto& scheme : schemes()) QDesktopServices::setUrlHandler(scheme, &receiver, "openExternalUrl");
    }
    ~UrlHandlers() {
        for (const auto& scheme : schemes()) QDesktopServices::unsetUrlHandler(scheme);
    }
    UrlHandlers(const UrlHandlers&) = delete;
    UrlHandlers& operator=(const UrlHandlers&) = delete;

private:
    static std::array<QString, 2> schemes() { return {QStringLiteral("https"), QStringLiteral("http")}; }
};

// The numbered steps follow the order in which the services depend on each other; nothing here
// shows a window, starts a timer or sends a request.
AppCoordinator::AppCoordinator(AppConfiguration configuration, Dependencies dependencies, QObject* parent)
    : SettingsHost(parent),
      configuration_(std::move(configuration)),
      dependencies_(std::move(dependencies)),
      executor_(*dependencies_.executor),
      clock_(*dependencies_.clock) {
    auto& d = dependencies_;
    if (!d.interfaceLanguage) d.interfaceLanguage = [] { return APIClient::preferredLanguage(); };
    if (!d.keyboardLanguage) d.keyboardLanguage = [] { return std::optional<std::string>(); };
    if (!d.monotonicClock) d.monotonicClock = std::make_shared<SteadyMonotonicClock>();

    // 1-3: the global shortcut, the window to paste into, the paste.
    hotKeys_ = std::make_unique<HotKeyCenter>(*d.hotKeyGrabber);
    frontmost_ =
        std::make_unique<ActiveWindowTracker>(d.frontmostApplication, d.ownProcessID, std::optional<std::string>());
    paste_ = std::make_unique<PasteService>(*d.pasteSystem, executor_);
    // 6: the preferences, read once.
    settings_ = std::make_unique<AppSettings>(d.settingsFile);
    // The shortcut as set there, registered with the tray icon (showStatusItem()).
    shortcut_ = std::make_unique<ShortcutSetting>(
        *hotKeys_, *settings_, [isUsedBySystem = d.isUsedBySystem](const KeyCombo& combo) {
            return isUsedBySystem ? isUsedBySystem(combo) : combo.isUsedBySystem();
        });
    connect(shortcut_.get(), &ShortcutSetting::noteChanged, this, &SettingsHost::shortcutNoteChanged);
    // 7: the one client of the service; it reads the stored session when start() asks, after the
    // tray icon.
    client_ = std::make_shared<APIClient>(configuration_, d.transport, SessionStore(d.sessionKeyring), executor_,
                                          nowOf(clock_), d.interfaceLanguage, APIClient::Restore::later);
    // 9-10: sign-in (signed out until the session is read) and the account.
    auth_ = std::make_unique<AuthSession>(client_, executor_, clock_, std::nullopt, false);
    account_ = std::make_unique<AccountStore>(*client_, configuration_, executor_, clock_, d.interfaceLanguage);
    // 11: the clipboard watcher, not started.
    clipboard_ = std::make_unique<ClipboardMonitor>(*d.pasteboard, clock_, *d.monotonicClock);
    clipboardPort_ = std::make_unique<ClipboardPort>(*clipboard_);
    // 12: dictation, its language hints read at each upload.
    std::shared_ptr<Transcribing> transcriber = d.transcriber;
    if (!transcriber) {
        transcriber = std::make_shared<ServerTranscriber>(client_, [this] {
            const auto language =
                dictationLanguage(settings_->dictationLanguage()).value_or(DictationLanguage::automatic);
            return dictationLanguageHints(language, dependencies_.keyboardLanguage());
        });
    }
    voice_ = std::make_unique<VoiceController>(executor_, std::move(transcriber), 40, d.voice);
    dictationPort_ = std::make_unique<DictationPort>(*voice_);
    // 13-14: replies, and the context profiles with their own keyring item.
    generator_ = std::make_shared<ServerGenerator>(client_, configuration_);
    contextProfiles_ = std::make_unique<ContextProfileStore>(d.contextKeyring, d.contextDirectory, executor_);
    // 15: the quick bar's state; it starts loading the saved profiles.
    model_ = std::make_unique<QuickBarModel>(*auth_, *account_, *dictationPort_, generator_, *clipboardPort_,
                                             *settings_, clock_, *contextProfiles_, executor_, d.keyboardLanguage);
    // 16: crash summaries, not started.
    crashDiagnostics_ = std::make_unique<CrashDiagnostics>(*client_, d.crashRecordFile);
    // 17: the panel is made by start() (or when first asked for), after the tray icon.
}

AppCoordinator::~AppCoordinator() = default;

QuickPanelController& AppCoordinator::panel() {
    if (panel_) return *panel_;
    QuickPanelController::Preferences preferences{[this] { return placementOf(settings_->placement()); },
                                                  [this]() -> std::optional<panelgeometry::Fractions> {
                                                      const auto position = settings_->rememberedPosition();
                                                      if (!position) return std::nullopt;
                                                      return panelgeometry::Fractions{position->x, position->y};
                                                  },
                                                  [this](panelgeometry::Fractions f) {
                                                      settings_->rememberPosition(PanelPosition{f.x, f.y});
                                                  }};
    panel_ = std::make_unique<QuickPanelController>(std::move(preferences), dependencies_.panel);
    return *panel_;
}

void AppCoordinator::start() {
    if (started_) return;
    started_ = true;
    // 8: the stored session gives the sign-in state of the panel's first frame.
    restoreSession();
    // 1-3
    running_ = true;
    crashDiagnostics_->start();
    if (dependencies_.desktopSettingsBus) appearance_.followDesktop(*dependencies_.desktopSettingsBus);
    applyAppearance();
    // The tray icon first: it needs nothing of what follows.
    showStatusItem();
    // 4
    connectPanel();
    // 5
    connectSession();
    // 8-10 (the shortcut is held since the icon showed)
    clipboard_->start();
    // Other programs' copies are read as soon as they are noticed, while copies are offered.
    const auto followOffer = [this] { clipboard_->setReadsAhead(settings_->offerCopiedText()); };
    followOffer();
    connect(settings_.get(), &AppSettings::offerCopiedTextChanged, this, followOffer);
    // 11: waking up refreshes an account older than 10 s.
    if (dependencies_.observeWake) {
        if (auto observer = dependencies_.observeWake(lifetime_.bind([this] { refreshForForeground(10); })))
            observers_.push_back(std::move(observer));
    }
    // 12: the settings window becoming active refreshes the account (connected when it is made).
    observingActivation_ = true;
    // 13: the launch refresh.
    const auto alive = lifetime_.guard();
    account_->refreshConfig(300, [this, alive] {
        if (alive.alive() && auth_->isSignedIn()) account_->refreshMe(0);
    });
}

// The stored session, read once: at the start, or by the tray menu opened before it.
void AppCoordinator::restoreSession() {
    if (sessionRestored_) return;
    sessionRestored_ = true;
    client_->restoreSession();
    if (client_->isSignedIn()) auth_->sessionRestored(client_->currentEmail());
}

void AppCoordinator::connectPanel() {
    const Url pricing = configuration_.websiteURL("payment").value_or(configuration_.backendBaseURL);
    presentation_ = std::make_unique<QuickBarPresentation>(
        QuickBarPresentation::Parts{*model_, *auth_, *account_, *dictationPort_, *contextProfiles_, pricing, links()});
    QuickPanel& window = panel().panel();
    const bool reduceMotion = dependencies_.prefersReducedMotion && dependencies_.prefersReducedMotion();
    view_ = std::make_unique<QuickBarView>(*window.engine(), *model_, *presentation_, *dependencies_.pasteText,
                                           QuickBarView::Options{window.translucent(), reduceMotion, darkAppearance()},
                                           [this](double height) { panel().updateContentHeight(height); });
    // The bar draws its own colours: it follows the palette the appearance puts in force. An
    // opaque panel (no compositor, now or later) shows its window's colour at the card's rounded
    // corners.
    const auto followAppearance = [this, &window] {
        const bool dark = darkAppearance();
        view_->setDarkAppearance(dark);
        window.setOpaqueFill(dark ? QuickBarView::colors(true, false).value(QStringLiteral("card")).value<QColor>()
                                  : QColor(Qt::white));
    };
    followAppearance();
    connect(&appearance_, &ApplicationAppearance::changed, view_.get(), followAppearance);
    if (QQuickItem* item = view_->item()) {
        window.setContent(item);
        view_->attach(&window);
    } else {
        appLog().error("the quick bar's view could not be built: " + view_->errors().toStdString());
    }

    panel().holdsOpen = [this] { return model_->holdsPanelOpen(); };
    panel().willShow = [this](bool anchoredToBottom) { model_->setGrowsUpward(anchoredToBottom); };
    panel().didHide = [this] { model_->panelDidClose(); };
    panel().onEscape = [this] { model_->escape(); };

    model_->setRequestClose([this] { panel().hide(); });
    model_->setDidCopy([this] { handleDidCopy(); });
    // The paste's slow lookups run during the wait that follows a copy, not after it.
    connect(model_.get(), &QuickBarModel::justCopiedChanged, this, [this] {
        if (model_->justCopied() && settings_->pasteAfterCopy()) paste_->prepare();
    });
    model_->setOpenURL([this](const Url& url) { openLink(url); });
    // Linux has no microphone privacy page: access is never refused there.
    model_->setOpenPrivacySettings([] {});
    model_->setOpenAccountSettings([this] { showAccountSettings(); });

    urlHandlers_ = std::make_unique<UrlHandlers>(*this);
}

void AppCoordinator::connectSession() {
    auth_->setOnSignedIn([this](const MeResponse& account) {
        account_->apply(account);
        account_->refreshConfig(300);
    });
    auth_->setOnSignedOut([this] { account_->clear(); });
    client_->setEventHandler(lifetime_.bind([this](const SessionEvent& event) { handleSessionEvent(event); }));
}

void AppCoordinator::handleSessionEvent(const SessionEvent& event) {
    switch (event.kind) {
    case SessionEvent::Kind::signedOut:
        auth_->sessionEnded();
        break;
    case SessionEvent::Kind::refreshed:
        if (event.account) account_->apply(*event.account);
        break;
    }
}

// 6-7: the status item, its balance line following the account until the application stops.
// Its menu may be used before start() has run: each action starts the application first (once).
void AppCoordinator::showStatusItem() {
    if (statusMenu_) return;
    holdShortcut();
    const auto afterStart = [this](std::function<void()> action) {
        return [this, action = std::move(action)] {
            start();
            action();
        };
    };
    StatusItemController::Actions actions;
    actions.open = afterStart([this] { showPanel(); });
    actions.dictate = afterStart([this] { startDictation(); });
    actions.signIn = afterStart([this] { showPanel(); });
    actions.plans = afterStart([this] { openPayment(); });
    actions.settings = afterStart([this] { showSettings(); });
    actions.checkForUpdates = afterStart([this] { openWebsite("mac"); });
    actions.quit = [this] {
        if (dependencies_.quit) dependencies_.quit();
    };
    statusMenu_ = std::make_unique<StatusMenu>(
        StatusMenu::Sources{*auth_, *account_, *settings_, *hotKeys_, executor_, [this] { return signedInEmail(); },
                            [this] { return !stopped_; }, [this] { restoreSession(); }},
        std::move(actions));
}

// The shortcut is held before the tray icon shows, so that the menu names the combination in
// force from its first opening and a press opens the bar from the moment the icon is there, not
// only once the bar's view is built. A press before start() has run starts the rest first.
void AppCoordinator::holdShortcut() {
    if (shortcutHeld_) return;
    shortcutHeld_ = true;
    hotKeys_->onPress = [this] {
        start();
        togglePanel();
    };
    hotKeys_->onLost = [this](const KeyCombo& lost) { shortcut_->lost(lost); };
    applyShortcut(KeyCombo{settings_->shortcut().keyCode, settings_->shortcut().modifiers});
    watchWindowManager();
}

// A window manager that binds its keys on each window it manages, not on the root window, can be
// asked about them only once it manages a window. Until then the default may be in force where it
// holds it: it is asked again when the windows it manages change (another program's window comes,
// or the bar shows for the first time), until it could answer.
void AppCoordinator::watchWindowManager() {
    const auto& d = dependencies_;
    if (!d.heldByWindowManager || !d.observeManagedWindows) return;
    if (hotKeys_->registered() != KeyCombo::optionSpace || d.heldByWindowManager(KeyCombo::optionSpace)) return;
    managedWindows_ = d.observeManagedWindows(lifetime_.bind([this] {
        if (!managedWindows_ || !dependencies_.heldByWindowManager(KeyCombo::optionSpace)) return;
        managedWindows_.release()->deleteLater();
        shortcut_->recheck();
    }));
}

void AppCoordinator::refreshForForeground(double maxAge) {
    if (auth_->isSignedIn()) account_->refreshForForeground(maxAge);
}

void AppCoordinator::stop() {
    if (!running_ || stopped_) return;
    stopped_ = true;
    running_ = false;
    account_->cancelWebsitePaymentRefresh();
    hotKeys_->unregister();
    managedWindows_.reset();
    clipboard_->stop();
    voice_->cancel();
    observers_.clear();
    observingActivation_ = false;
    appLog().notice("stopped");
}

// The hot key's press carries the user's X time: the panel is activated with it, so that a
// window manager's focus-stealing prevention sees the user's own action. Other callers (the
// menu, a second launch) leave the activation to Qt, which knows the latest input's time.
void AppCoordinator::togglePanel() {
    if (panel().isVisible())
        panel().hide();
    else
        showPanelAt(dependencies_.userTime ? dependencies_.userTime() : 0);
}

void AppCoordinator::startDictation() {
    showPanel();
    if (voice_->phase().kind == VoicePhase::Kind::idle) model_->toggleVoice();
}

void AppCoordinator::showSettings() {
    panel().hide();
    if (!settingsWindow_) {
        settingsWindow_ = std::make_unique<SettingsWindowController>(*this);
        // On this desktop the panel activates the application too: only the settings window
        // becoming active counts as the application becoming active.
        connect(settingsWindow_.get(), &SettingsWindowController::activated, this, [this] {
            if (observingActivation_) refreshForForeground(0);
        });
    }
    settingsWindow_->show();
}

void AppCoordinator::showAccountSettings() {
    showSettings();
    settingsWindow_->selectTab(SettingsWindowController::accountTab);
}

void AppCoordinator::handleDidCopy() {
    if (!settings_->closeAfterCopy() && !settings_->pasteAfterCopy()) return;
    // Asked before the panel goes, while the X server and the window manager are not yet busy
    // with the hide; the paste checks again itself.
    const bool paste =
        settings_->pasteAfterCopy() && paste_->availability() == PasteService::Availability::available;
    panel().hide();
    if (paste) paste_->paste(frontmost_->previousApp());
}

}  // namespace penwise
