// The quick bar's views over the real model: which cards and rows show in each state, the
// reported height, keys and clicks, and what they send to the stand-in service.
#include <gtest/gtest.h>

#include <QColor>
#include <QDBusConnection>
#include <QFileDialog>
#include <QAccessible>
#include <QInputMethodEvent>
#include <QTest>

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>

#include "AppDriver/PrivateBus.h"
#include "UI/DocumentChooser.h"
#include "tests/UI/QuickBarViewHarness.h"

using namespace penwise;
using namespace penwise::testing;
using VoiceKind = quickbar::VoicePhase::Kind;

namespace {

// Every card and row the root view can show.
const std::vector<std::string> everyPart = {"signInRow",    "contextToolbar",  "copiedRow", "manualSource",
                                            "recordingRow", "transcribingRow", "inputRow",  "advancedContextView",
                                            "consentCard",  "issueCard",       "resultCard"};

// Gives n copies of one byte. The counter tests can treat n as a number of characters only because
// they pass ASCII letters; a character of several bytes needs a string built by hand, as the
// accents in the instructions test are.
std::string repeated(std::size_t n, char c = 'a') { return std::string(n, c); }

// The parts on screen, top to bottom.
std::vector<std::string> partsOnScreen(const QuickBarViewHarness& h) {
    // The position comes first in the pair because std::pair compares its first member first.
    // Sorting therefore orders by height in the window, and the name only breaks a tie.
    std::vector<std::pair<double, std::string>> found;
    // Only names listed in everyPart are looked for. A new card that is not added there goes
    // unnoticed by each test that compares the result of this function.
    for (const auto& name : everyPart)
        if (h.shown(name.c_str())) found.emplace_back(h.sceneY(name.c_str()), name);
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto& [y, name] : found) names.push_back(name);
    return names;
}

// Each case drives a new harness into one state and compares the complete list of parts. The
// comparison is exact and ordered, so an unexpected extra row fails a case just as a missing or
// misplaced one does.
TEST(QuickBarView, CardsAndRowsInEachState) {
    struct Case {
        std::string name;
        bool signedIn;
        std::function<void(QuickBarViewHarness&)> reach;
        // Expected names from top to bottom, in the order partsOnScreen returns them.
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {"signed out", false, [](QuickBarViewHarness&) {}, {"signInRow"}},
        {"signed out by a failed request",
         true,
         [](QuickBarViewHarness& h) {
             h.signedInAndLoaded();
             // The refusal of the token refresh has to be registered before failWith, which sends
             // the compose request at once. With both requests answered by 401, the session cannot
             // be renewed and the sign-in row takes the place of the toolbar and the input.
             h.bar.api.server.on("POST", "/api/v1/auth/refresh", StubResponse::error(401, "UNAUTHORIZED"));
             h.failWith(StubResponse::error(401, "UNAUTHORIZED"));
         },
         {"signInRow", "issueCard"}},
        {"signed in, record not loaded yet", true, [](QuickBarViewHarness&) {}, {"contextToolbar", "inputRow"}},
        {"consent missing",
         true,
         [](QuickBarViewHarness& h) {
             // signedInAndLoaded is not used here because it loads an account with consent on
             // file. This record says false for consent, which is what brings up the consent card
             // below the bar.
             h.bar.loadConfig(true);
             h.bar.loadAccount(accountAnswer("user-1", false));
             h.layout();
         },
         {"contextToolbar", "inputRow", "consentCard"}},
        {"result",
         true,
         [](QuickBarViewHarness& h) {
             h.signedInAndLoaded();
             h.produceResult();
         },
         {"contextToolbar", "inputRow", "resultCard"}},
        {"a failed regeneration hides the result",
         true,
         [](QuickBarViewHarness& h) {
             h.signedInAndLoaded();
             h.produceResult();
             // produceResult has left a successful answer at the service, so the failure must
             // replace it before regenerate asks again. settle then runs the request to its end.
             h.bar.answerCompose(StubResponse::error(503, "AI_PROVIDER_UNAVAILABLE"));
             h.bar.model->regenerate();
             h.settle();
         },
         {"contextToolbar", "inputRow", "issueCard"}},
        {"the result returns once the issue is cleared",
         true,
         [](QuickBarViewHarness& h) {
             h.signedInAndLoaded();
             h.produceResult();
             h.bar.answerCompose(StubResponse::error(503, "AI_PROVIDER_UNAVAILABLE"));
             h.bar.model->regenerate();
             h.settle();
             // The model has kept the first result behind the issue. Clearing the issue is enough
             // to show it again: no new request is made, so laying out the view suffices.
             h.bar.model->clearIssue();
             h.layout();
         },
         {"contextToolbar", "inputRow", "resultCard"}},
        {"reply to a copy",
         true,
         [](QuickBarViewHarness& h) { h.openWithCopy("Can we meet?"); },
         {"contextToolbar", "copiedRow", "inputRow"}},
        {"manual reply",
         true,
         [](QuickBarViewHarness& h) {
             h.bar.model->selectReplyMode();
             h.layout();
         },
         {"contextToolbar", "manualSource", "inputRow"}},
        {"dictation in reply mode",
         true,
         [](QuickBarViewHarness& h) {
             // The account and configuration are loaded first because dictation depends on the
             // service offering it. While recording, one row stands in for both the copied text
             // and the input row, though the copy was open before.
             h.signedInAndLoaded();
             h.openWithCopy("Can we meet?");
             h.bar.model->toggleVoice();
             h.settle();
         },
         {"contextToolbar", "recordingRow"}},
        {"transcribing",
         true,
         [](QuickBarViewHarness& h) {
             h.signedInAndLoaded();
             h.bar.voice.set(quickbar::VoicePhase::of(VoiceKind::transcribing));
             h.layout();
         },
         {"contextToolbar", "transcribingRow"}},
        {"editor open",
         true,
         [](QuickBarViewHarness& h) {
             h.bar.model->setAdvancedExpanded(true);
             h.layout();
         },
         {"contextToolbar", "inputRow", "advancedContextView"}},
        {"growing upward",
         true,
         [](QuickBarViewHarness& h) {
             h.signedInAndLoaded();
             // Growing upward puts the result above the bar instead of below it. The set of parts
             // is the same as in the plain result case, so only the order by position tells the
             // two apart.
             h.bar.model->setGrowsUpward(true);
             h.produceResult();
         },
         {"resultCard", "contextToolbar", "inputRow"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A harness per case keeps answers, drafts and sign-in state of one case out of the next.
        QuickBarViewHarness h(c.signedIn);
        // The harness constructor returns early with a null root when the view fails to load, and
        // the lookups that follow need a root. The assertion leaves the whole test, not just this
        // case.
        ASSERT_NE(h.root, nullptr);
        c.reach(h);
        EXPECT_EQ(partsOnScreen(h), c.parts);
    }
}

TEST(QuickBarView, NoReplyStaysOnScreenAfterSignOut) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.produceResult();
    ASSERT_TRUE(h.shown("resultCard"));
    // The logout answer must be in place before signOut, which sends its request to the same
    // service.
    h.bar.api.server.on("POST", "/api/v1/auth/logout", StubResponse::json(200, "{}"));
    h.bar.auth->signOut();
    // Signing out finishes on the executor, so the test runs it until the account state has
    // changed and only then settles the view. Checking straight after signOut could still find the
    // old card.
    ASSERT_TRUE(h.bar.ex.runUntil([&] { return !h.bar.auth->isSignedIn(); }));
    h.settle();
    EXPECT_EQ(partsOnScreen(h), std::vector<std::string>{"signInRow"});
}

TEST(QuickBarView, ReportsItsHeightWithMarginsAndFollowsTheEditor) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    ASSERT_FALSE(h.heights.empty());
    // heights gathers each value the view passes to its callback, so the last entry is the height
    // in force now.
    const double collapsed = h.heights.back();
    QQuickItem* bar = h.find("barCard");
    ASSERT_NE(bar, nullptr);
    // The view reports its card plus 36 for the margins above and below together: a card 100 high
    // is reported as 136.
    EXPECT_DOUBLE_EQ(collapsed, bar->height() + 36);

    h.bar.model->setAdvancedExpanded(true);
    h.layout();
    EXPECT_GT(h.heights.back(), collapsed);
    // The card is measured again after the layout. Comparing with the new height shows that the
    // margins stay at 36 while the card grows with the editor.
    EXPECT_DOUBLE_EQ(h.heights.back(), h.find("barCard")->height() + 36);

    h.bar.model->setAdvancedExpanded(false);
    h.layout();
    // Closing the editor must give back exactly the first height, with nothing left over from the
    // open state.
    EXPECT_DOUBLE_EQ(h.heights.back(), collapsed);

    // A second card adds its height and the 8 points between the cards.
    h.produceResult();
    // The margins are counted once for both cards. With a collapsed height of 136 and a second
    // card 120 high, the report is 136 + 8 + 120 = 264.
    EXPECT_DOUBLE_EQ(h.heights.back(), collapsed + 8 + h.find("secondCard")->height());
}

