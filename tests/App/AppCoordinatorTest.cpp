#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <QQuickWindow>
#include <QWindow>

#include <algorithm>
#include <utility>

#include <sys/inotify.h>
#include <unistd.h>

#include "Core/Platform/SecureStore.h"
#include "Core/Service/APIError.h"
#include "UI/QuickBar/QuickBarView.h"
#include "UI/QuickPanelController.h"
#include "UI/Settings/SettingsWindowController.h"
#include "UI/Shared/AppSettings.h"
#include "UI/StatusItemController.h"
#include "tests/App/CoordinatorHarness.h"
#include "tests/UI/QuickItems.h"
#include "tests/support/LogCapture.h"

namespace penwise::testing {
namespace {

std::vector<std::string> sessionReads(const KeyringLog& log) {
    std::vector<std::string> reads;
    for (const auto& line : log.lines())
        if (line.starts_with("read session")) reads.push_back(line);
    return reads;
}

bool anyWindowVisible() {
    const auto windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(), [](QWindow* w) { return w->isVisible(); });
}

std::string text(const QString& s) { return s.toStdString(); }

// The tray menu's item, as the menu is when it opens now.
QAction* menuItem(AppCoordinator& app, const char* name) {
    app.statusItem()->rebuildMenu();
    return app.statusItem()->menu().findChild<QAction*>(QString::fromLatin1(name));
}

// --- construction

TEST(AppCoordinatorConstruction, BuildsEverythingQuietly) {
    CoordinatorHarness h({.signedIn = true});
    // The stored session is read by start(), after the tray icon: not here.
    EXPECT_TRUE(sessionReads(h.keyringLog).empty());
    // The model's first load of the profiles is the only work queued (no profile file: no key).
    ASSERT_TRUE(h.ex.runUntil([&] { return !h.app->model().editor().contextStorageBusy(); }));
    EXPECT_TRUE(h.keyringLog.lines().empty());

    EXPECT_TRUE(h.server.requests().empty());
    EXPECT_FALSE(anyWindowVisible());
    EXPECT_FALSE(h.app->panel().isVisible());
    EXPECT_EQ(h.app->statusItem(), nullptr);
    EXPECT_EQ(h.app->settingsWindow(), nullptr);
    EXPECT_TRUE(h.grabber->attempts.empty());
    EXPECT_FALSE(h.app->hotKeys().registered().has_value());
    EXPECT_FALSE(h.app->clipboard().isStarted());
    EXPECT_FALSE(h.app->isRunning());
    EXPECT_FALSE(h.app->shortcutNote().has_value());
    EXPECT_FALSE(h.wake) << "no wake observer before start";
    // No account record yet.
    EXPECT_FALSE(h.app->account().me().has_value());
}

// The stored session is read once, by start() after the tray icon and before the panel is made:
// the icon waits for no keyring call, and the panel's first frame is signed in with the stored
// e-mail.
TEST(AppCoordinatorConstruction, TheStoredSessionIsReadOnceAfterTheIconBeforeThePanel) {
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig();
    h.answerAccount();
    h.app->showStatusItem();
    EXPECT_TRUE(sessionReads(h.keyringLog).empty());
    EXPECT_FALSE(h.app->auth().isSignedIn());
    bool signedInAtFirstFrame = false;
    QObject::connect(&h.app->auth(), &AuthSession::stateChanged, [&] {
        signedInAtFirstFrame = h.app->auth().isSignedIn() && h.app->quickBarView() == nullptr;
    });
    h.app->start();
    EXPECT_TRUE(signedInAtFirstFrame) << "signed in before the panel's view is made";
    EXPECT_EQ(sessionReads(h.keyringLog), (std::vector<std::string>{"read session session"}));
    EXPECT_TRUE(h.app->auth().isSignedIn());
    EXPECT_EQ(h.app->signedInEmail(), std::optional<std::string>("person@example.com"));
    EXPECT_NE(h.app->quickBarView(), nullptr);
    // The start's account refresh is made for the restored session; the keyring is not read again.
    h.settle();
    EXPECT_GE(h.server.count("GET", "/api/v1/me"), 1u);
    EXPECT_EQ(sessionReads(h.keyringLog).size(), 1u);
}

TEST(AppCoordinatorConstruction, WithoutAStoredSessionStartsSignedOut) {
    CoordinatorHarness h;
    EXPECT_FALSE(h.app->auth().isSignedIn());
    EXPECT_EQ(h.app->signedInEmail(), std::nullopt);
}

TEST(AppCoordinatorConstruction, ASessionSeededInTheKeyringSignsIn) {
    // The private keyring of the test session; the service name is this test's own.
    const std::string service = "kz.penwise.tests.app." + std::to_string(::getpid());
    auto keyring = std::make_shared<SecretServiceStore>(service);
    {
        CoordinatorHarness h({.signedIn = true, .sessionKeyring = keyring});
        h.app->start();
        EXPECT_TRUE(h.app->auth().isSignedIn());
        EXPECT_EQ(h.app->signedInEmail(), std::optional<std::string>("person@example.com"));
    }
    (void)keyring->remove(SessionStore::sessionKey);
    (void)keyring->remove(SessionStore::deviceIDKey);
}

TEST(AppCoordinatorConstruction, TheLastRecipientChoosesRecipientAndTemplate) {
    struct Case {
        std::string stored;
        QString recipient;
        QString templateName;
    };
    for (const Case& c : std::vector<Case>{{"work", "work", "business"},
                                           {"business", "business", "business"},
                                           {"friend", "friend", "friend"},
                                           {"client", "client", "customer"},
                                           {"nobody", "client", "customer"}}) {
        SCOPED_TRACE(c.stored);
        CoordinatorHarness h({.settingsFile = R"({"settings.lastRecipient": ")" + c.stored + R"("})"});
        EXPECT_EQ(h.app->model().recipientName(), c.recipient);
        EXPECT_EQ(h.app->model().templateName(), c.templateName);
    }
}

// --- start and stop

TEST(AppCoordinatorStart, StartsEverythingAndRefreshesTheAccount) {
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig();
    h.answerAccount();
    h.app->start();
    h.settle();
    EXPECT_TRUE(h.app->isRunning());
    ASSERT_NE(h.app->statusItem(), nullptr);
    EXPECT_TRUE(h.app->clipboard().isStarted());
    EXPECT_EQ(h.app->hotKeys().registered(), std::optional<KeyCombo>(KeyCombo::optionSpace));
    EXPECT_TRUE(h.wake);
    EXPECT_EQ(h.server.count("GET", "/api/v1/config"), 1u);
    EXPECT_EQ(h.server.count("GET", "/api/v1/me"), 1u);
    EXPECT_TRUE(h.app->account().me().has_value());
    // The panel holds the quick bar's view.
    ASSERT_NE(h.app->quickBarView(), nullptr);
    EXPECT_EQ(h.app->panel().panel().content(), h.app->quickBarView()->item());
    EXPECT_FALSE(h.app->panel().isVisible());
}

TEST(AppCoordinatorStart, SignedOutTheLaunchAsksOnlyForTheConfiguration) {
    CoordinatorHarness h;
    h.answerConfig();
    // The account would be asked for right where the configuration arrives. Without a session the
    // client refuses that request before the network, so the server alone cannot tell: the store's
    // loading state right after the configuration does.
    std::optional<bool> loadingAfterConfiguration;
    QObject::connect(&h.app->account(), &AccountStore::configChanged,
                     [&] { h.ex.post([&] { loadingAfterConfiguration = h.app->account().isLoading(); }); });
    h.app->start();
    h.settle();
    EXPECT_EQ(h.server.count("GET", "/api/v1/config"), 1u);
    EXPECT_EQ(h.server.count("GET", "/api/v1/me"), 0u);
    ASSERT_TRUE(loadingAfterConfiguration.has_value()) << "the configuration did not arrive";
    EXPECT_FALSE(*loadingAfterConfiguration) << "an account request followed the configuration";
}

TEST(AppCoordinatorStart, TheHotKeyTogglesThePanel) {
    CoordinatorHarness h;
    h.app->start();
    h.settle();
    h.grabber->press(KeyCombo::optionSpace);
    h.ex.runReady();
    EXPECT_TRUE(h.app->panel().isVisible());
    h.grabber->press(KeyCombo::optionSpace);
    h.ex.runReady();
    EXPECT_FALSE(h.app->panel().isVisible());
}

TEST(AppCoordinatorStop, RunsOnceAndEndsWhatStartBegan) {
    // Signed in, so that a wake that still reached the coordinator would ask the service.
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig();
    h.answerAccount();
    LogCapture log;
    h.app->start();
    h.settle();
    h.app->stop();
    h.app->stop();
    EXPECT_FALSE(h.app->isRunning());
    EXPECT_FALSE(h.app->hotKeys().registered().has_value());
    EXPECT_EQ(h.grabber->ungrabs, 1);
    EXPECT_FALSE(h.app->clipboard().isStarted());
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const LogLine& l) { return l.category == "app" && l.message == "stopped"; }),
              1);
    // Waking up after stop() refreshes nothing, however old the account is.
    ASSERT_TRUE(h.wake);
    h.ex.advance(std::chrono::seconds(60));
    const auto before = h.server.requests().size();
    h.wake();
    EXPECT_FALSE(h.accountLoadingAfterQueuedWork());
    h.settle();
    EXPECT_EQ(h.server.requests().size(), before);
}

