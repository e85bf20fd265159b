// The settings window, its Voice, Account and About panes over the real sign-in session and
// account store (stand-in service on 127.0.0.1, virtual time).
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <fstream>
#include <iterator>

#include "tests/UI/SettingsHarness.h"

namespace penwise::testing {
namespace {

using Tabs = SettingsWindowController;

// The window flags and the fixed size are checked on one window object while the tabs change under
// it. Every pane shares the width of 520, and only the height follows the pane.
TEST(SettingsWindow, IsTitledClosableNotMinimisableAndTakesEachPanesHeight) {
    SettingsHarness h;
    h.open();
    QWindow* window = h.controller->window();
    ASSERT_NE(window, nullptr);
    const auto flags = window->flags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window->title(), QStringLiteral("General"));

    // The user cannot resize it: its least and greatest sizes are its size, for every tab.
    std::vector<int> heights;
    // Heights are pushed in visiting order and read back below with the tab constants as indexes,
    // so this list must stay in the order of those constants.
    for (int tab : {Tabs::generalTab, Tabs::voiceTab, Tabs::accountTab, Tabs::aboutTab}) {
        SCOPED_TRACE(tab);
        h.controller->selectTab(tab);
        h.draw();
        EXPECT_EQ(h.controller->currentTab(), tab);
        EXPECT_EQ(window->width(), 520);
        EXPECT_EQ(window->minimumSize(), window->size());
        EXPECT_EQ(window->maximumSize(), window->size());
        heights.push_back(window->height());
    }
    // Comparing two panes proves that the height really follows the content; a window of one fixed
    // height would satisfy the size checks in the loop as well.
    EXPECT_GT(heights[Tabs::generalTab], heights[Tabs::voiceTab]);
    // The loop ended on the About tab, so the title, which was "General" at the start, has to have
    // followed the selection.
    EXPECT_EQ(window->title(), QStringLiteral("About"));
    EXPECT_EQ(h.text("tabTitle0"), QStringLiteral("General"));
    EXPECT_EQ(h.text("tabTitle1"), QStringLiteral("Voice"));
    EXPECT_EQ(h.text("tabTitle2"), QStringLiteral("Account"));
    EXPECT_EQ(h.text("tabTitle3"), QStringLiteral("About"));

    // A click on a tab selects it.
    h.click("tab1");
    EXPECT_EQ(h.controller->currentTab(), Tabs::voiceTab);
    // One control stands for each pane: the language picker for Voice, the shortcut recorder for
    // General. Checking both shows that the old pane went away as well as the new one coming in.
    EXPECT_TRUE(h.shown("dictationLanguagePicker"));
    EXPECT_FALSE(h.shown("shortcutRecorder"));
}

TEST(SettingsWindow, ClosingHidesTheSameWindowAndTheNextShowingReusesIt) {
    SettingsHarness h;
    h.open(Tabs::aboutTab);
    // The press changes the button's label to "Copied", which serves below as a mark that the pane
    // was kept and not built afresh.
    h.click("diagnosticsButton");
    QWindow* window = h.controller->window();
    window->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());

    // No tab is named here, so the controller itself has to remember that About was selected.
    h.controller->show();
    h.draw();
    // The same pointer means the window was hidden on closing, not destroyed and replaced.
    EXPECT_EQ(h.controller->window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(h.controller->currentTab(), Tabs::aboutTab);
    // The pane's state lives on with the window.
    EXPECT_EQ(h.text("diagnosticsButtonText"), QStringLiteral("Copied"));
}

TEST(SettingsWindow, EscapeAndControlWCloseIt) {
    SettingsHarness h;
    // The pointer is taken before the first showing and used in every round, which relies on the
    // controller keeping one window for its whole life.
    QWindow* window = h.controller->window();
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers(Qt::NoModifier)},
                                         std::pair{Qt::Key_W, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        SCOPED_TRACE(key);
        h.open();
        // Qt matches key shortcuts against the active window, and activation arrives from the
        // window system some time after showing. The wait ends as soon as the window is active;
        // 60000 ms is only the upper limit.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isActive(); }, 60000));
        QTest::keyClick(window, key, modifiers);
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->isVisible());
    }
    // While the shortcut recorder records, Escape only ends the recording.
    h.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isActive(); }, 60000));
    // The click starts a recording, so the Escape that follows belongs to the recorder and must
    // not reach the shortcut that closes the window.
    h.click("shortcutRecorder");
    QTest::keyClick(window, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
}