TEST(QuickBarView, TheCardIsRoundedAndCastsAShadowBelow) {
    QuickBarViewHarness h(false);
    const QImage image = h.layout();
    QQuickItem* card = h.find("barCard");
    ASSERT_NE(card, nullptr);
    const QPointF topLeft = card->mapToScene(QPointF(0, 0));
    // Scene coordinates serve directly as pixel indices in the grabbed picture, which holds only
    // while the window draws one pixel per point.
    const int left = static_cast<int>(topLeft.x()), top = static_cast<int>(topLeft.y());
    const int bottom = top + static_cast<int>(card->height());
    // The same colour the harness gives the window, so the pixels beside the card can be compared
    // with untouched ground.
    const QColor ground(0xd8, 0xdc, 0xe2);
    const QColor cardColour = image.pixelColor(left + 40, top + 8);
    EXPECT_GT(cardColour.lightness(), ground.lightness());
    // The very corner lies outside the rounding; a point 16 in lies on the card.
    EXPECT_LT(image.pixelColor(left, top).lightness(), cardColour.lightness() - 8);
    // Exact equality works because both points lie on the flat fill of the card, away from its
    // edge and its smoothing.
    EXPECT_EQ(image.pixelColor(left + 16, top + 16), cardColour);
    // The shadow falls below the card (offset 6 downwards), darker than the ground above it.
    const int below = image.pixelColor(left + 200, bottom + 6).lightness();
    // Sampled at the same distance from the card as the point below. A shadow spread evenly around
    // the card would give equal values and fail the last comparison.
    const int above = image.pixelColor(left + 200, top - 6).lightness();
    EXPECT_LT(below, ground.lightness());
    EXPECT_LT(below, above);
}

TEST(QuickBarView, TheInstructionCounterAppearsAtThreeQuartersOfTheLimitOnlyWhenComposing) {
    struct Case {
        std::string draft;
        bool reply;
        std::string shown;  // empty: no counter
        bool red;
    };
    // The limit is 400 and three quarters of it is 300. Both borders are exclusive: 300 shows
    // nothing and 301 shows a counter, 400 is still grey and 401 is red.
    const std::vector<Case> cases = {
        {repeated(300), false, "", false},
        {repeated(301), false, "301/400", false},
        {"  " + repeated(300) + " \n", false, "", false},  // white space at the ends is not counted
        {repeated(400), false, "400/400", false},
        {repeated(401), false, "401/400", true},
        {repeated(401), true, "", false},
    };
    // One harness serves all the cases, so each round must set both the mode and the draft itself
    // and take nothing from the round before.
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draft.size());
        if (c.reply)
            h.bar.model->selectReplyMode();
        else
            h.bar.model->dismissCopied();
        h.bar.model->setDraft(QString::fromStdString(c.draft));
        h.layout();
        QQuickItem* counter = h.find("characterCounter");
        // Absence is checked as well as presence: find returns null for an item that is not
        // visible. Rounds that expect no counter end at the next line, before its properties are
        // read.
        ASSERT_EQ(counter != nullptr, !c.shown.empty());
        if (!counter) continue;
        EXPECT_EQ(counter->property("text").toString().toStdString(), c.shown);
        EXPECT_EQ(counter->property("color").value<QColor>(),
                  c.red ? QColor(0xd9, 0x30, 0x25) : QColor(0x6b, 0x6b, 0x72));
    }
}