TEST(AppCoordinatorStop, TheBalanceLineFollowsTheAccountOnlyWhileRunning) {
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig();
    h.answerAccount(5);
    h.app->start();
    h.settle();
    StatusItemController& item = *h.app->statusItem();
    item.rebuildMenu();
    h.settle();
    ASSERT_NE(item.balanceItem(), nullptr);
    const QString five = item.balanceItem()->text();

    h.answerAccount(9);
    h.app->account().refreshMe(0);
    h.settle();
    const QString nine = item.balanceItem()->text();
    EXPECT_NE(nine, five);
    EXPECT_NE(text(nine).find('9'), std::string::npos) << text(nine);

    h.app->stop();
    h.answerAccount(3);
    h.app->account().refreshMe(0);
    h.settle();
    EXPECT_EQ(item.balanceItem()->text(), nine);
}

// --- the menu

TEST(AppCoordinatorMenu, SignedOutTheSnapshotStartsNoRefresh) {
    CoordinatorHarness h;
    h.answerConfig(true);
    h.app->start();
    h.settle();
    // An account old enough for the menu's refresh, had there been one.
    h.ex.advance(std::chrono::seconds(60));
    const auto before = h.server.requests().size();
    const auto queued = h.ex.pendingCount();
    const auto snapshot = h.app->makeMenuSnapshot();
    EXPECT_EQ(h.ex.pendingCount(), queued) << "the snapshot queued work";
    // Without a session the client refuses a request before the network: the store's loading
    // state shows whether one was made.
    EXPECT_FALSE(h.accountLoadingAfterQueuedWork());
    h.settle();
    EXPECT_EQ(h.server.requests().size(), before);
    EXPECT_FALSE(snapshot.signedIn);
    EXPECT_TRUE(snapshot.voiceAvailable);
    EXPECT_EQ(text(snapshot.shortcut), KeyCombo::optionSpace.displayString());
    // The menu has no dictation item while signed out, even with voice offered.
    h.app->statusItem()->rebuildMenu();
    EXPECT_EQ(h.app->statusItem()->menu().findChild<QAction*>("menu.dictate"), nullptr);
}

// The menu's refresh runs after the snapshot: a session that has ended by then is not refreshed.
// Here the client still holds the session's tokens, so a refresh would reach the service.
TEST(AppCoordinatorMenu, ASessionEndedAfterTheSnapshotIsNotRefreshed) {
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig();
    h.answerAccount();
    h.app->start();
    h.settle();
    h.ex.advance(std::chrono::seconds(60));
    const auto before = h.server.count("GET", "/api/v1/me");
    const auto snapshot = h.app->makeMenuSnapshot();
    EXPECT_TRUE(snapshot.signedIn);
    h.app->auth().sessionEnded();
    EXPECT_FALSE(h.accountLoadingAfterQueuedWork());
    h.settle();
    EXPECT_EQ(h.server.count("GET", "/api/v1/me"), before);
}

TEST(AppCoordinatorMenu, SignedInTheSnapshotRefreshesTheAccount) {
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig();
    h.answerAccount();
    h.app->start();
    h.settle();
    h.ex.advance(std::chrono::seconds(60));
    const auto before = h.server.count("GET", "/api/v1/me");
    const auto snapshot = h.app->makeMenuSnapshot();
    EXPECT_TRUE(snapshot.signedIn);
    EXPECT_EQ(snapshot.email, std::optional<QString>("person@example.com"));
    EXPECT_TRUE(snapshot.balance.has_value());
    h.settle();
    EXPECT_EQ(h.server.count("GET", "/api/v1/me"), before + 1);
}

TEST(AppCoordinatorMenu, TheShortcutShowsOnlyWhileOneIsRegistered) {
    CoordinatorHarness h;
    h.grabber->failing = true;
    h.app->start();
    h.settle();
    EXPECT_TRUE(h.app->makeMenuSnapshot().shortcut.isEmpty());
}

// --- the panel

TEST(AppCoordinatorPanel, ShowPanelOffersAFreshCopyOnlyWhenAskedTo) {
    for (const bool offer : {true, false}) {
        SCOPED_TRACE(offer);
        CoordinatorHarness h(
            {.settingsFile = std::string(R"({"settings.offerCopiedText": )") + (offer ? "true" : "false") + "}"});
        h.app->start();
        h.settle();
        h.pasteboard->copyElsewhere("Can we meet on Thursday?");
        h.ex.advance(std::chrono::seconds(2));
        h.app->showPanel();
        h.settle();
        EXPECT_TRUE(h.app->panel().isVisible());
        EXPECT_EQ(h.app->frontmost().previousApp(), h.frontmostWindow);
        if (offer) {
            ASSERT_TRUE(h.app->model().copiedText().has_value());
            EXPECT_EQ(h.app->model().copiedText()->text, "Can we meet on Thursday?");
        } else {
            EXPECT_FALSE(h.app->model().copiedText().has_value());
            EXPECT_FALSE(h.app->model().isReplyMode());
        }
    }
}