TEST(SettingsWindow, IsCentredOnTheScreenUnderThePointerAtEveryShowing) {
    SettingsHarness h;
    const auto screens = QGuiApplication::screens();
    // The assertion ends the test before screens[1] is read on a desktop with a single screen.
    ASSERT_GE(screens.size(), 2);
    // The order second, first, second makes each showing after the first change screens, so a
    // window that merely stays where it was fails.
    for (QScreen* screen : {screens[1], screens[0], screens[1]}) {
        SCOPED_TRACE(screen->name().toStdString());
        const QRect area = screen->availableGeometry();
        // The pointer alone picks the screen. The offset of 30 and 40 puts it inside the area,
        // away from the edge shared with the neighbouring screen.
        QCursor::setPos(area.topLeft() + QPoint(30, 40));
        h.controller->show();
        h.draw();
        // geometry() leaves out the window manager's frame, so it is the content that must be
        // centred. One pixel of tolerance covers integer halving: 520 wide on a 1280 wide area
        // starts at 380, ends at 899, and both centres come out as 639.
        const QRect frame = h.controller->window()->geometry();
        EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
        EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1);
        // The user moves it away; the next showing centres it again.
        h.controller->window()->setPosition(area.topLeft());
        // Hiding makes the next show() a new showing. Without it the window would already be
        // visible when the pointer moves to the other screen.
        h.controller->window()->hide();
    }
}

TEST(SettingsWindow, TellsWhenItBecomesActive) {
    SettingsHarness h;
    // The spy has to be connected before the window opens, or an activation during opening would
    // go uncounted.
    QSignalSpy activated(h.controller.get(), &SettingsWindowController::activated);
    h.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->window()->isActive(); }, 60000));
    // The window system may activate a window more than once while it is being shown, so the count
    // has a lower bound only.
    EXPECT_GE(activated.count(), 1);
}

// --- Account

TEST(SettingsAccountPane, SignedOutShowsTheSignInButtonOnlyAndAsksTheServiceNothing) {
    // The account answer is prepared although nobody is signed in. The request count of zero below
    // therefore means that the pane did not ask, not that the service had nothing to give.
    SettingsHarness h(false);
    h.answerAccount();
    h.open(Tabs::accountTab);
    h.settle();
    EXPECT_TRUE(h.shown("signedOutText"));
    EXPECT_EQ(h.text("signedOutText"),
              QStringLiteral("You're not signed in. You can sign in from the Pen Wise panel."));
    EXPECT_TRUE(h.shown("signInButton"));
    for (const char* hidden :
         {"emailRow", "planRow", "balanceRow", "refreshButton", "plansButton", "signOutButton", "deleteAccountButton"})
        EXPECT_FALSE(h.shown(hidden)) << hidden;
    EXPECT_EQ(h.accountRequests(), 0u);

    // The button only asks the host to show the panel; the sign-in itself does not start from this
    // window.
    h.click("signInButton");
    EXPECT_EQ(h.host.count("showPanel"), 1);
}

