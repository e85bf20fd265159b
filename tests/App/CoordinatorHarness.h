#pragma once

// The coordinator over real services (the client talking to a stand-in service on 127.0.0.1,
// the account, sign-in, the profile store on a temporary folder, the preferences in a temporary
// file) in virtual time. Doubles stand in for what the machine lacks: key grabs, the clipboard,
// the paste, the active window, the browser and the microphone. Windows are offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/AppCoordinator.h"
#include "AppDriver/TempDir.h"
#include "Core/Platform/ExternalLink.h"
#include "Core/Service/CurlTransport.h"
#include "Core/Service/SessionStore.h"
#include "StandIn/Server/StubServer.h"
#include "UI/StringTable.h"
#include "Voice/SystemVoice.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/FakeHotKeyGrabber.h"
#include "tests/support/FakePasteSystem.h"
#include "tests/support/FakePasteText.h"
#include "tests/support/FakePasteboard.h"
#include "tests/support/InMemorySecureStore.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/RecordingLinkOpener.h"
#include "tests/support/ScriptedCapture.h"
#include "tests/support/VirtualMonotonicClock.h"

namespace penwise::testing {

// The process's application object: offscreen, Qt Quick's software renderer; kept until exit.
inline void ensureOffscreenApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    ensureQtApplication("offscreen");
    // The texts as an English-speaking user sees them.
    static const std::unique_ptr<QTranslator> table = loadStringTable("en");
    if (table) QCoreApplication::installTranslator(table.get());
}

// Keyring calls in the order they happened, from any thread.
class KeyringLog {
public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline std::string accountRecord(std::int64_t credits = 5, bool consent = true,
                                 const std::string& email = "person@example.com") {
    json::Json j = {{"user", {{"id", "user-1"}, {"email", email}}},
                    {"usage", {{"credits", credits}, {"unlimited", false}, {"remaining_total", credits}}}};
    if (consent) j["legal_consent"] = {{"terms_version", "t1"}, {"privacy_version", "p1"}};
    return json::dump(j);
}

struct CoordinatorHarness {
    struct Options {
        bool signedIn = false;
        // The settings file's JSON before the coordinator reads it; none: no file.
        std::optional<std::string> settingsFile = std::nullopt;
        std::optional<AppConfiguration> configuration = std::nullopt;
        // The session's keyring; none: in memory.
        std::shared_ptr<SecureStore> sessionKeyring = nullptr;
        // The address of the bus where the desktop's settings portal is asked; none: not asked.
        std::optional<std::string> desktopSettingsBus = std::nullopt;
    };

    CoordinatorHarness() : CoordinatorHarness(Options{}) {}
    explicit CoordinatorHarness(Options options) {
        ensureOffscreenApplication();
        std::shared_ptr<SecureStore> sessionStore =
            options.sessionKeyring ? options.sessionKeyring : std::shared_ptr<SecureStore>(memoryKeyring);
        if (options.signedIn) {
            SessionTokens tokens{.accessToken = "access-1",
                                 .refreshToken = "refresh-1",
                                 .accessExpiresAt = addSeconds(ex.now(), 3600),
                                 .refreshExpiresAt = std::nullopt,
                                 .deviceID = "device-1",
                                 .userID = "user-1",
                                 .email = "person@example.com"};
            EXPECT_TRUE(SessionStore(sessionStore).save(tokens).has_value());
        }
        settingsPath = temp.path() / "config" / "PenWise" / "settings.json";
        if (options.settingsFile) {
            std::filesystem::create_directories(settingsPath.parent_path());
            std::ofstream(settingsPath) << *options.settingsFile;
        }
        configuration = options.configuration.value_or(testConfiguration(server.baseURL()));

        AppCoordinator::Dependencies d;
        d.executor = &ex;
        d.clock = &ex;
        d.monotonicClock = std::make_shared<VirtualMonotonicClock>(ex);
        d.transport = std::make_shared<CurlTransport>(30);
        d.sessionKeyring = observed("session", sessionStore);
        d.contextKeyring = observed("context", contextKeyring);
        d.contextDirectory = temp.path() / "Context";
        d.settingsFile = settingsPath;
        d.crashRecordFile = temp.path() / "state" / "crash-records";
        d.pasteboard = pasteboard;
        d.pasteText = pasteText;
        d.hotKeyGrabber = grabber;
        d.pasteSystem = pasteSystem;
        d.frontmostApplication = [this] { return frontmostWindow; };
        d.ownProcessID = 4242;
        d.linkOpener = opener;
        d.voice.permission = std::make_shared<SystemMicrophonePermission>();
        d.voice.capture = capture;
        d.voice.clock = std::make_shared<SystemVoiceClock>(ex);
        d.voice.directory = temp.path() / "recordings";
        d.voice.observeSleepAndLock = [](std::function<void()>) { return std::unique_ptr<QObject>(); };
        d.interfaceLanguage = [] { return std::string("en"); };
        d.keyboardLanguage = [] { return std::optional<std::string>("en"); };
        d.isUsedBySystem = [this](const KeyCombo& combo) {
            return usedBySystem.contains(combo) || (windowManagerHolds && windowManagerHolds->contains(combo));
        };
        d.heldByWindowManager = [this](const KeyCombo& combo) -> std::optional<bool> {
            if (!windowManagerHolds) return std::nullopt;
            return windowManagerHolds->contains(combo);
        };
        d.observeManagedWindows = [this](std::function<void()> changed) {
            // As the live watch: a change is told only while the coordinator keeps its object.
            auto watch = std::make_unique<QObject>();
            managedWindowsWatch = watch.get();
            managedWindowsChanged = [changed = std::move(changed), kept = QPointer<QObject>(watch.get())] {
                if (kept) changed();
            };
            return std::unique_ptr<QObject>(std::move(watch));
        };
        d.operatingSystem = "Debian GNU/Linux 12 (bookworm)";
        d.hardwareModel = [] { return std::string("Test Machine"); };
        d.observeWake = [this](std::function<void()> onWake) {
            // As the live observer: a wake is told only while the coordinator keeps its observer.
            auto observer = std::make_unique<QObject>();
            wake = [onWake = std::move(onWake), kept = QPointer<QObject>(observer.get())] {
                if (kept) onWake();
            };
            return std::unique_ptr<QObject>(std::move(observer));
        };
        d.userTime = [] { return std::uint32_t(0); };
        d.panel.translucent = false;
        if (options.desktopSettingsBus)
            d.desktopSettingsBus = QDBusConnection::connectToBus(QString::fromStdString(*options.desktopSettingsBus),
                                                                 QStringLiteral("coordinator-desktop"));
        d.quit = [this] { ++quits; };
        app = std::make_unique<AppCoordinator>(configuration, std::move(d));
    }

