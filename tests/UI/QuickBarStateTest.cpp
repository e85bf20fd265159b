// The quick bar's state: opening and closing, the idle reset, mode and template, derived values.
#include <gtest/gtest.h>

#include "tests/UI/QuickBarHarness.h"
#include "tests/UI/SignalCounter.h"

using namespace penwise;
using namespace penwise::testing;
using namespace std::chrono_literals;
using Phase = QuickBarModel::Phase;
using Mode = QuickBarModel::Mode;

namespace {

TEST(QuickBarState, StartsFromThePreferencesWithNothingOnTheBar) {
    struct Case {
        std::string stored;
        Recipient recipient;
        DesktopTemplate chosen;
    };
    // Each stored word gives a recipient and, from it, a template; work and business share the
    // business template. The match is by exact case, so "Friend" falls back to client just as the
    // empty string does.
    for (const auto& c : std::vector<Case>{{"friend", Recipient::friend_, DesktopTemplate::friend_},
                                           {"client", Recipient::client, DesktopTemplate::customer},
                                           {"work", Recipient::work, DesktopTemplate::business},
                                           {"business", Recipient::business, DesktopTemplate::business},
                                           {"", Recipient::client, DesktopTemplate::customer},
                                           {"Friend", Recipient::client, DesktopTemplate::customer}}) {
        SCOPED_TRACE(c.stored);
        QuickBarHarness h;
        h.settings->setLastRecipient(c.stored);
        // The harness comes with a model built before the preference was written. It is destroyed
        // first, and the new one starts from the stored word.
        h.model.reset();
        h.makeModel();
        EXPECT_EQ(h.model->recipient(), c.recipient);
        EXPECT_EQ(h.model->templateChoice(), c.chosen);
        EXPECT_EQ(h.model->modeKind(), Mode::compose);
        EXPECT_EQ(h.model->phase(), Phase::editing);
        EXPECT_FALSE(h.model->editor().contextStorageBusy());  // the first load has ended
        EXPECT_FALSE(h.model->editor().hasContextIssue());
    }
}

TEST(QuickBarState, TheIdleResetComesStrictlyAfter600SecondsAndNeverDuringARequest) {
    struct Case {
        std::string name;
        bool closeFirst;
        // Microseconds take 600s and 600500ms without loss. A whole-second type would not accept
        // the half second that puts the third case past the limit.
        std::chrono::microseconds idle;
        bool generating;
        bool resets;
    };
    // 600 s exactly keeps the texts and 600.5 s clears them, so the comparison is strict. The last
    // case waits just as long as the third, and differs only in the request under way.
    const std::vector<Case> cases = {
        {"first opening", false, 0s, false, false},
        {"600 s", true, 600s, false, false},
        {"600.5 s", true, 600500ms, false, true},
        {"600.5 s while generating", true, 600500ms, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuickBarHarness h;
        h.model->setDraft("keep me");
        h.model->setManualReplySource("a message");
        // The gate holds the answer back, so the request is still running while the clock moves
        // on. Outside the generating case no answer is tied to it.
        auto gate = std::make_shared<StubGate>();
        if (c.generating) {
            h.answerCompose(StubResponse::json(200, composeAnswer("done")).heldBy(gate));
            h.model->submit();
            // The request must have reached the server before the bar closes; otherwise the case
            // could pass without anything in flight.
            ASSERT_TRUE(h.api.server.waitForRequests("POST", "/api/v1/ai/compose", 1));
        }
        if (c.closeFirst) h.model->panelDidClose();
        h.ex.advance(c.idle);
        h.model->panelDidOpen(std::nullopt);
        // The draft and the manual source go together: either both are emptied or both are kept.
        EXPECT_EQ(h.model->draft().isEmpty(), c.resets);
        EXPECT_EQ(h.model->manualReplySource().isEmpty(), c.resets);
        EXPECT_EQ(h.model->phase() == Phase::generating, c.generating);
        // Opened only after the checks, so that settle() can see the held answer through before
        // the harness is destroyed.
        gate->open();
        h.settle();
    }
}

TEST(QuickBarState, OpeningAdoptsANewCopyOnlyWhenOfferingIsOn) {
    QuickBarHarness h;
    const auto first = copy("Can we meet?", 7);
    SignalCounter focus(h.model.get(), &QuickBarModel::focusRequestChanged);

    // With the offer switched off the copy is passed over, not used up: the same copy, change
    // count 7, is adopted at the next opening once the offer is on.
    h.settings->setOfferCopiedText(false);
    h.model->panelDidOpen(first);
    h.settle();
    EXPECT_EQ(h.model->modeKind(), Mode::compose);
    EXPECT_EQ(focus.count(), 1);

    h.settings->setOfferCopiedText(true);
    h.model->panelDidOpen(first);
    h.settle();
    EXPECT_EQ(h.model->modeKind(), Mode::reply);
    EXPECT_EQ(h.model->sourceText(), "Can we meet?");

    // The same copy again changes nothing but still moves the focus and refreshes.
    h.model->dismissCopied();
    // The dismissal has put the bar back to compose, so finding reply mode after this opening
    // means the copy was taken up again.
    h.model->panelDidOpen(first);
    h.settle();
    EXPECT_EQ(h.model->modeKind(), Mode::reply);
    // Counted after settle(), so the requests of earlier openings are already in the number and
    // only the next opening can add to it.
    const auto configs = h.api.server.count("GET", "/api/v1/me");
    h.model->panelDidOpen(first);
    h.settle();
    // Five calls on the model since the counter was attached: four openings and one dismissal.
    EXPECT_EQ(focus.count(), 5);
    EXPECT_EQ(h.api.server.count("GET", "/api/v1/me"), configs + 1);  // signed in: the account every time
}

TEST(QuickBarState, SameWordsCopiedAgainAreAdoptedAgainAndClearTheResult) {
    QuickBarHarness h;
    h.answerReply(StubResponse::json(200, replyAnswer("Sure, 5 pm.")));
    h.model->panelDidOpen(copy("Can we meet?", 7));
    h.settle();
    h.model->submit();
    h.settle();
    ASSERT_EQ(h.model->phase(), Phase::result);
    // The words are equal and only the change count differs, 8 after 7. That alone makes it a new
    // copy, and the finished result for the old one is dropped.
    h.model->panelDidOpen(copy("Can we meet?", 8));
    // Checked before settle(): the switch back to editing happens inside panelDidOpen, not when
    // some answer arrives.
    EXPECT_EQ(h.model->phase(), Phase::editing);
    EXPECT_TRUE(h.model->result().isEmpty());
    EXPECT_EQ(h.model->copiedText()->changeCount, 8);
    h.settle();
}

TEST(QuickBarState, ModeChangesAndDismissingACopyMarksItHandled) {
    QuickBarHarness h;
    h.model->selectReplyMode();
    EXPECT_EQ(h.model->modeKind(), Mode::manualReply);
    // Manual reply has no copy behind it, so dismissing only returns to compose and the clipboard
    // is told nothing.
    h.model->dismissCopied();
    EXPECT_EQ(h.model->modeKind(), Mode::compose);
    EXPECT_TRUE(h.clipboard.handled.empty());

    const auto c = copy("hi", 3);
    h.model->panelDidOpen(c);
    h.settle();
    h.model->selectReplyMode();  // keeps the copy
    EXPECT_EQ(h.model->copiedText(), c);
    h.model->dismissCopied();
    // A fatal check, because the next line indexes the list.
    ASSERT_EQ(h.clipboard.handled.size(), 1u);
    EXPECT_EQ(h.clipboard.handled[0], c);
    EXPECT_EQ(h.model->modeKind(), Mode::compose);
}

TEST(QuickBarState, TemplatesChooseTheRecipientAndWriteItEveryTime) {
    QuickBarHarness h;
    SignalCounter stored(h.settings.get(), &AppSettings::lastRecipientChanged);
    // Choosing what is already stored leaves the setting at "client" and emits no change, so the
    // counter stays at 0.
    h.model->selectTemplate(DesktopTemplate::customer);  // already the client
    EXPECT_EQ(h.settings->lastRecipient(), "client");
    EXPECT_EQ(stored.count(), 0);
    EXPECT_FALSE(h.model->advancedExpanded());

    // Custom is the template that unfolds the advanced part, and its recipient is work. What
    // reaches this setting is the recipient, not the template: a model started from "work" shows
    // business, as the table in the first test has it.
    h.model->selectTemplate(DesktopTemplate::custom);
    EXPECT_EQ(h.settings->lastRecipient(), "work");
    EXPECT_EQ(h.model->recipient(), Recipient::work);
    EXPECT_TRUE(h.model->advancedExpanded());
    h.model->selectTemplate(DesktopTemplate::friend_);
    EXPECT_TRUE(h.model->advancedExpanded());  // never collapsed by a template
    EXPECT_EQ(h.model->recipient(), Recipient::friend_);
}

TEST(QuickBarState, ClosingCancelsARecordingButNotATranscription) {
    QuickBarHarness h;
    using Kind = quickbar::VoicePhase::Kind;
    // One harness serves all four kinds, so each round must leave the voice idle again for the
    // next.
    for (auto [kind, cancels] : std::vector<std::pair<Kind, bool>>{{Kind::recording, true},
                                                                   {Kind::requestingPermission, true},
                                                                   {Kind::transcribing, false},
                                                                   {Kind::idle, false}}) {
        h.voice.set(quickbar::VoicePhase::of(kind));
        h.settle();
        // The cancel counter keeps growing over the rounds, so each round compares with its own
        // starting value.
        const int before = h.voice.cancels;
        // Holding the panel open and being cancelled are separate rules: a transcription holds the
        // panel, yet closing lets it run on. Only idle does neither.
        EXPECT_EQ(h.model->holdsPanelOpen(), kind != Kind::idle);
        h.model->panelDidClose();
        EXPECT_EQ(h.voice.cancels - before, cancels ? 1 : 0);
        h.voice.set(quickbar::VoicePhase::idle());
        h.settle();
    }
}

TEST(QuickBarState, SourceLengthCountsTrimmedScalarsAgainstTheServiceLimit) {
    QuickBarHarness h;
    h.model->selectReplyMode();
    // 403 characters go in; the two spaces and the line break are trimmed, which leaves 400,
    // exactly at the limit and still allowed. The letter takes two bytes in UTF-8, so a count of
    // bytes would give 800.
    h.model->setManualReplySource("  " + QString(400, QChar(0x0436)) + "\n");
    EXPECT_EQ(h.model->sourceLength(), 400);
    EXPECT_FALSE(h.model->sourceTooLong());
    h.model->setManualReplySource(QString(401, 'a'));
    EXPECT_TRUE(h.model->sourceTooLong());
    // The loaded configuration replaces the limits: 1000 for the source, so the same 401 letters
    // now fit, and 300 for the instruction.
    h.loadConfig(false, false, 1000, 300);
    EXPECT_FALSE(h.model->sourceTooLong());
    EXPECT_EQ(h.model->instructionLimit(), 300);
}

TEST(QuickBarState, ALimitIssueClearsOnceTheBalanceShowsCredits) {
    QuickBarHarness h;
    h.loadAccount(accountAnswer("user-1", true, 0));
    h.answerCompose(StubResponse::error(429, "DAILY_LIMIT_REACHED"));
    // Every opening asks for the account again. This answer still says 0, so the refresh at the
    // first opening must not clear the issue; the later answer with 3 credits must.
    h.api.server.on("GET", "/api/v1/me", StubResponse::json(200, accountAnswer("user-1", true, 0)));
    h.send("write to the bank");
    // A fatal check, because the next line reads through the issue.
    ASSERT_TRUE(h.model->issue());
    ASSERT_EQ(h.model->issue()->generationError->kind(), GenerationError::Kind::limitReached);

    h.model->panelDidOpen(std::nullopt);  // still nothing left
    h.settle();
    EXPECT_TRUE(h.model->issue());

    h.api.server.on("GET", "/api/v1/me", StubResponse::json(200, accountAnswer("user-1", true, 3)));
    h.model->panelDidOpen(std::nullopt);
    // The issue goes away when the new balance arrives, not at the opening itself, so the answer
    // has to be waited for.
    h.settle();
    EXPECT_FALSE(h.model->issue());
}

// An equal value stores nothing and tells nobody; a different one tells each of its watchers once.
TEST(QuickBarState, AnEqualValueEmitsNothing) {
    QuickBarHarness h;
    // These values are set before any counter exists, so the counters see only the repeated writes
    // that follow.
    h.model->setDraft("write to Anna");
    h.model->setManualReplySource("Are you coming?");
    h.model->setAdvancedExpanded(true);
    h.model->setGrowsUpward(true);
    h.model->selectTemplate(DesktopTemplate::friend_);

    SignalCounter draft(h.model.get(), &QuickBarModel::draftChanged);
    SignalCounter source(h.model.get(), &QuickBarModel::manualReplySourceChanged);
    SignalCounter expanded(h.model.get(), &QuickBarModel::advancedExpandedChanged);
    SignalCounter grows(h.model.get(), &QuickBarModel::growsUpwardChanged);
    SignalCounter chosen(h.model.get(), &QuickBarModel::templateChanged);
    SignalCounter recipient(h.model.get(), &QuickBarModel::recipientChanged);
    SignalCounter derived(h.model.get(), &QuickBarModel::derivedChanged);
    h.model->setDraft("write to Anna");
    h.model->setManualReplySource("Are you coming?");
    h.model->setAdvancedExpanded(true);
    h.model->setGrowsUpward(true);
    h.model->selectTemplate(DesktopTemplate::friend_);
    EXPECT_EQ(draft.count(), 0);
    EXPECT_EQ(source.count(), 0);
    EXPECT_EQ(expanded.count(), 0);
    EXPECT_EQ(grows.count(), 0);
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(recipient.count(), 0);
    // Derived values are announced through a single signal, so an equal write to any of the inputs
    // above must not set it off either.
    EXPECT_EQ(derived.count(), 0);

    h.model->setDraft("write to Anna today");
    EXPECT_EQ(draft.count(), 1);
    EXPECT_EQ(derived.count(), 1);
    // Going from friend to business changes both the template and the recipient, so each signal
    // comes once. A move between two templates of one recipient would not show this.
    h.model->selectTemplate(DesktopTemplate::business);
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(recipient.count(), 1);
}

}  // namespace