TEST(SettingsAccountPane, SignedInBeforeTheRecordShowsTheEmailAndButtonsThenThePlanRowsWhenItArrives) {
    struct Case {
        std::optional<std::string> sessionEmail;
        QString before;  // the e-mail row before the record arrives
    };
    for (const Case& c : {Case{"person@example.com", "person@example.com"}, Case{std::nullopt, "\u2014"}}) {
        SCOPED_TRACE(c.before.toStdString());
        SettingsHarness h(true, "en", c.sessionEmail);
        // The gate holds back the reply, which keeps the pane in its waiting state for as long as
        // the checks need. The test opens it further down.
        const auto gate = std::make_shared<StubGate>();
        h.host.api.server.on("GET", "/api/v1/me",
                             StubResponse::json(200, settingsAccountAnswer("record@example.com")).heldBy(gate));
        h.open(Tabs::accountTab);
        // Once the request has reached the server, the pane is known to be waiting for its answer,
        // so the missing rows below are not just a refresh that has yet to begin.
        ASSERT_TRUE(h.host.api.server.waitForRequests("GET", "/api/v1/me", 1));
        h.draw();
        EXPECT_EQ(h.text("emailRowValue"), c.before);
        for (const char* button : {"refreshButton", "plansButton", "signOutButton", "deleteAccountButton"})
            EXPECT_TRUE(h.shown(button)) << button;
        EXPECT_FALSE(h.shown("planRow"));
        EXPECT_FALSE(h.shown("balanceRow"));
        EXPECT_FALSE(h.shown("signInButton"));
        // Taken while the plan and balance rows are absent, to be compared with the height after
        // they appear.
        const int heightBefore = h.controller->window()->height();

        gate->open();
        h.settle();
        EXPECT_TRUE(h.shown("planRow"));
        EXPECT_EQ(h.text("planRowValue"), QStringLiteral("Pro"));
        // Values from the service are never read as markup.
        EXPECT_EQ(h.property("emailRowValue", "textFormat").toInt(), Qt::PlainText);
        EXPECT_EQ(h.property("planRowValue", "textFormat").toInt(), Qt::PlainText);
        EXPECT_EQ(h.text("balanceRowValue"), QStringLiteral("5 replies left"));
        EXPECT_EQ(h.text("emailRowValue"),
                  c.sessionEmail ? QStringLiteral("person@example.com") : QStringLiteral("record@example.com"));
        // The window grows with the pane.
        EXPECT_GT(h.controller->window()->height(), heightBefore);
        EXPECT_EQ(h.controller->window()->minimumSize(), h.controller->window()->size());
    }
}

// Only the plan is left out of the answer. Its row stays in place with a dash, and the balance is
// still shown.
TEST(SettingsAccountPane, AnAccountWithoutPlanShowsADashForThePlan) {
    SettingsHarness h;
    h.answerAccount(settingsAccountAnswer("person@example.com", false));
    h.open(Tabs::accountTab);
    h.settle();
    EXPECT_EQ(h.text("planRowValue"), QStringLiteral("\u2014"));
    EXPECT_EQ(h.text("balanceRowValue"), QStringLiteral("5 replies left"));
}

// Time moves only by the advances on the virtual clock. Counted from the first request, the pane
// returns at 6 s, which is under 10 and asks nothing, and again at 11 s, which is over 10 and
// makes the second request.
TEST(SettingsAccountPane, AppearingRefreshesAtMostEveryTenSecondsAndTheButtonAlwaysAsks) {
    SettingsHarness h;
    h.answerAccount();
    h.open(Tabs::accountTab);
    h.settle();
    EXPECT_EQ(h.accountRequests(), 1u);

    // Away and back within 10 s: the record in hand is young enough.
    h.host.ex.advance(std::chrono::seconds(6));
    // Leaving for another tab and coming back is what makes the pane appear anew; the age of the
    // record then decides whether to ask.
    h.controller->selectTab(Tabs::generalTab);
    h.controller->selectTab(Tabs::accountTab);
    h.settle();
    EXPECT_EQ(h.accountRequests(), 1u);

    // Hidden and shown again once the record is older than 10 s.
    h.host.ex.advance(std::chrono::seconds(5));
    h.controller->window()->hide();
    h.controller->show();
    h.settle();
    EXPECT_EQ(h.accountRequests(), 2u);

    // Other tabs and a hidden window ask for nothing.
    h.host.ex.advance(std::chrono::seconds(60));
    // The record is now at least 60 s old and due for a refresh, so the unchanged count shows that
    // age alone starts nothing. Selecting the Account tab in a hidden window does not count as
    // appearing.
    h.controller->selectTab(Tabs::voiceTab);
    h.controller->window()->hide();
    h.controller->selectTab(Tabs::accountTab);
    h.settle();
    EXPECT_EQ(h.accountRequests(), 2u);

    // The Account tab was already selected while hidden, so showing the window is the appearance
    // that makes the third request.
    h.controller->show();
    h.settle();
    EXPECT_EQ(h.accountRequests(), 3u);
    // Both presses come right after a refresh, well within 10 s, and each still asks: 3 + 2 = 5.
    h.click("refreshButton");
    h.settle();
    h.click("refreshButton");
    h.settle();
    EXPECT_EQ(h.accountRequests(), 5u);
}