TEST(QuickBarView, TheCustomInstructionsCounterAgreesWithTheSendButton) {
    struct Case {
        std::string text;
        std::string counter;  // empty: none
        bool red;
        bool canSend;
    };
    // "é" written as e and a combining accent is one character to the eye and two to the service.
    std::string accents;
    // The two bytes encode the combining accent U+0301. 501 pairs make 1002 characters for the
    // service, though a reader sees 501; counting what the eye sees would show no counter at all
    // and let the text be sent.
    for (int i = 0; i < 501; ++i) accents += "e\xCC\x81";
    // The counter appears above 900 and turns red above 1000, and the trailing space in the third
    // case is not counted. Sending stops exactly where the colour turns red.
    const std::vector<Case> cases = {
        {repeated(900), "", false, true},
        {repeated(901), "901/1000", false, true},
        {repeated(1000) + " ", "1000/1000", false, true},
        {repeated(1001), "1001/1000", true, false},
        {accents, "1002/1000", true, false},
    };
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    // A draft is present from the start, so that the length of the instructions is the only thing
    // that can make sending impossible in these cases.
    h.bar.model->setDraft("write a short answer");
    h.bar.model->setAdvancedExpanded(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        h.bar.model->editor().setCustomInstructions(QString::fromStdString(c.text));
        h.layout();
        QQuickItem* counter = h.find("instructionsCounter");
        ASSERT_EQ(counter != nullptr, !c.counter.empty());
        if (counter) {
            EXPECT_EQ(counter->property("text").toString().toStdString(), c.counter);
            // Only red is pinned to a value here. The comparison yields a bool, so a counter
            // within the limit may have whatever other colour the view gives it.
            EXPECT_EQ(counter->property("color").value<QColor>() == QColor(0xd9, 0x30, 0x25), c.red);
        }
        EXPECT_EQ(h.bar.model->canSubmit(), c.canSend);
        // The model's answer and the drawn button are checked side by side: a button that cannot
        // send is dimmed to 0.35, and one that can is drawn in full.
        EXPECT_EQ(h.find("sendBackground")->opacity(), c.canSend ? 1.0 : 0.35);
    }
}

TEST(QuickBarView, TheAttachButtonTakesAFourthDocumentButNoFifth) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.bar.model->setAdvancedExpanded(true);
    h.layout();
    // The button is checked before each import, so it has to accept after 0, 1, 2 and 3 documents.
    // Only after the loop, with 4 attached, must it be disabled.
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(h.enabled("attachButton"));
        const auto file = h.bar.temp.path() / ("notes-" + std::to_string(i) + ".txt");
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before importDocument gets the path. A named stream would still be open at that point
        // and might hold the text in its buffer.
        std::ofstream(file) << "Opening hours are 9 to 6, Monday to Friday. Delivery takes two days.\n";
        h.bar.model->editor().importDocument(file);
        h.settle();
        // The row of an attachment is named after its file, so a document that was imported but
        // not listed fails here.
        EXPECT_TRUE(h.shown(("attachment_notes-" + std::to_string(i) + ".txt").c_str()));
    }
    EXPECT_EQ(h.bar.model->editor().attachments().size(), 4u);
    EXPECT_FALSE(h.enabled("attachButton"));
}

TEST(QuickBarView, TheProfileFormSavesOnlyANamedProfile) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.bar.model->setAdvancedExpanded(true);
    h.layout();
    EXPECT_FALSE(h.shown("profileForm"));
    EXPECT_FALSE(h.shown("newProfileButton"));
    // With no profile saved, the edit button opens a blank form. There is nothing to delete yet,
    // and without a name nothing to save, which the next checks confirm.
    h.click("editProfileButton");
    ASSERT_TRUE(h.shown("profileForm"));
    EXPECT_FALSE(h.shown("deleteProfileButton"));
    EXPECT_FALSE(h.enabled("saveProfileButton"));

    // Writes the text property of the field directly instead of sending keys. This allows a line
    // break and a tab in a single-line value; the view still has to carry the change to the model.
    // The assertion leaves only this lambda, not the test.
    auto type = [&](const char* field, const QString& text) {
        QQuickItem* box = h.find(QString::fromLatin1(field));
        ASSERT_NE(box, nullptr) << field;
        box->setProperty("text", text);
        h.layout();
    };
    // A name made of white space alone counts as no name, so the save button must stay disabled.
    type("field_name", QStringLiteral(" \n\t"));
    EXPECT_FALSE(h.enabled("saveProfileButton"));
    type("field_name", QStringLiteral("Flower shop"));
    type("field_company", QStringLiteral("Bloom & Co"));
    h.click("rolePicker_1");  // business
    EXPECT_EQ(h.bar.model->editor().editingField("role"), "business");
    ASSERT_TRUE(h.enabled("saveProfileButton"));
    // The form's buttons lie below the fold of the editor's scroll area.
    auto scrollToEnd = [&] {
        // Scrolls to the last position of the content, its height minus the visible height:
        // content of 500 in an area of 300 gives 200. The buttons must be brought into view
        // because click sends the mouse to the item's place in the window.
        QQuickItem* scroll = h.find("contextScroll");
        scroll->setProperty("contentY", scroll->property("contentHeight").toDouble() - scroll->height());
        h.layout();
    };
    scrollToEnd();
    h.click("saveProfileButton");
    // click only lays out the view. settle also runs the executor, so that saving is complete
    // before the stored profiles are read.
    h.settle();
    EXPECT_FALSE(h.shown("profileForm"));
    ASSERT_EQ(h.bar.profiles->profiles().size(), 1u);
    EXPECT_EQ(h.bar.profiles->profiles()[0].company, "Bloom & Co");
    EXPECT_EQ(h.find("profilePicker")->property("displayText").toString(), QStringLiteral("Flower shop"));

    // A new profile starts from a blank form with nothing selected.
    ASSERT_TRUE(h.shown("newProfileButton"));
    h.click("newProfileButton");
    EXPECT_TRUE(h.shown("profileForm"));
    // Had the saved profile stayed selected, saving the new form would be an edit of it. No
    // selection and an empty name field show that the form starts afresh.
    EXPECT_TRUE(h.bar.model->editor().selectedProfileID() == std::nullopt);
    EXPECT_EQ(h.find("field_name")->property("text").toString(), QString());
    scrollToEnd();
    h.click("cancelProfileButton");
    EXPECT_FALSE(h.shown("profileForm"));
}