// The copying program takes a moment to hand out what it copied: it is fetched when the copy is
// noticed, so the panel opens on the message at once instead of switching to it afterwards.
// With offering switched off, nothing is fetched ahead, also after the setting changes.
TEST(AppCoordinatorPanel, APanelOpenedAfterACopyOpensOnTheMessageAtOnce) {
    for (const bool offer : {true, false}) {
        SCOPED_TRACE(offer);
        CoordinatorHarness h;
        h.pasteboard->behaveLive(h.ex, std::chrono::milliseconds(20));
        h.app->start();
        h.settle();
        h.pasteboard->copyElsewhere("Can we meet on Thursday?");
        h.ex.advance(std::chrono::seconds(2));
        EXPECT_EQ(h.pasteboard->fetchedAhead.size(), 1u);
        h.app->settings().setOfferCopiedText(offer);
        h.pasteboard->copyElsewhere("Or on Friday?");
        h.ex.advance(std::chrono::seconds(2));
        EXPECT_EQ(h.pasteboard->fetchedAhead.size(), offer ? 2u : 1u);
        h.app->settings().setOfferCopiedText(true);

        h.app->showPanel();
        ASSERT_TRUE(h.app->panel().isVisible());
        if (offer) {
            ASSERT_TRUE(h.app->model().copiedText().has_value());
            EXPECT_EQ(h.app->model().copiedText()->text, "Or on Friday?");
            EXPECT_TRUE(h.app->model().isReplyMode());
        } else {
            // Not fetched ahead: the message comes a moment later, in the same showing.
            EXPECT_FALSE(h.app->model().isReplyMode());
            h.ex.advance(std::chrono::milliseconds(20));
            EXPECT_TRUE(h.app->model().isReplyMode());
        }
        EXPECT_EQ(h.pasteboard->reads, 1);
    }
}

TEST(AppCoordinatorPanel, ShowPanelWhileVisibleReadsNothingAndTellsNobody) {
    CoordinatorHarness h;
    h.app->start();
    h.settle();
    h.app->showPanel();
    h.settle();
    ASSERT_TRUE(h.app->panel().isVisible());
    h.pasteboard->copyElsewhere("new text");
    h.ex.advance(std::chrono::seconds(2));
    const int reads = h.pasteboard->reads;
    h.frontmostWindow = AppWindow{99, 1, "other", "Other"};
    h.app->showPanel();
    EXPECT_EQ(h.pasteboard->reads, reads);
    EXPECT_FALSE(h.app->model().copiedText().has_value());
    EXPECT_EQ(h.app->frontmost().previousApp()->window, 77u);
}

// Started, with a copy two seconds old that its program has not handed out yet.
void startWithAHeldCopy(CoordinatorHarness& h) {
    h.app->start();
    h.settle();
    h.pasteboard->copyElsewhere("Can we meet on Thursday?");
    h.pasteboard->pending = true;
    h.ex.advance(std::chrono::seconds(2));
}

// A program slow to hand out what it copied does not hold the panel back: the panel opens
// without the message, and it is offered there when it comes.
TEST(AppCoordinatorPanel, ACopyHandedOutAfterThePanelOpenedIsOfferedInThatShowing) {
    CoordinatorHarness h;
    startWithAHeldCopy(h);
    h.app->showPanel();
    h.settle();
    ASSERT_TRUE(h.app->panel().isVisible());
    EXPECT_FALSE(h.app->model().copiedText().has_value());
    EXPECT_EQ(h.pasteboard->reads, 0);

    h.pasteboard->handOut();
    ASSERT_TRUE(h.app->model().copiedText().has_value());
    EXPECT_EQ(h.app->model().copiedText()->text, "Can we meet on Thursday?");
    EXPECT_TRUE(h.app->model().isReplyMode());
}

// What comes after the panel was hidden, or hidden and shown again, belongs to no showing but
// the one that asks for it.
TEST(AppCoordinatorPanel, ALateCopyLandsOnlyInTheShowingThatAskedForIt) {
    for (const bool showAgain : {false, true}) {
        SCOPED_TRACE(showAgain);
        CoordinatorHarness h;
        startWithAHeldCopy(h);
        h.grabber->press(KeyCombo::optionSpace);
        h.ex.runReady();
        ASSERT_TRUE(h.app->panel().isVisible());
        h.grabber->press(KeyCombo::optionSpace);
        h.ex.runReady();
        ASSERT_FALSE(h.app->panel().isVisible());
        const auto asked = h.pasteboard->waiting.size();
        if (showAgain) {
            h.grabber->press(KeyCombo::optionSpace);
            h.ex.runReady();
            ASSERT_TRUE(h.app->panel().isVisible());
            EXPECT_EQ(h.pasteboard->waiting.size(), asked + 1);
        }

        h.pasteboard->handOut();
        // Offered once, by the showing on screen; a hidden panel takes nothing.
        EXPECT_EQ(h.app->model().copiedText().has_value(), showAgain);
        EXPECT_EQ(h.pasteboard->reads, showAgain ? 1 : 0);
    }
}

// With offering switched off, a copy that comes late is not taken up either.
TEST(AppCoordinatorPanel, ALateCopyFollowsThePreferenceToOfferCopies) {
    CoordinatorHarness h;
    startWithAHeldCopy(h);
    h.app->showPanel();
    h.settle();
    h.app->settings().setOfferCopiedText(false);
    h.pasteboard->handOut();
    EXPECT_FALSE(h.app->model().copiedText().has_value());
    EXPECT_EQ(h.pasteboard->reads, 0);
}

// Counts the times a file is written in full: replaced by a rename (a temporary file beside it)
// or closed after writing. The kernel queues the events as they happen, so reading them after the
// writes misses none.
class FileWrites {
public:
    explicit FileWrites(const std::filesystem::path& file)
        : name_(file.filename().string()), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileWrites() {
        if (fd_ >= 0) close(fd_);
    }
    FileWrites(const FileWrites&) = delete;
    FileWrites& operator=(const FileWrites&) = delete;

    bool watching() const { return fd_ >= 0; }
    int count() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return count_;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name_ == event->name) ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    std::string name_;
    int fd_;
    int count_ = 0;
};

TEST(AppCoordinatorPanel, OneDragWritesTheSettingsFileOnce) {
    CoordinatorHarness h({.settingsFile = std::string(R"({"settings.placement": "top"})")});
    h.app->start();
    h.settle();
    h.app->showPanel();
    h.settle();
    QuickPanel& panel = h.app->panel().panel();
    ASSERT_TRUE(panel.isVisible());
    QQuickItem* background = visibleItemNamed(panel.contentItem(), QStringLiteral("cardBackground"));
    ASSERT_NE(background, nullptr);
    const QPoint grip = background->mapToScene(QPointF(40, 8)).toPoint();

    FileWrites writes(h.settingsPath);
    ASSERT_TRUE(writes.watching());
    QTest::mousePress(&panel, Qt::LeftButton, Qt::NoModifier, grip);
    QTest::mouseMove(&panel, grip + QPoint(-100, 40));
    h.settle();
    ASSERT_TRUE(panel.userMoving());
    QTest::mouseRelease(&panel, Qt::LeftButton, Qt::NoModifier, grip + QPoint(-100, 40));
    h.settle();

    // The position and the placement that follows it are one store: one write of the file.
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(h.app->settings().placement(), PanelPlacement::remembered);
    EXPECT_TRUE(h.app->settings().rememberedPosition().has_value());
    // Both are in the file the next launch reads.
    AppSettings reread(h.settingsPath);
    EXPECT_EQ(reread.placement(), PanelPlacement::remembered);
    EXPECT_EQ(reread.rememberedPosition(), h.app->settings().rememberedPosition());
}