TEST(SettingsAccountPane, LeavingThePaneStopsItsRefresh) {
    SettingsHarness h;
    const auto gate = std::make_shared<StubGate>();
    h.host.api.server.on("GET", "/api/v1/me", StubResponse::json(200, settingsAccountAnswer()).heldBy(gate));
    h.open(Tabs::accountTab);
    // The request must be under way before the tab changes; otherwise the test would only show
    // that a refresh never started.
    ASSERT_TRUE(h.host.api.server.waitForRequests("GET", "/api/v1/me", 1));
    h.controller->selectTab(Tabs::aboutTab);
    gate->open();
    h.settle();
    // The reply was let go after the pane was left, and it must not be stored as the account
    // record.
    EXPECT_FALSE(h.host.account().me().has_value());
}

TEST(SettingsAccountPane, ButtonsCallTheHost) {
    SettingsHarness h;
    h.answerAccount();
    h.host.api.server.on("POST", "/api/v1/auth/logout", StubResponse::json(200, "{}"));
    h.open(Tabs::accountTab);
    h.settle();
    h.click("plansButton");
    h.click("deleteAccountButton");
    EXPECT_EQ(h.host.count("openPayment"), 1);
    EXPECT_EQ(h.host.count("openAccountDeletion"), 1);

    // Signing out turns the pane to its signed-out form.
    h.click("signOutButton");
    // Signing out runs on the executor and passes through the stubbed logout request, so the
    // executor is driven until the session reports the change. Only then is the pane drawn and
    // checked.
    ASSERT_TRUE(h.host.ex.runUntil([&] { return !h.host.auth().isSignedIn(); }));
    h.draw();
    EXPECT_EQ(h.host.count("signOut"), 1);
    EXPECT_TRUE(h.shown("signInButton"));
    EXPECT_FALSE(h.shown("emailRow"));
}

// --- About

TEST(SettingsAboutPane, ShowsTheVersionAndOnlyTheSecureLinksTheConfigurationHolds) {
    struct Case {
        const char* name;
        std::optional<json::Json> legal;
        std::vector<const char*> links;
    };
    // Each case pairs the legal block of the configuration with the links that may appear. The
    // last one mixes schemes, so a single bad address must drop its own link and leave the good
    // one.
    const std::vector<Case> cases = {
        {"no legal block", std::nullopt, {}},
        {"only support", json::Json{{"support_url", "https://help.example/support"}}, {"supportLink"}},
        {"all three",
         json::Json{{"privacy_url", "https://legal.example/privacy"},
                    {"terms_url", "https://legal.example/terms"},
                    {"support_url", "https://help.example/support"}},
         {"privacyLink", "termsLink", "supportLink"}},
        // Plain http and other schemes are not offered.
        {"unsafe ones refused",
         json::Json{{"privacy_url", "http://legal.example/privacy"},
                    {"terms_url", "https://legal.example/terms"},
                    {"support_url", "javascript:alert(1)"}},
         {"termsLink"}},
    };
    // A new harness for every case starts without a configuration in hand, which is why exactly
    // one request is expected each time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsHarness h;
        h.answerConfig(c.legal);
        h.open(Tabs::aboutTab);
        h.settle();
        EXPECT_EQ(h.configRequests(), 1u);
        EXPECT_EQ(h.text("versionText"), QStringLiteral("Version 1.2 (45)"));
        for (const char* link : {"privacyLink", "termsLink", "supportLink"}) {
            // The names are compared as std::string because comparing two const char* values would
            // compare addresses, not text.
            const bool expected = std::find_if(c.links.begin(), c.links.end(),
                                               [&](const char* l) { return std::string(l) == link; }) != c.links.end();
            EXPECT_EQ(h.shown(link), expected) << link;
        }
        EXPECT_TRUE(h.shown("diagnosticsButton"));
        // Only the links that should be offered are clicked, and each has to reach the host as one
        // event.
        for (const char* link : c.links) h.click(link);
        std::vector<std::string> opened;
        // The host records an event as "openLink " followed by the address. The prefix is 9
        // characters long, so substr(9) leaves the address alone.
        for (const auto& e : h.host.events)
            if (e.starts_with("openLink ")) opened.push_back(e.substr(9));
        EXPECT_EQ(opened.size(), c.links.size());
        for (const auto& url : opened) EXPECT_TRUE(url.starts_with("https://")) << url;
    }
}