TEST(QuickBarView, TheCodeFieldKeepsDigitsAndVerifiesACompleteCodeOnce) {
    struct Case {
        std::string typed;
        std::string field;
        int verifications;
    };
    // Other characters are dropped before the field is cut to six digits. "12 34 56" has eight
    // characters and still yields the full code, and a seventh digit is discarded. Digits of
    // another script are turned into ASCII ones.
    const std::vector<Case> cases = {
        {"12 34 56", "123456", 1},
        {"12-34-56", "123456", 1},
        {"1234567", "123456", 1},
        {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6", "123456", 1},  // Arabic-Indic digits
        {"12a34", "1234", 0},
        {"12345", "12345", 0},
        {"\xC2\xBD"
         "12345",
         "12345", 0},  // a fraction is a number but no digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The service counts requests over the life of the harness, so each case needs its own to
        // expect exactly 0 or 1.
        QuickBarViewHarness h(false);
        h.awaitCode();
        // The answer is registered before the code is entered, because a complete code is sent
        // without a further step.
        h.bar.api.server.on("POST", "/api/v1/auth/email/otp/verify", StubResponse::error(400, "INVALID_OTP"));
        ASSERT_TRUE(h.shown("codeField"));
        h.bar.model->signIn()->setCodeInput(QString::fromStdString(c.typed));
        h.settle();
        EXPECT_EQ(h.bar.model->signIn()->codeInput().toStdString(), c.field);
        // Four or five digits must send nothing; the sixth sends once.
        EXPECT_EQ(h.bar.api.server.count("POST", "/api/v1/auth/email/otp/verify"), c.verifications);
        if (c.verifications) {
            // A refused code stays in the field and is not sent again by itself.
            EXPECT_EQ(h.text("signInMessage"), qtTrId("signin.error.code"));
            EXPECT_EQ(h.find("signInMessage")->property("color").value<QColor>(), QColor(0xc9, 0x5f, 0x00));
            h.layout();
            // A second round of drawing and executor work gives a repeated request the chance to
            // happen. Without it, the count below would prove nothing about later resending.
            h.settle();
            EXPECT_EQ(h.bar.api.server.count("POST", "/api/v1/auth/email/otp/verify"), 1);
        }
    }
}

TEST(QuickBarView, NoCodeIsVerifiedWhileAVerificationRuns) {
    QuickBarViewHarness h(false);
    h.awaitCode();
    // The gate holds the answer at the service, so the verification stays in progress for as long
    // as the test needs, whatever the speed of the machine.
    auto gate = std::make_shared<StubGate>();
    h.bar.api.server.on("POST", "/api/v1/auth/email/otp/verify", StubResponse::error(400, "INVALID_OTP").heldBy(gate));
    h.bar.model->signIn()->setCodeInput("123456");
    ASSERT_TRUE(h.bar.ex.runUntil([&] { return h.bar.auth->isWorking(); }));
    // isWorking can be true before the request has reached the service. Waiting for its arrival
    // makes sure the second code is entered while the first is really under way.
    ASSERT_TRUE(h.bar.api.server.waitForRequests("POST", "/api/v1/auth/email/otp/verify", 1));
    h.layout();
    EXPECT_TRUE(h.shown("signInSpinner"));
    EXPECT_FALSE(h.enabled("resendButton"));
    h.bar.model->signIn()->setCodeInput("654321");
    // Runs what is ready while the gate is still closed, so that a wrongly sent second request
    // would leave now. settle has to wait until the gate is open and the answer can arrive.
    h.bar.ex.runReady();
    gate->open();
    h.settle();
    EXPECT_EQ(h.bar.api.server.count("POST", "/api/v1/auth/email/otp/verify"), 1);
    // The refusal belongs to the first code. It must not clear or replace what was typed while it
    // was awaited.
    EXPECT_EQ(h.bar.model->signIn()->codeInput(), "654321");
}

TEST(QuickBarView, ReturnAfterTheLastDigitSendsTheCodeOnce) {
    QuickBarViewHarness h(false);
    h.awaitCode();
    auto gate = std::make_shared<StubGate>();
    h.bar.api.server.on("POST", "/api/v1/auth/email/otp/verify", StubResponse::error(400, "INVALID_OTP").heldBy(gate));
    // The last digit completes the code, and Return follows before anything has run.
    h.bar.model->signIn()->setCodeInput("123456");
    // Nothing has run on the executor since the code was entered, so the automatic sending and
    // this one meet in the same turn. They must collapse into one request.
    h.bar.model->signIn()->submitCode();
    ASSERT_TRUE(h.bar.ex.runUntil([&] { return h.bar.auth->isWorking(); }));
    ASSERT_TRUE(h.bar.api.server.waitForRequests("POST", "/api/v1/auth/email/otp/verify", 1));
    // Gives a queued second submission its turn while the first is still held.
    h.bar.ex.runReady();
    gate->open();
    h.settle();
    EXPECT_EQ(h.bar.api.server.count("POST", "/api/v1/auth/email/otp/verify"), 1);
    // Once refused, Return may try the same code again, by the user's choice.
    h.bar.model->signIn()->submitCode();
    h.settle();
    // The count includes the first request: 1 sent automatically plus 1 by this explicit
    // submission. The rule against repeating a refused code applies only to automatic sending.
    EXPECT_EQ(h.bar.api.server.count("POST", "/api/v1/auth/email/otp/verify"), 2);
}

TEST(QuickBarView, TheResendLinkCountsDownEverySecondOnTheExecutor) {
    QuickBarViewHarness h(false);
    h.awaitCode(30);
    EXPECT_EQ(h.text("resendButton"), qtTrId("signin.resend.wait", 30));
    EXPECT_FALSE(h.enabled("resendButton"));
    // Time here is virtual: advancing it fires the countdown's timer without waiting. One second
    // takes 30 to 29, and the 29 seconds further down reach zero and turn the wait into an active
    // link.
    h.bar.ex.advance(std::chrono::seconds(1));
    h.layout();
    EXPECT_EQ(h.text("resendButton"), qtTrId("signin.resend.wait", 29));
    h.bar.ex.advance(std::chrono::seconds(29));
    h.layout();
    EXPECT_EQ(h.text("resendButton"), qtTrId("signin.resend"));
    EXPECT_TRUE(h.enabled("resendButton"));
    EXPECT_EQ(h.text("signInMessage"), qtTrId("signin.code.hint"));

    // Another address: the e-mail field returns with the last address, the countdown stops.
    h.click("anotherEmailButton");
    h.settle();
    EXPECT_TRUE(h.shown("emailField"));
    EXPECT_FALSE(h.shown("resendButton"));
    EXPECT_EQ(h.bar.model->signIn()->emailInput(), "person@example.com");
}

// What a keyboard layout makes of the keys the shortcuts use, by X11 key code, as Qt's X11
// input passes it on: the key (a letter's upper case, or Return) and its text.
struct LayoutKey {
    // Stays 0 when the layout gives the key no character.
    int qtKey = 0;
    QString text;
};
// X11 key codes are the kernel's evdev codes plus 8: the D key is 32 there and 40 here. They name
// a position on the keyboard and stay the same under each layout.
enum : quint32 { code1 = 10, code2 = 11, codeR = 27, codeReturn = 36, codeD = 40 };

// Builds the layout with libxkbcommon alone, without a display server. When a keymap cannot be
// made the map comes back empty, which the caller detects by its size.
std::map<quint32, LayoutKey> layoutKeys(const char* layout) {
    std::map<quint32, LayoutKey> keys;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    // Each object needs the one before it, so a failure leaves all later pointers null. The unref
    // functions at the end accept null, and no separate clean-up path is needed.
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    xkb_state* state = keymap ? xkb_state_new(keymap) : nullptr;
    if (state) {
        for (quint32 code : {code1, code2, codeR, codeReturn, codeD}) {
            // No modifier is pressed in this state, so the symbol is the plain one of the key: a
            // lower-case letter, which is then raised to upper case as Qt names its keys. Under
            // "ru" the D key gives U+0432 and its key value becomes U+0412.
            const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, code);
            const char32_t u = xkb_keysym_to_utf32(sym);
            LayoutKey key;
            // Return has to be recognised by its symbol first. It also converts to the control
            // character 13, which would otherwise be taken for a key value of its own.
            if (sym == XKB_KEY_Return)
                key.qtKey = Qt::Key_Return;
            else if (u != 0)
                key.qtKey = static_cast<int>(QChar::toUpper(u));
            // Control characters are below 0x20 and carry no text here, so Return keeps an empty
            // one.
            if (u >= 0x20) key.text = QString::fromUcs4(&u, 1);
            keys[code] = key;
        }
    }
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return keys;
}