TEST(AppCoordinatorPanel, AfterACopyThePanelHidesAndPastesAsTheSettingsSay) {
    struct Case {
        bool closeAfterCopy, pasteAfterCopy, canPost, secureInput;
        bool hidden, pasted;
    };
    const std::vector<Case> cases{
        {false, false, true, false, false, false}, {true, false, true, false, true, false},
        {false, true, true, false, true, true},    {true, true, true, false, true, true},
        {true, true, false, false, true, false},   {true, true, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.closeAfterCopy << c.pasteAfterCopy << c.canPost << c.secureInput);
        CoordinatorHarness h;
        h.app->settings().setCloseAfterCopy(c.closeAfterCopy);
        h.app->settings().setPasteAfterCopy(c.pasteAfterCopy);
        h.pasteSystem->canPost = c.canPost;
        h.pasteSystem->secureInput = c.secureInput;
        h.app->start();
        h.settle();
        h.app->showPanel();
        h.settle();
        h.app->handleDidCopy();
        h.ex.advance(std::chrono::seconds(2));
        EXPECT_EQ(!h.app->panel().isVisible(), c.hidden);
        EXPECT_EQ(!h.pasteSystem->postedInto.empty(), c.pasted);
        if (c.pasted) {
            EXPECT_EQ(h.pasteSystem->postedInto.front(), *h.frontmostWindow);
        }
        EXPECT_EQ(h.pasteSystem->permissionRequests, 0);
    }
}

// The paste's slow lookups are made while the copied flag shows, so that they add nothing to the
// time the user waits for the text; nothing else of the paste happens before the wait ends.
TEST(AppCoordinatorPanel, ACopyReadiesThePasteDuringTheWaitWhenPastingIsOn) {
    for (const bool pasteAfterCopy : {true, false}) {
        SCOPED_TRACE(pasteAfterCopy);
        CoordinatorHarness h({.signedIn = true});
        h.answerConfig();
        h.answerAccount();
        h.server.on("POST", "/api/v1/ai/compose",
                    StubResponse::json(200, json::dump(json::Json{{"text", "See you at ten."}})));
        h.app->settings().setPasteAfterCopy(pasteAfterCopy);
        h.app->start();
        h.settle();
        h.app->showPanel();
        h.settle();
        h.app->model().setDraft(QStringLiteral("say when we meet"));
        h.app->model().submit();
        h.settle();
        ASSERT_EQ(h.pasteSystem->preparations, 0);

        h.app->model().copyResult();
        EXPECT_EQ(h.pasteSystem->preparations, pasteAfterCopy ? 1 : 0);
        EXPECT_EQ(h.pasteSystem->targets, 0);
        EXPECT_TRUE(h.app->panel().isVisible());
        h.ex.advance(QuickBarModel::copiedFlagTime);
        EXPECT_EQ(h.pasteSystem->postedInto,
                  pasteAfterCopy ? std::vector<AppWindow>{*h.frontmostWindow} : std::vector<AppWindow>{});
        EXPECT_EQ(h.pasteSystem->preparations, pasteAfterCopy ? 1 : 0);
    }
}

TEST(AppCoordinatorPanel, TheHotKeyDuringAWaitingPasteCancelsIt) {
    CoordinatorHarness h;
    h.app->settings().setPasteAfterCopy(true);
    h.app->start();
    h.settle();
    h.app->showPanel();
    h.settle();
    h.pasteSystem->active = false;  // the window manager has not activated the window yet
    h.app->handleDidCopy();
    ASSERT_TRUE(h.pasteSystem->isWaiting());
    h.ex.advance(std::chrono::milliseconds(100));

    // The hot key within the wait, then Escape; meanwhile the window becomes active.
    h.grabber->press(KeyCombo::optionSpace);
    h.ex.runReady();
    ASSERT_TRUE(h.app->panel().isVisible());
    EXPECT_FALSE(h.pasteSystem->isWaiting());
    h.app->panel().onEscape();
    EXPECT_FALSE(h.app->panel().isVisible());
    h.pasteSystem->setActive(true);
    h.ex.advance(std::chrono::seconds(2));
    EXPECT_TRUE(h.pasteSystem->postedInto.empty());

    // A copy from the panel shown again pastes as usual.
    h.app->showPanel();
    h.settle();
    h.app->handleDidCopy();
    h.ex.advance(std::chrono::seconds(2));
    EXPECT_EQ(h.pasteSystem->postedInto, std::vector<AppWindow>{*h.frontmostWindow});
}

// --- the shortcut

struct ShortcutCase {
    const char* name;
    KeyCombo stored;
    std::set<KeyCombo> takenByOthers;  // grabs fail
    std::set<KeyCombo> usedBySystem;   // never tried
    std::optional<KeyCombo> registered;
    KeyCombo storedAfter;
    std::optional<std::string> note;
};

TEST(AppCoordinatorShortcut, StartRegistersTheStoredShortcutOrAFallback) {
    const KeyCombo third{49, KeyCombo::primaryModifiers};
    const KeyCombo ctrlK{40, KeyCombo::command | KeyCombo::option};
    const std::vector<ShortcutCase> cases{
        {"default free", KeyCombo::optionSpace, {}, {}, KeyCombo::optionSpace, KeyCombo::optionSpace, std::nullopt},
        {"default taken",
         KeyCombo::optionSpace,
         {KeyCombo::optionSpace},
         {},
         KeyCombo::controlOptionSpace,
         KeyCombo::controlOptionSpace,
         "Alt+Space is taken, so Super+Alt+Space is used instead."},
        {"default used by the system, first fallback taken",
         KeyCombo::optionSpace,
         {KeyCombo::controlOptionSpace},
         {KeyCombo::optionSpace},
         third,
         third,
         "Alt+Space is taken, so Ctrl+Super+Alt+Space is used instead."},
        {"all three taken",
         KeyCombo::optionSpace,
         {KeyCombo::optionSpace, KeyCombo::controlOptionSpace, third},
         {},
         std::nullopt,
         KeyCombo::optionSpace,
         "Alt+Space is used by another application."},
        {"own shortcut taken: no fallback",
         ctrlK,
         {ctrlK},
         {},
         std::nullopt,
         ctrlK,
         "Ctrl+Alt+K is used by another application."},
        {"a saved fallback is tried alone",
         KeyCombo::controlOptionSpace,
         {KeyCombo::controlOptionSpace},
         {},
         std::nullopt,
         KeyCombo::controlOptionSpace,
         "Super+Alt+Space is used by another application."},
    };
    for (const ShortcutCase& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        h.app->settings().setShortcut({c.stored.keyCode, c.stored.modifiers});
        h.grabber->taken = c.takenByOthers;
        h.usedBySystem = c.usedBySystem;
        h.app->start();
        EXPECT_EQ(h.app->hotKeys().registered(), c.registered);
        EXPECT_EQ((KeyCombo{h.app->settings().shortcut().keyCode, h.app->settings().shortcut().modifiers}),
                  c.storedAfter);
        EXPECT_EQ(h.app->shortcutNote().transform(text), c.note);
        for (const KeyCombo& system : c.usedBySystem)
            EXPECT_EQ(std::count(h.grabber->attempts.begin(), h.grabber->attempts.end(), system), 0);
        // The file holds what the object says.
        AppSettings reread(h.settingsPath);
        EXPECT_EQ(reread.shortcut(), h.app->settings().shortcut());
    }
}