TEST(SettingsAboutPane, AppearingLoadsTheConfigurationAtMostEveryFiveMinutes) {
    SettingsHarness h;
    h.answerConfig(json::Json{{"support_url", "https://help.example/support"}});
    h.open(Tabs::aboutTab);
    h.settle();
    EXPECT_EQ(h.configRequests(), 1u);
    // The limit is 300 s. At 299 s the return to the pane asks nothing; 2 s more makes 301 s and
    // the next return asks again.
    h.host.ex.advance(std::chrono::seconds(299));
    h.controller->selectTab(Tabs::generalTab);
    h.controller->selectTab(Tabs::aboutTab);
    h.settle();
    EXPECT_EQ(h.configRequests(), 1u);
    h.host.ex.advance(std::chrono::seconds(2));
    h.controller->selectTab(Tabs::generalTab);
    h.controller->selectTab(Tabs::aboutTab);
    h.settle();
    EXPECT_EQ(h.configRequests(), 2u);
}

TEST(SettingsAboutPane, TheDiagnosticsButtonReadsCopiedFromThenOnAndCopiesOnEveryPress) {
    SettingsHarness h;
    h.open(Tabs::aboutTab);
    EXPECT_EQ(h.text("diagnosticsButtonText"), QStringLiteral("Copy Diagnostics"));
    h.click("diagnosticsButton");
    EXPECT_EQ(h.text("diagnosticsButtonText"), QStringLiteral("Copied"));
    EXPECT_EQ(h.host.count("copyDiagnostics"), 1);
    // The label outlives a change of tab, and a press under the "Copied" label must still copy, so
    // the host's count goes to 2.
    h.controller->selectTab(Tabs::generalTab);
    h.controller->selectTab(Tabs::aboutTab);
    h.draw();
    h.click("diagnosticsButton");
    EXPECT_EQ(h.text("diagnosticsButtonText"), QStringLiteral("Copied"));
    EXPECT_EQ(h.host.count("copyDiagnostics"), 2);
}

// --- Voice

TEST(SettingsVoicePane, ChoosingEnglishStoresItAtOnce) {
    SettingsHarness h;
    h.open(Tabs::voiceTab);
    EXPECT_EQ(h.property("dictationLanguagePickerMenu", "displayText").toString(), QStringLiteral("Automatic"));
    // Entry 3 of the picker is English, after Automatic, Russian and Kazakh. Choosing it stores
    // the code "en", not the displayed name.
    h.choose("dictationLanguagePicker", 3);
    EXPECT_EQ(h.host.settings().dictationLanguage(), "en");
    EXPECT_EQ(h.property("dictationLanguagePickerMenu", "displayText").toString(), QStringLiteral("English"));
    // The file is read back while the window is still open, with no closing or saving step in
    // between, to show that the choice is written at once.
    std::ifstream in(h.host.settings().file());
    // The extra parentheses around the first iterator stop the line from being parsed as a
    // function declaration.
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search is for exact text, so it also depends on the writer putting one space after the
    // colon.
    EXPECT_NE(stored.find(R"("settings.dictationLanguage": "en")"), std::string::npos) << stored;
}

TEST(SettingsVoicePane, TheLanguagesAreNamedInTheirOwnLanguageInEveryInterfaceLanguage) {
    for (const std::string language : {"en", "ru", "kk"}) {
        SCOPED_TRACE(language);
        SettingsHarness h(true, language);
        h.open(Tabs::voiceTab);
        h.click("dictationLanguagePickerMenu");
        EXPECT_EQ(h.text("dictationLanguagePickerOption1"), QStringLiteral("Русский"));
        EXPECT_EQ(h.text("dictationLanguagePickerOption2"), QStringLiteral("Қазақша"));
        EXPECT_EQ(h.text("dictationLanguagePickerOption3"), QStringLiteral("English"));
        // Entry 0 is the only one that follows the interface language; the three above must read
        // the same in each round.
        EXPECT_EQ(h.text("dictationLanguagePickerOption0"), language == "en" ? QStringLiteral("Automatic")
                                                            : language == "ru" ? QStringLiteral("Автоматически")
                                                                               : QStringLiteral("Автоматты түрде"));
    }
}

}  // namespace
}  // namespace penwise::testing