TEST(QuickBarView, ShortcutsFollowThePhysicalKeysUnderEveryLayout) {
    for (const char* layout : {"us", "ru", "kz"}) {
        SCOPED_TRACE(layout);
        const auto keys = layoutKeys(layout);
        // Five keys are asked for, and each is stored even if it has no character. The size
        // therefore tells whether the keymap was loaded, not what its keys mean.
        ASSERT_EQ(keys.size(), 5u) << "no keymap for " << layout;
        if (std::string(layout) != "us") {
            // Guards the test itself: if the layout gave a Latin D, the shortcuts would work by
            // their letter and prove nothing about key positions.
            EXPECT_NE(keys.at(codeD).qtKey, Qt::Key_D);  // a letter of another script
        }

        QuickBarViewHarness h;
        h.signedInAndLoaded();
        h.openWithCopy("Can we meet on Thursday?");
        h.bar.answerReply(StubResponse::json(200, replyAnswer("Sure, Thursday works.")));
        // The key code goes along with each press, since the position must decide. With a modifier
        // the text is left empty, as such a press types nothing.
        auto press = [&](quint32 code, Qt::KeyboardModifiers modifiers) {
            h.key(keys.at(code).qtKey, modifiers, code, modifiers == Qt::NoModifier ? keys.at(code).text : QString());
            h.settle();
        };

        press(code2, Qt::ControlModifier);  // the second chip: the client
        EXPECT_EQ(h.bar.replies().size(), 1u);
        EXPECT_EQ(h.bar.model->recipient(), Recipient::client);
        ASSERT_TRUE(h.shown("resultCard"));

        // Regenerating repeats the reply request, so the count goes from 1 to 2. The answer
        // registered above serves both.
        press(codeR, Qt::ControlModifier);
        EXPECT_EQ(h.bar.replies().size(), 2u);
        press(codeReturn, Qt::ControlModifier);
        EXPECT_EQ(h.bar.clipboard.copies, std::vector<std::string>{"Sure, Thursday works."});

        press(codeD, Qt::ControlModifier);
        EXPECT_EQ(h.bar.voice.starts.size(), 1u);
        EXPECT_TRUE(h.shown("recordingRow"));
        // During a recording, plain Return stops the dictation.
        press(codeReturn, Qt::NoModifier);
        EXPECT_EQ(h.bar.voice.stops, 1);
    }
}

TEST(QuickBarView, ShortcutsActOnlyWhileTheirControlIsOnScreen) {
    QuickBarViewHarness h;
    // Dictation is turned off in the service's configuration, so the microphone is missing for a
    // reason other than the state of the bar.
    h.bar.loadConfig(true, /*voiceFeature=*/false);
    h.bar.loadAccount();
    h.layout();
    // No chips in compose mode, no microphone without the service's dictation, no result card.
    h.key(Qt::Key_1, Qt::ControlModifier);
    h.key(Qt::Key_D, Qt::ControlModifier);
    h.key(Qt::Key_R, Qt::ControlModifier);
    h.key(Qt::Key_Return, Qt::ControlModifier);
    h.settle();
    // Each of the four keys would leave a trace in one of these records: a reply, a compose
    // request, a recording or a copy. All of them must stay empty.
    EXPECT_TRUE(h.bar.replies().empty());
    EXPECT_TRUE(h.bar.composes().empty());
    EXPECT_TRUE(h.bar.voice.starts.empty());
    EXPECT_TRUE(h.bar.clipboard.copies.empty());
    EXPECT_FALSE(h.shown("micButton"));

    // During a regeneration the result card is gone: copy does nothing.
    h.produceResult("First answer");
    // Holding the second answer keeps the regeneration running while the view is checked.
    auto gate = std::make_shared<StubGate>();
    h.bar.answerCompose(StubResponse::json(200, composeAnswer("Second answer")).heldBy(gate));
    h.key(Qt::Key_R, Qt::ControlModifier);
    // The request leaves after the model's posted steps; it is then held at the service.
    bool sent = false;
    // The model's steps run only when this thread runs the executor, so one long wait for the
    // service would block the very request it waits for. The loop alternates the two, for at most
    // 100 waits of 100 ms, about ten seconds. The 2 includes the request behind "First answer".
    for (int i = 0; i < 100 && !sent; ++i) {
        h.bar.ex.runReady();
        sent = h.bar.api.server.waitForRequests("POST", "/api/v1/ai/compose", 2, std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(sent);
    // Only laid out, not settled: the request cannot finish before the gate is opened.
    h.layout();
    EXPECT_FALSE(h.shown("resultCard"));
    h.key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(h.bar.clipboard.copies.empty());
    EXPECT_FALSE(h.enabled("inputField"));
    EXPECT_FALSE(h.enabled("contextToolbar"));
    gate->open();
    h.settle();
    EXPECT_EQ(h.bar.model->result(), "Second answer");
}

TEST(QuickBarView, ReturnSendsFromTheFieldOnlyWithoutModifiers) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.bar.answerCompose(StubResponse::json(200, composeAnswer("Done")));
    h.bar.model->setDraft("write a thank-you note");
    h.layout();
    QQuickItem* field = h.find("inputField");
    ASSERT_NE(field, nullptr);
    // The harness sends keys to the window, which passes them to the item with the focus. Without
    // one, the Return keys below would be lost and the first expectation would hold for the wrong
    // reason.
    ASSERT_TRUE(h.window->activeFocusItem() != nullptr);
    h.key(Qt::Key_Return, Qt::ShiftModifier);
    h.key(Qt::Key_Return, Qt::AltModifier);
    h.settle();
    EXPECT_TRUE(h.bar.composes().empty());
    h.key(Qt::Key_Return, Qt::NoModifier, 0, QStringLiteral("\r"));
    h.settle();
    // The count was still 0 after Shift+Return and Alt+Return, so this one request comes from the
    // plain Return.
    EXPECT_EQ(h.bar.composes().size(), 1u);
}

TEST(QuickBarView, ReturnDoesNotSendWhileAnInputMethodComposes) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.bar.answerCompose(StubResponse::json(200, composeAnswer("Done")));
    h.bar.model->setDraft("write ");
    h.layout();
    QQuickItem* focused = h.window->activeFocusItem();
    ASSERT_NE(focused, nullptr);
    // The first argument is text being composed, not yet committed. Return belongs to the input
    // method at this stage and must not send the unfinished draft.
    QInputMethodEvent composing(QStringLiteral("\u043A"), {});
    QCoreApplication::sendEvent(focused, &composing);
    h.key(Qt::Key_Return, Qt::NoModifier, 36, QStringLiteral("\r"));
    h.settle();
    EXPECT_TRUE(h.bar.composes().empty());
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u043A"));
    QCoreApplication::sendEvent(focused, &commit);
    h.key(Qt::Key_Return, Qt::NoModifier, 36, QStringLiteral("\r"));
    h.settle();
    EXPECT_EQ(h.bar.composes().size(), 1u);
    // The committed letter must have reached the draft, so that the message sent is the whole one.
    EXPECT_TRUE(h.bar.model->draft().contains(QStringLiteral("\u043A")));
}