    ~CoordinatorHarness() {
        app.reset();
        BackgroundTask::joinAll();
        QDBusConnection::disconnectFromBus(QStringLiteral("coordinator-desktop"));
    }

    // Runs main-thread work until the account store and the model wait for nothing. Qt's events
    // (a window becoming active, a queued signal) can start work of their own: they are delivered
    // and that work is waited for, until a round starts nothing new.
    void settle() {
        const auto idle = [&] { return !app->account().isLoading() && !app->model().isBusy(); };
        for (int round = 0;; ++round) {
            ASSERT_LT(round, 100) << "Qt's events keep starting work";
            ASSERT_TRUE(ex.runUntil(idle));
            QCoreApplication::processEvents();
            if (idle()) return;
        }
    }

    // Delivers Qt's events until `window` is the active window (a minute at most).
    static bool waitUntilActive(QWindow& window) {
        if (window.isActive()) return true;
        QEventLoop loop;
        QObject::connect(&window, &QWindow::activeChanged, &loop, [&] {
            if (window.isActive()) loop.quit();
        });
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        loop.exec();
        return window.isActive();
    }

    // Whether the account store has a request in flight once the main-thread work queued so far
    // has run. The look is queued behind that work and ahead of the answer of any request the work
    // starts (a worker's answer is queued only once its request has begun), so a request shows
    // even when the client refuses it at once, as it does without a session.
    bool accountLoadingAfterQueuedWork() {
        std::optional<bool> loading;
        ex.post([&] { loading = app->account().isLoading(); });
        EXPECT_TRUE(ex.runUntil([&] { return loading.has_value(); }));
        return loading.value_or(true);
    }

    void answerConfig(bool voice = true) {
        json::Json j = {{"features", {{"voice_transcription", voice}}},
                        {"legal", {{"terms_version", "t2"}, {"privacy_version", "p3"}}}};
        server.on("GET", "/api/v1/config", StubResponse::json(200, json::dump(j)));
    }
    // A way into `items` that notes each call in keyringLog ("read session <key>").
    std::shared_ptr<SecureStore> observed(std::string name, std::shared_ptr<SecureStore> items) {
        auto store = std::make_shared<InMemorySecureStore>(std::move(items));
        store->onCall = [&log = keyringLog, name](InMemorySecureStore::Call call, const std::string& key) {
            static constexpr const char* verbs[] = {"read", "write", "remove"};
            log.add(std::string(verbs[static_cast<int>(call)]) + " " + name + " " + key);
        };
        return store;
    }
    // A microphone that records nothing; each recording lasts two seconds.
    static std::shared_ptr<ScriptedCapture> silentCapture() {
        auto capture = std::make_shared<ScriptedCapture>();
        capture->duration = 2.0;
        return capture;
    }
    void answerAccount(std::int64_t credits = 5) {
        server.on("GET", "/api/v1/me", StubResponse::json(200, accountRecord(credits)));
    }

    StubServer server;
    ManualExecutor ex;
    TempDir temp;
    std::filesystem::path settingsPath;
    AppConfiguration configuration;
    KeyringLog keyringLog;
    std::shared_ptr<InMemorySecureStore> memoryKeyring = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<InMemorySecureStore> contextKeyring = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<FakeHotKeyGrabber> grabber = std::make_shared<FakeHotKeyGrabber>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakePasteText> pasteText = std::make_shared<FakePasteText>();
    std::shared_ptr<FakePasteSystem> pasteSystem = std::make_shared<FakePasteSystem>(ex);
    std::shared_ptr<RecordingLinkOpener> opener = std::make_shared<RecordingLinkOpener>();
    std::shared_ptr<ScriptedCapture> capture = silentCapture();
    std::set<KeyCombo> usedBySystem;
    // What the window manager holds on the windows it manages; none while it manages none to ask.
    std::optional<std::set<KeyCombo>> windowManagerHolds = std::set<KeyCombo>{};
    // Tells the coordinator's subscription, while it keeps it, that the managed windows changed.
    std::function<void()> managedWindowsChanged;
    QPointer<QObject> managedWindowsWatch;
    std::optional<AppWindow> frontmostWindow = AppWindow{77, 1234, "editor", "Editor"};
    std::function<void()> wake;
    int quits = 0;
    std::unique_ptr<AppCoordinator> app;
};

}  // namespace penwise::testing