TEST(AppCoordinatorShortcut, ARecordedCombinationIsRegisteredOrRefusedWithANote) {
    const KeyCombo recorded{40, KeyCombo::command | KeyCombo::option};  // Ctrl+Alt+K
    struct Case {
        const char* name;
        bool system, taken, grabsFailAfterStart;
        std::optional<KeyCombo> registered;
        KeyCombo stored;
        std::optional<std::string> note;
    };
    const std::vector<Case> cases{
        {"free", false, false, false, recorded, recorded, std::nullopt},
        {"used by the system", true, false, false, KeyCombo::optionSpace, KeyCombo::optionSpace,
         "Ctrl+Alt+K is reserved by the system. Choose another shortcut."},
        {"taken by another program", false, true, false, KeyCombo::optionSpace, KeyCombo::optionSpace,
         "Ctrl+Alt+K is used by another application."},
        {"taken, and the previous one cannot be registered again", false, true, true, std::nullopt,
         KeyCombo::optionSpace,
         "Ctrl+Alt+K is used by another application.\nAlt+Space could not be set again, so no shortcut works now."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        h.app->start();
        ASSERT_EQ(h.app->hotKeys().registered(), std::optional<KeyCombo>(KeyCombo::optionSpace));
        if (c.system) h.usedBySystem.insert(recorded);
        if (c.taken) h.grabber->taken.insert(recorded);
        if (c.grabsFailAfterStart) {
            h.grabber->failing = true;
            h.app->hotKeys().unregister();  // the grab went away with the connection
        }
        h.app->changeShortcut(recorded);
        EXPECT_EQ(h.app->hotKeys().registered(), c.registered);
        EXPECT_EQ((KeyCombo{h.app->settings().shortcut().keyCode, h.app->settings().shortcut().modifiers}), c.stored);
        EXPECT_EQ(h.app->shortcutNote().transform(text), c.note);
        if (c.registered) {
            // The shortcut in force still opens the panel.
            h.grabber->press(*c.registered);
            h.ex.runReady();
            EXPECT_TRUE(h.app->panel().isVisible());
        }
    }
}

// A window manager that binds its keys on each window it manages (metacity) can be asked only once
// it manages one. Until it has answered, the default in force is asked about again at each change
// of the managed windows; held, it gives way to its fallback as at start, which the menu and the
// General settings then name. The subscription lasts only until the answer.
TEST(AppCoordinatorShortcut, TheDefaultIsAskedAboutAgainUntilTheWindowManagerCanAnswer) {
    using Holds = std::optional<std::set<KeyCombo>>;
    const KeyCombo ctrlK{40, KeyCombo::command | KeyCombo::option};
    struct Case {
        const char* name;
        KeyCombo stored;
        Holds atStart;
        std::vector<Holds> later;  // the answers at the changes of the managed windows, in order
        bool watchedAtStart;
        KeyCombo registered;  // in the end, and stored
        std::optional<std::string> note;
    };
    const Holds unknown = std::nullopt;
    const Holds altSpace = std::set<KeyCombo>{KeyCombo::optionSpace};
    const Holds nothing = std::set<KeyCombo>{};
    const std::string fallback = "Alt+Space is taken, so Super+Alt+Space is used instead.";
    const std::vector<Case> cases{
        {"held, asked at start", KeyCombo::optionSpace, altSpace, {}, false, KeyCombo::controlOptionSpace, fallback},
        {"free, asked at start", KeyCombo::optionSpace, nothing, {}, false, KeyCombo::optionSpace, std::nullopt},
        {"held, asked once a window came",
         KeyCombo::optionSpace,
         unknown,
         {unknown, altSpace, altSpace},
         true,
         KeyCombo::controlOptionSpace,
         fallback},
        {"free, asked once a window came",
         KeyCombo::optionSpace,
         unknown,
         {nothing, altSpace},
         true,
         KeyCombo::optionSpace,
         std::nullopt},
        {"a recorded combination is not the default", ctrlK, unknown, {altSpace}, false, ctrlK, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        h.app->settings().setShortcut({c.stored.keyCode, c.stored.modifiers});
        h.windowManagerHolds = c.atStart;
        h.app->start();
        EXPECT_EQ(static_cast<bool>(h.managedWindowsWatch), c.watchedAtStart);
        for (const Holds& answer : c.later) {
            h.windowManagerHolds = answer;
            if (h.managedWindowsChanged) h.managedWindowsChanged();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(static_cast<bool>(h.managedWindowsWatch), !answer.has_value())
                << "watched until the window manager answered";
        }
        EXPECT_EQ(h.app->hotKeys().registered(), std::optional<KeyCombo>(c.registered));
        EXPECT_EQ((KeyCombo{h.app->settings().shortcut().keyCode, h.app->settings().shortcut().modifiers}),
                  c.registered);
        EXPECT_EQ(h.app->shortcutNote().transform(text), c.note);
        EXPECT_EQ(h.grabber->held.size(), 1u) << "one combination held";
        EXPECT_TRUE(
            menuItem(*h.app, "menu.open")->text().endsWith(QString::fromStdString(c.registered.displayString())));
        // The shortcut in force opens the bar.
        h.grabber->press(c.registered);
        EXPECT_TRUE(h.app->panel().isVisible());
    }
}

TEST(AppCoordinatorShortcut, RecordingReleasesTheGrabAndTakesItBackAfter) {
    CoordinatorHarness h;
    h.app->start();
    h.app->setShortcutSuspended(true);
    EXPECT_TRUE(h.grabber->held.empty());
    h.app->setShortcutSuspended(false);
    EXPECT_TRUE(h.grabber->held.contains(KeyCombo::optionSpace));
    // The stored shortcut recorded again registers without a note.
    h.app->setShortcutSuspended(true);
    h.app->setShortcutSuspended(false);
    h.app->changeShortcut(KeyCombo::optionSpace);
    EXPECT_EQ(h.app->hotKeys().registered(), std::optional<KeyCombo>(KeyCombo::optionSpace));
    EXPECT_FALSE(h.app->shortcutNote().has_value());
}

// --- links and pages

// Signed out, the plain page opens at once, whatever account record the store may still hold:
// the hand-off is not asked for. Without a session the client refuses a request before the
// network, so the store's loading state shows whether one was made.
TEST(AppCoordinatorLinks, PaymentSignedOutOpensThePlainPageWithoutAskingTheService) {
    for (const bool heldRecord : {false, true}) {
        SCOPED_TRACE(heldRecord ? "a record in the store" : "no record");
        CoordinatorHarness h;
        h.app->start();
        h.settle();
        if (heldRecord) h.app->account().apply(*MeResponse::fromJson(*json::parse(accountRecord())));
        const auto before = h.server.requests().size();
        h.app->openPayment();
        EXPECT_EQ(h.opener->opened, (std::vector<std::string>{h.server.baseURL() + "/payment"}));
        EXPECT_FALSE(h.accountLoadingAfterQueuedWork());
        h.settle();
        EXPECT_EQ(h.server.requests().size(), before);
        EXPECT_EQ(h.opener->opened.size(), 1u);
    }
}

TEST(AppCoordinatorLinks, PaymentSignedInOpensTheHandOffOrFallsBack) {
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig();
    h.answerAccount();
    h.app->start();
    h.settle();
    // The stand-in is plain http: its hand-off link is refused and the plain page opens.
    h.server.on("POST", "/api/v1/web/payment-handoff",
                StubResponse::json(200, R"({"url": "http://127.0.0.1/pay?token=x"})"));
    h.app->openPayment();
    h.settle();
    ASSERT_EQ(h.opener->opened.size(), 1u);
    EXPECT_EQ(h.opener->opened.front(), h.server.baseURL() + "/payment");
}

TEST(AppCoordinatorLinks, AccountDeletionOpensOnlyASafeLinkOfTheService) {
    struct Case {
        const char* name;
        std::optional<std::string> legal;  // the config's legal block
        std::string expected;              // empty: the web page
    };
    const std::vector<Case> cases{
        {"no legal block", std::nullopt, ""},
        {"no deletion link", R"({"terms_version": "t", "privacy_version": "p"})", ""},
        {"https link",
         R"({"terms_version": "t", "privacy_version": "p", "account_deletion_url": "https://penwise.example/delete"})",
         "https://penwise.example/delete"},
        {"plain http link",
         R"({"terms_version": "t", "privacy_version": "p", "account_deletion_url": "http://penwise.example/delete"})",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        h.server.on("GET", "/api/v1/config",
                    StubResponse::json(200, c.legal ? R"({"legal": )" + *c.legal + "}" : std::string("{}")));
        h.app->start();
        h.settle();
        h.app->openAccountDeletion();
        ASSERT_EQ(h.opener->opened.size(), 1u);
        EXPECT_EQ(h.opener->opened.front(), c.expected.empty() ? h.server.baseURL() + "/account/delete" : c.expected);
    }
}

TEST(AppCoordinatorLinks, UnsafeLinksAreRefused) {
    CoordinatorHarness h;
    h.app->start();
    for (const char* link : {"file:///etc/passwd", "penwise-helper://run?x=1", "http://penwise.example/terms"}) {
        SCOPED_TRACE(link);
        auto url = Url::parse(link);
        ASSERT_TRUE(url);
        h.app->openLink(*url);
    }
    EXPECT_TRUE(h.opener->opened.empty());
    h.app->openLink(*Url::parse("https://penwise.example/terms"));
    EXPECT_EQ(h.opener->opened, (std::vector<std::string>{"https://penwise.example/terms"}));
}

TEST(AppCoordinatorLinks, LinksTheViewsOpenGoThroughTheSameChecks) {
    CoordinatorHarness h;
    h.app->start();
    // Our own configured site may be plain http (a local stand-in); others must be https.
    h.app->openExternalUrl(QUrl(QString::fromStdString(h.server.baseURL() + "/payment")));
    h.app->openExternalUrl(QUrl(QStringLiteral("http://elsewhere.example/terms")));
    h.app->openExternalUrl(QUrl(QStringLiteral("https://elsewhere.example/terms")));
    h.app->model().openLink(*Url::parse("http://elsewhere.example/privacy"));
    EXPECT_EQ(h.opener->opened,
              (std::vector<std::string>{h.server.baseURL() + "/payment", "https://elsewhere.example/terms"}));
}

// One rule for the service's links: what the quick bar shows (the Support button, the consent
// links) is exactly what the coordinator then opens. https anywhere, plain http only on the
// service's own address (the local stand-in).
TEST(AppCoordinatorLinks, TheQuickBarShowsExactlyTheLinksThatOpen) {
    struct Case {
        std::string link;  // relative links are made absolute on the stand-in's own address
        bool opens;
    };
    const std::vector<Case> cases = {
        {"https://help.example/support", true},
        {"http://help.example/support", false},
        {"/support", true},
        {"ftp://help.example/support", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        CoordinatorHarness h({.signedIn = true});
        const std::string link = c.link.starts_with("/") ? h.server.baseURL() + c.link : c.link;
        json::Json legal = {{"terms_version", "t2"},  {"privacy_version", "p3"}, {"support_url", link},
                            {"privacy_url", link},    {"terms_url", link}};
        h.server.on("GET", "/api/v1/config", StubResponse::json(200, json::dump(json::Json{{"legal", legal}})));
        h.answerAccount();
        h.server.on("POST", "/api/v1/ai/compose", StubResponse::error(403, "PRO_DEVICE_LIMIT_REACHED"));
        h.app->start();
        h.settle();
        h.app->model().setDraft(QStringLiteral("Write to the team"));
        h.app->model().submit();
        h.settle();
        ASSERT_NE(h.app->quickBarView(), nullptr);
        QQuickItem* root = h.app->quickBarView()->item();
        QQuickItem* action = visibleItemNamed(root, QStringLiteral("issueAction"));
        ASSERT_NE(action, nullptr);
        const bool supportShown = action->property("text").toString() == QStringLiteral("Contact Support");
        EXPECT_EQ(supportShown, c.opens);
        QMetaObject::invokeMethod(action, "clicked");
        h.settle();
        EXPECT_EQ(h.opener->opened, c.opens ? std::vector<std::string>{link} : std::vector<std::string>{});

        // The consent card's links follow the same rule.
        h.server.on("GET", "/api/v1/me", StubResponse::json(200, accountRecord(5, false)));
        h.app->account().refreshMe(0);
        h.settle();
        ASSERT_TRUE(h.app->model().needsConsent());
        EXPECT_EQ(visibleItemNamed(root, QStringLiteral("privacyLink")) != nullptr, c.opens);
        EXPECT_EQ(visibleItemNamed(root, QStringLiteral("termsLink")) != nullptr, c.opens);
    }
}

// --- diagnostics and appearance

TEST(AppCoordinatorDiagnostics, CopiesSixLinesWithoutAnAccountRecord) {
    AppConfiguration configuration{.backendBaseURL = *Url::parse("file:///run/penwise/api"),
                                   .appVersion = "1.2",
                                   .build = "45",
                                   .platform = "macos",
                                   .osVersion = "6.1.0",
                                   .bundleIdentifier = "kz.penwise.desktop"};
    CoordinatorHarness h({.configuration = configuration});
    h.app->copyDiagnostics();
    ASSERT_EQ(h.pasteboard->writes.size(), 1u);
    EXPECT_EQ(h.pasteboard->writes.front(),
              "Pen Wise 1.2 (45)\n"
              "Debian GNU/Linux 12 (bookworm) 6.1.0, Test Machine\n"
              "Server: -/run/penwise/api\n"
              "Signed in: no, consent: -\n"
              "Voice: off, shortcut: " +
                  KeyCombo::optionSpace.displayString() +
                  "\n"
                  "Last problem: none");
}

TEST(AppCoordinatorDiagnostics, NamesTheServerTheConsentAndTheLastProblem) {
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig(true);
    h.answerAccount();
    h.server.on("POST", "/api/v1/ai/compose", StubResponse::error(503, APIErrorCode::providerUnavailable));
    h.app->start();
    h.settle();
    h.app->model().setDraft(QStringLiteral("write a note"));
    h.app->model().submit();
    h.settle();
    const std::string diagnostics = h.app->diagnosticsText();
    EXPECT_NE(diagnostics.find("\nServer: 127.0.0.1/\n"), std::string::npos) << diagnostics;
    EXPECT_NE(diagnostics.find("\nSigned in: yes, consent: yes\n"), std::string::npos) << diagnostics;
    EXPECT_NE(diagnostics.find("\nVoice: on, shortcut: "), std::string::npos) << diagnostics;
    EXPECT_TRUE(diagnostics.ends_with("\nLast problem: generation(aiUnavailable)")) << diagnostics;
}

TEST(AppCoordinatorAppearance, AppliesOurPaletteAndPutsTheDesktopsBack) {
    CoordinatorHarness h;
    const QPalette desktop = QGuiApplication::palette();
    h.app->start();
    h.app->settings().setAppearance(AppearancePreference::dark);
    h.app->applyAppearance();
    EXPECT_TRUE(h.app->darkAppearance());
    EXPECT_LT(QGuiApplication::palette().color(QPalette::Window).lightness(), 80);
    EXPECT_TRUE(qApp->property("darkAppearance").toBool());
    h.app->settings().setAppearance(AppearancePreference::light);
    h.app->applyAppearance();
    EXPECT_FALSE(h.app->darkAppearance());
    EXPECT_GT(QGuiApplication::palette().color(QPalette::Window).lightness(), 200);
    h.app->settings().setAppearance(AppearancePreference::system);
    h.app->applyAppearance();
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), desktop.color(QPalette::Window));
}

// The quick bar gets the appearance at start and every change after it; an opaque panel's
// window (the card's rounded corners) goes dark with it.
TEST(AppCoordinatorAppearance, TheQuickBarFollowsTheAppearance) {
    CoordinatorHarness h;
    h.app->settings().setAppearance(AppearancePreference::dark);
    h.app->start();
    QuickBarView* view = h.app->quickBarView();
    ASSERT_NE(view, nullptr);
    QQuickWindow& panel = h.app->panel().panel();
    EXPECT_TRUE(view->darkAppearance());
    EXPECT_LT(panel.color().lightnessF(), 0.5);
    for (auto [preference, dark] :
         {std::pair{AppearancePreference::light, false}, std::pair{AppearancePreference::dark, true},
          std::pair{AppearancePreference::light, false}}) {
        h.app->settings().setAppearance(preference);
        h.app->applyAppearance();
        EXPECT_EQ(view->darkAppearance(), dark);
        EXPECT_EQ(panel.color().lightnessF() < 0.5, dark);
    }
    EXPECT_EQ(panel.color(), QColor(Qt::white));
}

// With "system", the desktop's window colour decides, as the settings window's QML decides it:
// dark below half lightness, whatever the text colour.
TEST(AppCoordinatorAppearance, SystemFollowsTheDesktopsWindowColour) {
    struct Case {
        const char* name;
        QColor window, text;
        bool dark;
    };
    const std::vector<Case> cases = {
        {"light desktop", QColor(0xef, 0xf0, 0xf1), QColor(0x23, 0x26, 0x29), false},
        {"dark desktop", QColor(0x2a, 0x2e, 0x32), QColor(0xfc, 0xfc, 0xfc), true},
        {"grey window under black text", QColor(0x70, 0x70, 0x70), QColor(0x00, 0x00, 0x00), true},
    };
    ensureOffscreenApplication();
    const QPalette before = QGuiApplication::palette();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette desktop = before;
        desktop.setColor(QPalette::Window, c.window);
        desktop.setColor(QPalette::WindowText, c.text);
        QGuiApplication::setPalette(desktop);
        {
            CoordinatorHarness h;
            h.app->settings().setAppearance(AppearancePreference::system);
            h.app->start();
            ASSERT_NE(h.app->quickBarView(), nullptr);
            EXPECT_EQ(h.app->darkAppearance(), c.dark);
            EXPECT_EQ(h.app->quickBarView()->darkAppearance(), c.dark);
            EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), c.window);
        }
        QGuiApplication::setPalette(before);
    }
}