TEST(QuickBarView, TextsFromDataAreShownLiterally) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    const std::string picture = h.bar.api.server.baseURL() + "/pixel.png";
    const std::string copied = "<b>Hello</b> <img src=\"" + picture + "\"> &amp; bye";
    h.openWithCopy(copied);
    h.layout();
    // The quote shows the tags and the "&amp;" character for character, with only the quotation
    // marks added. Had it been read as rich text, the tags would be gone and the entity decoded.
    EXPECT_EQ(h.text("copiedQuote").toStdString(), "\u00AB" + copied + "\u00BB");
    EXPECT_EQ(h.find("copiedQuote")->property("textFormat").toInt(), 0);  // plain text

    h.bar.answerReply(StubResponse::json(200, replyAnswer("<i>Sure</i> <img src=\"" + picture + "\">")));
    h.bar.model->replyTo("client");
    h.settle();
    EXPECT_EQ(h.text("resultText").toStdString(), "<i>Sure</i> <img src=\"" + picture + "\">");
    // One more drawing before counting, so that a picture requested by either text would have had
    // the occasion to load.
    h.layout();
    EXPECT_EQ(h.bar.api.server.count("GET", "/pixel.png"), 0);
}

TEST(QuickBarView, AFailedConsentShowsAnErrorLineOnTheConsentCard) {
    QuickBarViewHarness h;
    h.bar.loadConfig(true);
    h.bar.loadAccount(accountAnswer("user-1", false));
    h.layout();
    ASSERT_TRUE(h.shown("consentCard"));
    EXPECT_FALSE(h.shown("consentError"));
    // Registered before the click, which posts the consent.
    h.bar.api.server.on("POST", "/api/v1/me/consents", StubResponse::error(500, "INTERNAL_ERROR"));
    h.click("acceptConsent");
    h.settle();
    EXPECT_EQ(h.bar.api.server.count("POST", "/api/v1/me/consents"), 1);
    // As the service has recorded no consent, the card must remain, now with the error line that
    // was absent before the click.
    EXPECT_TRUE(h.shown("consentCard"));
    EXPECT_EQ(h.text("consentError"), qtTrId("issue.server"));
}

TEST(QuickBarView, LegalLinksShowOnlyWhenTheyPassTheLinkCheck) {
    struct Case {
        std::string privacy, terms;
        bool privacyShown, termsShown;
    };
    const std::vector<Case> cases = {
        {"https://penwise.example/privacy", "https://penwise.example/terms", true, true},
        {"javascript:alert(1)", "file:///etc/passwd", false, false},
        {"https://penwise.example/privacy", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.privacy + " " + c.terms);
        QuickBarViewHarness h;
        json::Json legal = {{"terms_version", "t2"}, {"privacy_version", "p3"}, {"ai_provider", "Example AI"}};
        // An empty address leaves the entry out of the answer altogether, so the third case covers
        // a configuration without terms.
        if (!c.privacy.empty()) legal["privacy_url"] = c.privacy;
        if (!c.terms.empty()) legal["terms_url"] = c.terms;
        h.bar.api.server.on("GET", "/api/v1/config", StubResponse::json(200, json::dump(json::Json{{"legal", legal}})));
        // The configuration is fetched directly because loadConfig is not given the legal entries
        // built here. It must follow the registration of the answer.
        h.bar.account->refreshConfig(0);
        h.bar.loadAccount(accountAnswer("user-1", false));
        h.layout();
        EXPECT_EQ(h.shown("privacyLink"), c.privacyShown);
        EXPECT_EQ(h.shown("termsLink"), c.termsShown);
        // The provider's name comes from the configuration and is shown whether or not the links
        // pass.
        EXPECT_TRUE(h.text("consentBody").contains(QStringLiteral("Example AI")));
    }
}

TEST(QuickBarView, TheRecordingRowWaitsForThePermission) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.bar.voice.set(quickbar::VoicePhase::of(VoiceKind::requestingPermission));
    // The three levels become three bars further down. The clock drops the fraction: 75.4 seconds
    // are 60 + 15, shown as 1:15, even though this lies beyond the 0:40 beside it.
    h.bar.voice.setMeter({0.0F, 1.0F, 0.5F}, 75.4);
    h.layout();
    ASSERT_TRUE(h.shown("recordingRow"));
    EXPECT_DOUBLE_EQ(h.find("recordingDot")->opacity(), 0.4);
    EXPECT_FALSE(h.enabled("stopVoice"));
    EXPECT_EQ(h.text("recordingClock"), QStringLiteral("1:15 / 0:40"));
    // Return follows the stop button: while that is disabled, the key must not stop a recording
    // that has not begun.
    h.key(Qt::Key_Return, Qt::NoModifier, codeReturn);
    EXPECT_EQ(h.bar.voice.stops, 0);

    // Bars: a level of 0 still draws 3 points, a level of 1 fills the 28-point height.
    std::vector<QQuickItem*> bars;
    collectItems(h.root, QStringLiteral("waveBar"), bars);
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_DOUBLE_EQ(bars[0]->height(), 3);
    EXPECT_DOUBLE_EQ(bars[1]->height(), 28);
    // Heights are the level times 28, with 3 as the least: 0.5 gives 14, and 0 is raised from 0 to
    // 3 so that silence still draws a bar.
    EXPECT_DOUBLE_EQ(bars[2]->height(), 14);

    h.bar.voice.set(quickbar::VoicePhase::of(VoiceKind::recording));
    h.layout();
    EXPECT_DOUBLE_EQ(h.find("recordingDot")->opacity(), 1.0);
    h.click("cancelVoice");
    EXPECT_EQ(h.bar.voice.cancels, 1);
}