// --- session

TEST(AppCoordinatorSession, SignInAndSessionEventsReachTheAccount) {
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig();
    h.answerAccount();
    h.app->start();
    h.settle();
    ASSERT_TRUE(h.app->account().me().has_value());
    h.app->handleSessionEvent(SessionEvent::signedOut());
    EXPECT_FALSE(h.app->auth().isSignedIn());
    EXPECT_FALSE(h.app->account().me().has_value());
}

// Fault: a session the service refused while sending fell back to the bare sign-in row and the
// draft and the copied message were gone after signing in again. Through the coordinator's own
// wiring (the end of the session clears the account record): the issue stays under the sign-in
// row, the draft and the message wait for the same user, another user finds the bar empty, and
// the user's own sign-out empties it at once.
TEST(AppCoordinatorSession, ARefusedSessionKeepsTheDraftForTheSameUser) {
    enum class Then { sameUser, otherUser, ownSignOut };
    for (const Then then : {Then::sameUser, Then::otherUser, Then::ownSignOut}) {
        SCOPED_TRACE(static_cast<int>(then));
        CoordinatorHarness h({.signedIn = true});
        h.answerConfig();
        h.answerAccount();
        h.app->start();
        h.settle();
        h.pasteboard->copyElsewhere("Can we meet on Thursday?");
        h.ex.advance(std::chrono::seconds(2));
        h.app->showPanel();
        h.settle();
        QuickBarModel& model = h.app->model();
        ASSERT_TRUE(model.copiedText().has_value());
        model.setDraft(QStringLiteral("say yes"));

        // The service refuses the token and its refresh while the reply is being sent.
        h.server.on("POST", "/api/v1/ai/reply", StubResponse::error(401, "UNAUTHORIZED"));
        h.server.on("POST", "/api/v1/auth/refresh", StubResponse::error(401, "UNAUTHORIZED"));
        model.replyTo(QStringLiteral("client"));
        h.settle();
        ASSERT_FALSE(h.app->auth().isSignedIn());
        EXPECT_FALSE(h.app->account().me().has_value());
        ASSERT_TRUE(model.issue().has_value());
        EXPECT_EQ(model.issue()->generationError->kind(), GenerationError::Kind::signedOut);
        QQuickItem* root = h.app->quickBarView()->item();
        EXPECT_NE(visibleItemNamed(root, QStringLiteral("signInRow")), nullptr);
        EXPECT_NE(visibleItemNamed(root, QStringLiteral("issueCard")), nullptr);
        EXPECT_EQ(model.draft(), QStringLiteral("say yes"));
        ASSERT_TRUE(model.copiedText().has_value());

        if (then == Then::ownSignOut) {
            h.server.on("POST", "/api/v1/auth/logout", StubResponse::json(200, "{}"));
            h.app->signOut();
            h.settle();
            EXPECT_TRUE(model.draft().isEmpty());
            EXPECT_FALSE(model.copiedText().has_value());
            EXPECT_FALSE(model.issue().has_value());
            continue;
        }

        // Signing in again, as the same user or another.
        const std::string user = then == Then::sameUser ? "user-1" : "user-2";
        h.server.on("POST", "/api/v1/auth/email/otp/request",
                    StubResponse::json(200, R"({"masked_email": "p***", "code_length": 6})"));
        h.server.on("POST", "/api/v1/auth/email/otp/verify",
                    StubResponse::json(200, R"({"access_token": "access-2", "refresh_token": "refresh-2",
                        "expires_in": 900, "device_id": "device-1",
                        "user": {"id": ")" + user + R"(", "email": "person@example.com"}})"));
        h.answerAccount();
        model.signIn()->setEmailInput(QStringLiteral("person@example.com"));
        model.signIn()->submitEmail();
        h.settle();
        model.signIn()->setCodeInput(QStringLiteral("123456"));
        model.signIn()->submitCode();
        h.settle();
        ASSERT_TRUE(h.app->auth().isSignedIn());
        EXPECT_FALSE(model.issue().has_value());  // the reason of the sign-out has done its work
        if (then == Then::sameUser) {
            EXPECT_EQ(model.draft(), QStringLiteral("say yes"));
            ASSERT_TRUE(model.copiedText().has_value());
            EXPECT_EQ(model.copiedText()->text, "Can we meet on Thursday?");
            EXPECT_EQ(model.modeKind(), QuickBarModel::Mode::reply);
        } else {
            EXPECT_TRUE(model.draft().isEmpty());
            EXPECT_FALSE(model.copiedText().has_value());
        }
    }
}