TEST(QuickBarView, TheToolbarAndChipsActThroughTheModel) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    int accountOpened = 0;
    h.bar.model->setOpenAccountSettings([&] { ++accountOpened; });
    h.openWithCopy("Can we meet?");
    // Index 0 is the message segment and 1 the reply segment. Opening with a copy has selected the
    // reply without a click.
    EXPECT_EQ(h.find("modePicker")->property("selectedIndex").toInt(), 1);
    h.click("modePicker_0");  // message: the copy is dismissed
    EXPECT_EQ(h.bar.model->modeKind(), QuickBarModel::Mode::compose);
    EXPECT_FALSE(h.shown("copiedRow"));
    h.click("modePicker_1");  // reply without a copy: the manual source field
    EXPECT_EQ(h.bar.model->modeKind(), QuickBarModel::Mode::manualReply);
    EXPECT_TRUE(h.shown("manualSource"));

    EXPECT_FALSE(h.shown("contextDot"));
    // An output length other than the initial one makes the dot appear on the chip, although the
    // editor is still closed.
    h.bar.model->editor().setOutputLength(OutputLength::extended);
    h.layout();
    EXPECT_TRUE(h.shown("contextDot"));
    h.click("contextChip");
    EXPECT_TRUE(h.bar.model->advancedExpanded());
    EXPECT_TRUE(h.shown("advancedContextView"));
    h.click("accountButton");
    EXPECT_EQ(accountOpened, 1);
}

// One thing has one name: each recipient chip's title is what its tooltip and the template it
// chooses call it, in every language.
TEST(QuickBarView, ChipsTemplatesAndTooltipsUseTheSameNames) {
    const std::vector<std::pair<Recipient, const char*>> chips = {
        {Recipient::friend_, "chip_friend"},
        {Recipient::client, "chip_client"},
        {Recipient::work, "chip_work"},
        {Recipient::business, "chip_business"},
    };
    for (const std::string language : {"en", "ru", "kk"}) {
        SCOPED_TRACE(language);
        QuickBarViewHarness h(true, language);
        h.signedInAndLoaded();
        h.openWithCopy("Can we meet?");
        for (const auto& [recipient, name] : chips) {
            SCOPED_TRACE(name);
            QQuickItem* chip = h.find(QString::fromLatin1(name));
            ASSERT_NE(chip, nullptr);
            const QString title = chip->property("title").toString();
            ASSERT_FALSE(title.isEmpty());
            // The tooltip may be a whole sentence, so it only has to contain the title, in
            // whatever case the sentence needs.
            EXPECT_TRUE(chip->property("help").toString().contains(title, Qt::CaseInsensitive))
                << chip->property("help").toString().toStdString();
            // The template the chip chooses (chosen here without sending).
            h.bar.model->dismissCopied();
            // Starts each round from the same template, so that for the other three recipients the
            // label can match only if reply has changed it.
            h.bar.model->selectTemplate(DesktopTemplate::friend_);
            h.bar.model->reply(recipient);
            h.layout();
            const QString templateTitle = h.text("templateLabel");
            // These two templates carry the chip's title unchanged. The other two have longer
            // titles, in which the chip's word must occur.
            if (recipient == Recipient::friend_ || recipient == Recipient::client)
                EXPECT_EQ(templateTitle, title);
            else
                EXPECT_TRUE(templateTitle.contains(title, Qt::CaseInsensitive)) << templateTitle.toStdString();
            // The longest name still leaves the toolbar's context chip its room.
            QQuickItem* menu = h.find("templateMenu");
            QQuickItem* contextChip = h.find("contextChip");
            ASSERT_TRUE(menu && contextChip);
            // Compares the right edge of the menu with the left edge of the chip, both in window
            // coordinates. The languages differ in length, so this runs for each title in each of
            // them.
            EXPECT_LE(menu->mapToScene(QPointF(menu->width(), 0)).x(), contextChip->mapToScene(QPointF(0, 0)).x());
            // Dismissing the copy has taken the chips off the screen. A new copy brings them back
            // for the next round to find.
            h.openWithCopy("Can we meet?");
        }
    }
}

// Choosing the segment that is already selected changes nothing: the issue on display stays.
TEST(QuickBarView, ChoosingTheSelectedSegmentAgainChangesNothing) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.bar.answerCompose(StubResponse::error(503, "AI_PROVIDER_UNAVAILABLE"));
    h.bar.send("Write to the team");
    ASSERT_TRUE(h.bar.model->hasIssue());
    h.layout();
    // Taken before the click, because a change of mode could ask for the focus again without any
    // other visible trace.
    const qint64 focus = h.bar.model->focusRequest();
    h.click("modePicker_0");  // "Message" is selected already
    EXPECT_EQ(h.bar.model->modeKind(), QuickBarModel::Mode::compose);
    EXPECT_TRUE(h.bar.model->hasIssue());
    EXPECT_TRUE(h.shown("issueCard"));
    EXPECT_EQ(h.bar.model->draft().toStdString(), "Write to the team");
    EXPECT_EQ(h.bar.model->focusRequest(), focus);
}