TEST(AppCoordinatorSession, WakingUpRefreshesAnAccountOlderThanTenSeconds) {
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig();
    h.answerAccount();
    h.app->start();
    h.settle();
    ASSERT_TRUE(h.wake);
    const auto before = h.server.count("GET", "/api/v1/me");
    h.wake();
    h.settle();
    EXPECT_EQ(h.server.count("GET", "/api/v1/me"), before);
    h.ex.advance(std::chrono::seconds(11));
    h.wake();
    h.settle();
    EXPECT_EQ(h.server.count("GET", "/api/v1/me"), before + 1);
}

}  // namespace
}  // namespace penwise::testing

namespace penwise::testing {
namespace {

TEST(AppCoordinatorMenuActions, TheItemsReachTheirFlows) {
    CoordinatorHarness h;
    h.app->start();
    h.settle();
    ASSERT_NE(menuItem(*h.app, "menu.open"), nullptr);
    menuItem(*h.app, "menu.open")->trigger();
    EXPECT_TRUE(h.app->panel().isVisible());
    // Settings hide the panel and make the window once.
    menuItem(*h.app, "menu.settings")->trigger();
    EXPECT_FALSE(h.app->panel().isVisible());
    SettingsWindowController* window = h.app->settingsWindow();
    ASSERT_NE(window, nullptr);
    h.app->showAccountSettings();
    EXPECT_EQ(h.app->settingsWindow(), window);
    EXPECT_EQ(window->currentTab(), SettingsWindowController::accountTab);
    menuItem(*h.app, "menu.updates")->trigger();
    EXPECT_EQ(h.opener->opened, (std::vector<std::string>{h.server.baseURL() + "/mac"}));
    menuItem(*h.app, "menu.quit")->trigger();
    EXPECT_EQ(h.quits, 1);
}

// The tray icon shows ahead of the rest of the start, with the shortcut already held (the menu
// names it); the menu or the shortcut used in between starts the rest first, once, and the flow
// it asked for follows.
TEST(AppCoordinatorMenuActions, TheIconComesFirstAndItsMenuStartsTheRest) {
    for (const bool byShortcut : {false, true}) {
        SCOPED_TRACE(byShortcut ? "the shortcut" : "the menu");
        CoordinatorHarness h;
        h.usedBySystem = {KeyCombo::optionSpace};
        h.app->showStatusItem();
        ASSERT_NE(h.app->statusItem(), nullptr);
        StatusItemController* const icon = h.app->statusItem();
        EXPECT_FALSE(h.app->isRunning());
        EXPECT_EQ(h.app->hotKeys().registered(), std::optional<KeyCombo>(KeyCombo::controlOptionSpace));
        EXPECT_TRUE(menuItem(*h.app, "menu.open")->text().endsWith(QStringLiteral("Super+Alt+Space")))
            << menuItem(*h.app, "menu.open")->text().toStdString();
        EXPECT_TRUE(h.server.requests().empty());
        if (byShortcut)
            h.grabber->press(KeyCombo::controlOptionSpace);
        else
            menuItem(*h.app, "menu.open")->trigger();
        EXPECT_TRUE(h.app->isRunning());
        EXPECT_TRUE(h.app->panel().isVisible());
        EXPECT_NE(h.app->quickBarView(), nullptr) << "the bar shows its own content";
        EXPECT_EQ(h.app->hotKeys().registered(), std::optional<KeyCombo>(KeyCombo::controlOptionSpace));
        EXPECT_EQ(h.app->statusItem(), icon) << "start() keeps the icon already shown";
        h.settle();
        // The launch refresh and the panel's own.
        const auto configs = h.server.count("GET", "/api/v1/config");
        EXPECT_EQ(configs, 2u);
        // A later start() does nothing more.
        h.app->start();
        h.settle();
        EXPECT_EQ(h.server.count("GET", "/api/v1/config"), configs);
        EXPECT_EQ(h.app->statusItem(), icon);
        EXPECT_EQ(h.grabber->attempts.size(), 1u);
    }
}

// The tray menu opened before the rest of the start shows the stored account: opening it reads
// the session (once; the start then reads nothing more).
TEST(AppCoordinatorMenuActions, TheMenuOpenedBeforeTheStartShowsTheStoredAccount) {
    struct Case {
        const char* what;
        bool signedIn;
    };
    for (const Case c : {Case{"signed in", true}, Case{"signed out", false}}) {
        SCOPED_TRACE(c.what);
        CoordinatorHarness h({.signedIn = c.signedIn});
        h.answerConfig();
        h.answerAccount();
        h.app->showStatusItem();
        ASSERT_NE(h.app->statusItem(), nullptr);
        EXPECT_EQ(menuItem(*h.app, "menu.account") != nullptr, c.signedIn);
        EXPECT_EQ(menuItem(*h.app, "menu.sign_in") != nullptr, !c.signedIn);
        if (c.signedIn) {
            EXPECT_EQ(menuItem(*h.app, "menu.account")->text().toStdString(), "person@example.com");
        }
        EXPECT_FALSE(h.app->isRunning());
        h.app->start();
        h.settle();
        EXPECT_EQ(h.app->auth().isSignedIn(), c.signedIn);
        EXPECT_EQ(sessionReads(h.keyringLog).size(), 1u);
    }
}

TEST(AppCoordinatorMenuActions, OnlyTheSettingsWindowBecomingActiveRefreshesTheAccount) {
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig();
    h.answerAccount();
    h.app->start();
    h.settle();
    const auto before = h.server.count("GET", "/api/v1/me");
    // A window becomes active some time after it is shown, by an event of its own: each
    // activation, and any refresh it starts, is waited for before the requests are counted.
    // Opening the panel activates the application too: only the model's own refresh follows,
    // none for the activation.
    h.app->showPanel();
    ASSERT_TRUE(CoordinatorHarness::waitUntilActive(h.app->panel().panel()));
    h.settle();
    const auto opened = h.server.count("GET", "/api/v1/me");
    EXPECT_LE(opened, before + 1);
    h.app->showSettings();
    ASSERT_TRUE(CoordinatorHarness::waitUntilActive(*h.app->settingsWindow()->window()));
    h.settle();
    // Showing the settings window activates it: one refresh.
    const auto shown = h.server.count("GET", "/api/v1/me");
    EXPECT_EQ(shown, opened + 1);
    emit h.app->settingsWindow()->activated();
    h.settle();
    EXPECT_EQ(h.server.count("GET", "/api/v1/me"), shown + 1);
    h.app->stop();
    emit h.app->settingsWindow()->activated();
    h.settle();
    EXPECT_EQ(h.server.count("GET", "/api/v1/me"), shown + 1);
}

TEST(AppCoordinatorMenuActions, DictationFromTheMenuOpensThePanelAndRecords) {
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig(true);
    h.answerAccount();
    h.app->start();
    h.settle();
    menuItem(*h.app, "menu.dictate")->trigger();
    h.settle();
    EXPECT_TRUE(h.app->panel().isVisible());
    EXPECT_EQ(h.app->voice().phase().kind, VoicePhase::Kind::recording);
    EXPECT_EQ(h.capture->starts, 1);
    // A second time while recording starts nothing more.
    h.app->startDictation();
    h.settle();
    EXPECT_EQ(h.capture->starts, 1);
    h.app->voice().cancel();
}

}  // namespace
}  // namespace penwise::testing