// The view draws with the colour set it is told, switching back and forth: named items read
// their colours from it, and the drawn card follows.
TEST(QuickBarView, SwitchesBetweenTheLightAndTheDarkColours) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    struct Use {
        const char* item;
        const char* property;
        const char* colour;
    };
    const std::vector<Use> uses = {{"cardBackground", "color", "card"},
                                   {"templateLabel", "color", "primary"},
                                   {"brandIcon", "tint", "accent"},
                                   {"sendBackground", "color", "accent"}};
    // Draws afresh on each call and reads one pixel of the card near its top edge, so it tests the
    // picture itself rather than the value of a property.
    const auto drawnCard = [&] {
        const QImage image = h.layout();
        const QPointF at = h.find("cardBackground")->mapToScene(QPointF(40, 8));
        return image.pixelColor(at.toPoint());
    };
    EXPECT_FALSE(h.view->darkAppearance());
    EXPECT_GT(drawnCard().lightnessF(), 0.9);
    // The light colours are returned to and left again. Items that read their colour only once
    // would pass the first change and fail a later one.
    for (bool dark : {true, false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        h.view->setDarkAppearance(dark);
        EXPECT_EQ(h.view->darkAppearance(), dark);
        const QVariantMap colours = QuickBarView::colors(dark, false);
        for (const Use& use : uses) {
            QQuickItem* item = h.find(use.item);
            ASSERT_NE(item, nullptr) << use.item;
            EXPECT_EQ(item->property(use.property).value<QColor>(), colours.value(use.colour).value<QColor>())
                << use.item;
        }
        // One comparison serves both ways: a dark card must be below 0.5 and a light one must not.
        EXPECT_EQ(drawnCard().lightnessF() < 0.5, dark);
    }
}

// Both sets name the same colours (a name missing from one would draw black), the texts stand
// out from their card, and only a translucent card lets the desktop through.
TEST(QuickBarView, TheLightAndDarkColourSetsAgree) {
    // The WCAG contrast ratio: 1 for equal colours and 21 for black on white, (1 + 0.05) / (0 +
    // 0.05). The lighter colour is always divided by the darker, so the order of the arguments
    // does not matter.
    const auto contrast = [](QColor a, QColor b) {
        const auto luminance = [](QColor c) {
            // Undoes the sRGB curve, since luminance is a weighted sum of linear light and not of
            // the stored channel values.
            const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double x = luminance(a), y = luminance(b);
        return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    };
    // QVariantMap returns its keys sorted, so the lists are equal exactly when the names are, in
    // whatever order they were inserted.
    EXPECT_EQ(QuickBarView::colors(true, false).keys(), QuickBarView::colors(false, false).keys());
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The opaque set is used because the contrast formula ignores alpha; over an unknown
        // desktop a translucent card has no single ratio.
        const QVariantMap colours = QuickBarView::colors(dark, false);
        const auto colour = [&](const char* name) { return colours.value(name).value<QColor>(); };
        for (const char* text : {"primary", "secondary", "accent", "orange", "red"}) {
            EXPECT_GE(contrast(colour(text), colour("card")), 3.5) << text;
            EXPECT_GE(contrast(colour(text), colour("field")), 3.5) << text;
        }
        EXPECT_GE(contrast(colour("primary"), colour("control")), 7.0);
        EXPECT_GE(contrast(colour("onAccent"), colour("accent")), 3.0);
        EXPECT_EQ(colour("card").alpha(), 255);
        EXPECT_LT(QuickBarView::colors(dark, true).value("card").value<QColor>().alpha(), 255);
    }
}

}  // namespace

TEST(QuickBarView, ClosingTheDocumentPickerGivesTheFocusBackToTheField) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.bar.model->setAdvancedExpanded(true);
    h.layout();
    const auto typeA = [&] {
        h.key(Qt::Key_A, Qt::NoModifier, 38, QStringLiteral("a"));
        h.settle();
    };
    // The first letter proves that the field had the keyboard before the picker opened. Otherwise
    // the end of the test could not speak of getting it back.
    typeA();
    ASSERT_EQ(h.bar.model->draft(), QStringLiteral("a"));

    // The picker is a window of its own (no portal on this bus), which takes the keyboard.
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.failure();
    // The chooser must be given the private bus before it is asked for a document. With no portal
    // there, it falls back to a QFileDialog in this process, which the test can reach.
    h.view->documentChooser().setBus(QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                                   QStringLiteral("focus-test")));
    h.bar.model->editor().chooseDocument();
    QFileDialog* dialog = h.view->documentChooser().dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(h.bar.model->editor().choosingDocument());
    ASSERT_TRUE(dialog->isVisible());
    // Escape closes the picker without a document; typing goes on in the field.
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Closing and the return of the focus are followed through the event loop, so both are
    // awaited. The 60000 ms are an upper bound: qWaitFor returns as soon as its condition holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bar.model->editor().choosingDocument(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QQuickItem* focus = h.window->activeFocusItem();
        return h.window->isActive() && focus && focus->inherits("QQuickTextEdit");
    }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QQuickItem* focus = h.window->activeFocusItem();
        return focus && focus->inherits("QQuickTextEdit");
    }, 60000));
    typeA();
    // The second letter joins the first, so the draft has survived the picker as well as the
    // focus.
    EXPECT_EQ(h.bar.model->draft(), QStringLiteral("aa"));
}

TEST(QuickBarView, AssistiveTechnologyReadsTheFieldsTextsAndButtons) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.produceResult();
    h.bar.model->setAdvancedExpanded(true);
    h.layout();
    // Gives null both for an item that is not visible and for one without an accessible interface,
    // which is why each use asserts first.
    const auto accessible = [&](const char* name) -> QAccessibleInterface* {
        QQuickItem* item = h.find(QString::fromLatin1(name));
        return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    };

    // The instruction field is an editable text named by its label.
    QQuickItem* box = h.find("inputField");
    ASSERT_NE(box, nullptr);
    // inputField is a wrapper. The item that takes the text, and that a screen reader meets, is
    // the one in its field property.
    auto* field = QAccessible::queryAccessibleInterface(box->property("field").value<QQuickItem*>());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Name), qtTrId("bar.field.accessibility"));

    // The reply is read as it stands.
    auto* result = accessible("resultText");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->role(), QAccessible::StaticText);
    EXPECT_EQ(result->text(QAccessible::Name), h.bar.model->result());
    // Without this, two empty strings would satisfy the comparison above.
    ASSERT_FALSE(result->text(QAccessible::Name).isEmpty());

    // A button reads its own title: its label is no second element.
    auto* attach = accessible("attachButton");
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->text(QAccessible::Name), qtTrId("bar.context.attach"));
    EXPECT_EQ(attach->childCount(), 0);

    // The context chip can be pressed.
    auto* chip = accessible("contextChip");
    ASSERT_NE(chip, nullptr);
    ASSERT_NE(chip->actionInterface(), nullptr);
    ASSERT_TRUE(chip->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Presses the chip through the accessibility interface instead of the mouse. The editor was
    // opened at the start of the test, so a press that works closes it.
    chip->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(h.bar.model->advancedExpanded());
}
