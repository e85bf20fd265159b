// The request cycle: when a request may be sent, what it carries, retry and regenerate,
// cancellation, Esc and copying, and the faults around them.
#include <gtest/gtest.h>

#include <functional>

#include "tests/UI/QuickBarHarness.h"
#include "tests/UI/SignalCounter.h"

using namespace penwise;
using namespace penwise::testing;
using namespace std::chrono_literals;
using Phase = QuickBarModel::Phase;
using Mode = QuickBarModel::Mode;

namespace {

// Each case gets a harness of its own, brings it into one state and compares canSubmit() with the
// expected answer. Most refusals come beside an accepted neighbour that differs in one respect, so
// a wrong limit or a dropped condition shows up as one named case.
TEST(QuickBarGeneration, CanSubmitChecksItsConditionsInOrder) {
    struct Case {
        std::string name;
        std::function<void(QuickBarHarness&)> arrange;
        bool expected;
    };
    // Returns an arrange step that only sets the draft. The inner lambda copies the pointer, not
    // the text, so pass string literals, which outlive the table.
    const auto compose = [](const char* draft) { return [draft](QuickBarHarness& h) { h.model->setDraft(draft); }; };
    const std::vector<Case> cases = {
        {"compose with a draft", compose("write to Anna"), true},
        {"no account record yet", compose("write to Anna"), true},
        {"consent missing",
         [](QuickBarHarness& h) {
             // The second argument is the consent flag. The draft alone would be accepted, as in
             // the first case, so the refusal comes from the account record.
             h.loadAccount(accountAnswer("user-1", false));
             h.model->setDraft("write to Anna");
         },
         false},
        {"consent on record",
         [](QuickBarHarness& h) {
             h.loadAccount(accountAnswer("user-1", true));
             h.model->setDraft("write to Anna");
         },
         true},
        {"blank draft", compose(" \n\t "), false},
        {"draft at the instruction limit", [](QuickBarHarness& h) { h.model->setDraft(QString(400, 'a')); }, true},
        {"draft over the instruction limit", [](QuickBarHarness& h) { h.model->setDraft(QString(401, 'a')); }, false},
        {"extended output without the context feature",
         [](QuickBarHarness& h) {
             h.model->setDraft("hi");
             // The draft is valid and the default length would pass. Extended output needs the
             // context feature, which is off here because this case does not call
             // loadConfig(true).
             h.model->editor().setOutputLength(OutputLength::extended);
         },
         false},
        {"custom instructions without the context feature",
         [](QuickBarHarness& h) {
             h.model->setDraft("hi");
             h.model->editor().setCustomInstructions("be formal");
         },
         false},
        {"blank custom instructions without the context feature",
         [](QuickBarHarness& h) {
             h.model->setDraft("hi");
             // Instructions made of blanks count as none, so they do not need the context feature.
             // The case above, with real text, is refused.
             h.model->editor().setCustomInstructions("  \n");
         },
         true},
        {"1000 counted characters of custom instructions",
         [](QuickBarHarness& h) {
             h.loadConfig(true);
             h.model->setDraft("hi");
             // The string is 1002 characters long, but the blank at each end is not counted, which
             // leaves exactly the 1000 allowed. The next case has 1001 characters that do count
             // and is refused.
             h.model->editor().setCustomInstructions(" " + QString(1000, 'x') + " ");
         },
         true},
        {"1001 counted characters of custom instructions",
         [](QuickBarHarness& h) {
             h.loadConfig(true);
             h.model->setDraft("hi");
             h.model->editor().setCustomInstructions(QString(1001, 'x'));
         },
         false},
        {"reply with an empty source", [](QuickBarHarness& h) { h.model->selectReplyMode(); }, false},
        {"reply with a source and no instruction",
         [](QuickBarHarness& h) {
             h.model->selectReplyMode();
             // In reply mode the source is the required text. The draft is only an optional
             // instruction and stays empty here.
             h.model->setManualReplySource("Can we meet?");
         },
         true},
        {"reply with a source over the limit",
         [](QuickBarHarness& h) {
             h.model->selectReplyMode();
             h.model->setManualReplySource(QString(401, 'a'));
         },
         false},
        {"reply with an instruction over the limit",
         [](QuickBarHarness& h) {
             h.model->selectReplyMode();
             h.model->setManualReplySource("Can we meet?");
             // The source is valid here, so the refusal comes from the instruction alone: 401
             // characters against a limit of 400.
             h.model->setDraft(QString(401, 'a'));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuickBarHarness h;
        c.arrange(h);
        EXPECT_EQ(h.model->canSubmit(), c.expected);
    }

    // Signed out, nothing can be sent whatever the texts.
    QuickBarHarness out(false);
    // This draft is accepted when signed in, so only the missing session can refuse it.
    out.model->setDraft("write to Anna");
    EXPECT_FALSE(out.model->canSubmit());
    // submit() is called although canSubmit() is false, to show that it checks for itself and does
    // not rely on the caller. Settling first gives a request sent by mistake time to reach the
    // server before the count.
    out.model->submit();
    out.settle();
    EXPECT_TRUE(out.composes().empty());
}

TEST(QuickBarGeneration, ComposeSendsTheTrimmedDraftWithTheKeyboardLanguageAndShowsTheResult) {
    QuickBarHarness h;
    h.loadAccount();
    h.compose("  write to Anna \n", "Dear Anna,");
    ASSERT_EQ(h.composes().size(), 1u);
    const auto body = QuickBarHarness::body(h.composes()[0]);
    EXPECT_EQ(body["instruction"], "write to Anna");
    EXPECT_EQ(body["regenerate"], false);
    // The draft is English, so the value cannot have been taken from its text.
    EXPECT_EQ(body["input_language"], "ru");
    EXPECT_FALSE(body.contains("context"));  // the context feature is off
    // With the feature off the optional fields are left out of the body altogether, not sent with
    // default values.
    EXPECT_FALSE(body.contains("output_char_limit"));
    EXPECT_FALSE(body.contains("template_id"));
    const auto key = h.composes()[0].header("Idempotency-Key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 36u);
    // A key equal to its own lower-case copy holds no upper-case letter.
    EXPECT_EQ(*key, QString::fromStdString(*key).toLower().toStdString());
    EXPECT_EQ(h.model->phase(), Phase::result);
    EXPECT_EQ(h.model->result(), "Dear Anna,");
    EXPECT_EQ(h.model->lastActivity(), h.ex.now());
}

// Three requests go out in turn: a failed one, its retry and a regeneration. The retry is the same
// request again, so it keeps the idempotency key by which a server can recognise a repeat. A
// regeneration asks for a new text and needs a new key, or it could be answered with the old one.
TEST(QuickBarGeneration, RetryKeepsTheKeyAndRegenerateMakesANewOne) {
    QuickBarHarness h;
    h.answerCompose(StubResponse::error(503, "AI_PROVIDER_UNAVAILABLE"));
    h.send("write to Anna");
    ASSERT_TRUE(h.model->issue());
    EXPECT_EQ(h.model->phase(), Phase::editing);

    // Replaces the stubbed failure before the retry, so that the retry succeeds and leaves a
    // result to regenerate.
    h.answerCompose(StubResponse::json(200, composeAnswer("Dear Anna,")));
    h.model->retry();
    h.settle();
    h.model->regenerate();
    h.settle();
    const auto sent = h.composes();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
    EXPECT_NE(sent[2].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
    EXPECT_EQ(QuickBarHarness::body(sent[1])["regenerate"], false);
    EXPECT_EQ(QuickBarHarness::body(sent[2])["regenerate"], true);
    EXPECT_FALSE(h.model->issue());
}

TEST(QuickBarGeneration, RetryAndRegenerateDoNothingWithoutARequestOrWhileOneRuns) {
    QuickBarHarness h;
    h.model->retry();
    h.model->regenerate();
    h.settle();
    EXPECT_TRUE(h.composes().empty());

    // The gate holds the answer back, so the request is certain to be still running when retry()
    // and regenerate() are called. Waiting until the server has seen it rules out that they ran
    // too early.
    auto gate = std::make_shared<StubGate>();
    h.answerCompose(StubResponse::json(200, composeAnswer("x")).heldBy(gate));
    h.model->setDraft("write");
    h.model->submit();
    ASSERT_TRUE(h.api.server.waitForRequests("POST", "/api/v1/ai/compose", 1));
    h.model->retry();
    h.model->regenerate();
    gate->open();
    h.settle();
    EXPECT_EQ(h.composes().size(), 1u);
}

TEST(QuickBarGeneration, ReplyCarriesTheSourceRecipientAndQueryAndMarksTheCopyHandled) {
    QuickBarHarness h;
    h.loadConfig(true);
    // The number is the clipboard's change count, which belongs to the copy's identity along with
    // its text.
    const auto c = copy("Can we meet?", 11);
    h.model->panelDidOpen(c);
    h.settle();
    h.model->setDraft("  say yes ");
    h.answerReply(StubResponse::json(200, replyAnswer("Yes, let's.")));
    // Sets the recipient and sends in one call. The recipient decides the template of the request,
    // is stored in the settings and moves the template choice, all of which are checked below.
    h.model->reply(Recipient::work);
    h.settle();
    ASSERT_EQ(h.replies().size(), 1u);
    const auto body = QuickBarHarness::body(h.replies()[0]);
    EXPECT_EQ(body["source_text"], "Can we meet?");
    EXPECT_EQ(body["instruction"], "say yes");
    // The request's identifier for the template differs from the model's: the body says "work"
    // where the model's choice is business.
    EXPECT_EQ(body["template_id"], "work");
    EXPECT_EQ(body["output_char_limit"], 400);
    EXPECT_EQ(h.settings->lastRecipient(), "work");
    EXPECT_EQ(h.model->templateChoice(), DesktopTemplate::business);
    ASSERT_EQ(h.clipboard.handled.size(), 1u);
    EXPECT_EQ(h.clipboard.handled[0], c);
    EXPECT_EQ(h.model->result(), "Yes, let's.");
}

TEST(QuickBarGeneration, ARecipientChosenInComposeModeIsKeptButSendsNothing) {
    QuickBarHarness h;
    // A custom choice survives the work recipient, which would otherwise select business as in the
    // test above. The friend recipient does replace it. Neither call sends anything in compose
    // mode, even with a draft that could be sent.
    h.model->selectTemplate(DesktopTemplate::custom);
    h.model->setDraft("write to Anna");
    h.model->reply(Recipient::work);
    EXPECT_EQ(h.model->templateChoice(), DesktopTemplate::custom);  // work keeps custom
    h.model->reply(Recipient::friend_);
    h.settle();
    EXPECT_TRUE(h.composes().empty());
    EXPECT_TRUE(h.replies().empty());
    EXPECT_EQ(h.model->recipient(), Recipient::friend_);
    EXPECT_EQ(h.model->templateChoice(), DesktopTemplate::friend_);
    EXPECT_EQ(h.settings->lastRecipient(), "friend");
}

TEST(QuickBarGeneration, EscapeCancelsDictationThenGenerationThenCloses) {
    QuickBarHarness h;
    auto gate = std::make_shared<StubGate>();
    h.answerCompose(StubResponse::json(200, composeAnswer("x")).heldBy(gate));
    h.model->setDraft("write");
    h.model->submit();
    ASSERT_TRUE(h.api.server.waitForRequests("POST", "/api/v1/ai/compose", 1));

    // Dictation is on top of a running request. Each Esc ends only the dictation, whether it is
    // recording or transcribing, and leaves the request alone, hence two cancels in all.
    for (auto kind : {quickbar::VoicePhase::Kind::recording, quickbar::VoicePhase::Kind::transcribing}) {
        h.voice.set(quickbar::VoicePhase::of(kind));
        h.model->escape();
        EXPECT_EQ(h.voice.phase(), quickbar::VoicePhase::idle());
        EXPECT_EQ(h.model->phase(), Phase::generating);
    }
    EXPECT_EQ(h.voice.cancels, 2);

    // With dictation idle, Esc now reaches the request. It must not close the bar in the same
    // press; that takes one more.
    h.model->escape();
    EXPECT_EQ(h.model->phase(), Phase::editing);
    EXPECT_EQ(h.closes, 0);
    // The held answer is released only after the cancellation, so it arrives late and must be
    // dropped without a result or an issue.
    gate->open();
    h.settle();
    EXPECT_TRUE(h.model->result().isEmpty());  // the cancelled request applies nothing
    EXPECT_FALSE(h.model->issue());

    h.model->escape();
    EXPECT_EQ(h.closes, 1);
}

TEST(QuickBarGeneration, CancellingAfterAnEarlierResultShowsItAgain) {
    QuickBarHarness h;
    h.compose("write", "First");
    auto gate = std::make_shared<StubGate>();
    h.answerCompose(StubResponse::json(200, composeAnswer("Second")).heldBy(gate));
    h.model->regenerate();
    // The server's count includes the first compose, so the regeneration is request number two.
    ASSERT_TRUE(h.api.server.waitForRequests("POST", "/api/v1/ai/compose", 2));
    h.model->cancelGeneration();
    // The earlier result is kept while the regeneration runs, so cancelling returns to the result
    // phase. Without an earlier result it returns to editing, as in the Esc test.
    EXPECT_EQ(h.model->phase(), Phase::result);
    gate->open();
    h.settle();
    EXPECT_EQ(h.model->result(), "First");
    EXPECT_TRUE(h.model->hasLastRequest());
}

TEST(QuickBarGeneration, FailuresBecomeTheIssueWithTheirFollowUps) {
    struct Case {
        StubResponse answer;
        GenerationError::Kind kind;
        std::size_t accountRefreshes;
        bool signedIn;
    };
    // The third column is how many times the account is fetched again after the failure. A reached
    // limit and missing consent each cause one fetch; the other two cause none. None of the four
    // signs the user out.
    const std::vector<Case> cases = {
        {StubResponse::error(429, "DAILY_LIMIT_REACHED"), GenerationError::Kind::limitReached, 1, true},
        {StubResponse::error(403, "CONSENT_REQUIRED"), GenerationError::Kind::consentRequired, 1, true},
        {StubResponse::error(503, "AI_PROVIDER_UNAVAILABLE"), GenerationError::Kind::aiUnavailable, 0, true},
        {StubResponse::error(403, "ACCOUNT_DISABLED"), GenerationError::Kind::accountDisabled, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        QuickBarHarness h;
        h.answerCompose(c.answer);
        h.send("write");
        ASSERT_TRUE(h.model->issue());
        EXPECT_EQ(h.model->issue()->generationError->kind(), c.kind);
        EXPECT_EQ(h.api.server.count("GET", "/api/v1/me"), c.accountRefreshes);
        EXPECT_EQ(h.auth->isSignedIn(), c.signedIn);
        EXPECT_EQ(h.model->draft(), "write");  // the texts stay for a retry
    }
}

TEST(QuickBarGeneration, TheViewsReadTheIssueWithItsPayload) {
    QuickBarHarness h;
    EXPECT_TRUE(h.model->issueInfo().isEmpty());
    // The last argument is the error's payload, here the time at which the limit resets.
    h.answerCompose(StubResponse::error(429, "DAILY_LIMIT_REACHED", "", R"({"resets_at": "2030-01-02T03:04:05Z"})"));
    h.send("write");
    auto info = h.model->issueInfo();
    EXPECT_EQ(info["kind"], "generation");
    EXPECT_EQ(info["error"], "limitReached");
    // Clearing first makes sure that what is read below comes from the dictation failure and is
    // not left over from the request's.
    h.model->clearIssue();
    EXPECT_FALSE(h.model->hasIssue());

    // A failed dictation reaches the views through the same map as a failed request: "kind" tells
    // the two apart, and the server's code is passed on under "code".
    h.voice.set(quickbar::VoicePhase::failed({quickbar::VoiceError::Kind::server, std::string("X")}));
    h.settle();
    info = h.model->issueInfo();
    EXPECT_EQ(info["kind"], "voice");
    EXPECT_EQ(info["error"], "server");
    EXPECT_EQ(info["code"], "X");
}

// Fault: a copy adopted while a request ran put the reply under the new message.
TEST(QuickBarGeneration, ACopyMadeDuringARequestIsNotAdoptedAndTheAnsweredCopyIsMarked) {
    QuickBarHarness h;
    const auto first = copy("Can we meet?", 1);
    h.model->panelDidOpen(first);
    h.settle();
    auto gate = std::make_shared<StubGate>();
    h.answerReply(StubResponse::json(200, replyAnswer("Yes.")).heldBy(gate));
    h.model->submit();
    ASSERT_TRUE(h.api.server.waitForRequests("POST", "/api/v1/ai/reply", 1));

    // The bar is closed and opened again with a newer copy while the reply is held. The model must
    // keep the first copy, since the pending answer belongs to it.
    h.model->panelDidClose();
    h.model->panelDidOpen(copy("Where is the report?", 2));
    EXPECT_EQ(h.model->copiedText(), first);
    gate->open();
    h.settle();
    EXPECT_EQ(h.model->result(), "Yes.");
    EXPECT_EQ(h.model->sourceText(), "Can we meet?");
    ASSERT_EQ(h.clipboard.handled.size(), 1u);
    // The copy marked as handled is the one that was answered. Marking the newer one would keep it
    // from being offered although nobody has replied to it.
    EXPECT_EQ(h.clipboard.handled[0], first);

    // Once the request is over, the next opening offers the new copy.
    h.model->panelDidOpen(copy("Where is the report?", 2));
    EXPECT_EQ(h.model->copiedText()->changeCount, 2);
    h.settle();
}

TEST(QuickBarGeneration, CopyWritesTheTrimmedResultAndCallsDidCopyAfterTheWait) {
    QuickBarHarness h;
    h.compose("write", "  Dear Anna,\n");
    h.model->copyResult();
    ASSERT_EQ(h.clipboard.copies, std::vector<std::string>{"Dear Anna,"});
    EXPECT_TRUE(h.model->justCopied());
    // The text is on the clipboard at once; only didCopy and the end of justCopied wait. The two
    // steps, 699 ms and 1 ms, pin the wait to exactly 700 ms on the harness's clock.
    h.ex.advance(699ms);
    EXPECT_EQ(h.didCopies, 0);
    EXPECT_TRUE(h.model->justCopied());
    h.ex.advance(1ms);
    EXPECT_EQ(h.didCopies, 1);
    EXPECT_FALSE(h.model->justCopied());
}

// Fault: two copies within 0.7 s pasted twice.
TEST(QuickBarGeneration, TwoCopiesWithinTheWaitCallDidCopyOnce) {
    QuickBarHarness h;
    h.compose("write", "Dear Anna,");
    h.model->copyResult();
    h.ex.advance(400ms);
    // The second copy restarts the wait. At 800 ms the first wait would have run out (700 ms), but
    // nothing is called yet; the call comes at 400 + 700 = 1100 ms, which the further 300 ms
    // reach.
    h.model->copyResult();
    h.ex.advance(400ms);
    EXPECT_EQ(h.didCopies, 0);
    EXPECT_TRUE(h.model->justCopied());
    h.ex.advance(300ms);
    EXPECT_EQ(h.didCopies, 1);
    // Long enough for a leftover timer of the first copy to fire, if it had not been dropped. The
    // clipboard is still written twice, as only the callback is merged.
    h.ex.advance(5s);
    EXPECT_EQ(h.didCopies, 1);
    EXPECT_EQ(h.clipboard.copies.size(), 2u);
}

// Fault: Ctrl+Return copied a result while its regeneration was running.
TEST(QuickBarGeneration, CopyingWorksOnlyInTheResultPhase) {
    QuickBarHarness h;
    h.model->copyResult();  // nothing yet
    // The request succeeds, but its text is empty once trimmed, so there is nothing to copy.
    h.compose("write", " \n ");
    h.model->copyResult();  // blanks only
    h.compose("write", "First");
    auto gate = std::make_shared<StubGate>();
    h.answerCompose(StubResponse::json(200, composeAnswer("Second")).heldBy(gate));
    h.model->regenerate();
    // Two composes came before, so the regeneration is the third request. "First" is still stored
    // at this point, yet copying must be refused because the phase is generating.
    ASSERT_TRUE(h.api.server.waitForRequests("POST", "/api/v1/ai/compose", 3));
    h.model->copyResult();
    gate->open();
    h.settle();
    // Longer than the 700 ms wait, so a callback started by any of the three attempts would have
    // been counted.
    h.ex.advance(1s);
    EXPECT_TRUE(h.clipboard.copies.empty());
    EXPECT_EQ(h.didCopies, 0);
}

// Fault: after sign-out the previous user's reply, quote, draft and request stayed and could be
// regenerated on the next account. A session the service ends takes the request and the reply;
// the draft and the quote wait for the same user, and another user's sign-in clears them.
TEST(QuickBarGeneration, SignOutTakesThePreviousUsersTextsAndRequestAway) {
    QuickBarHarness h;
    h.loadAccount();
    h.model->panelDidOpen(copy("Can we meet?", 1));
    h.settle();
    h.model->setDraft("say yes");
    h.answerReply(StubResponse::json(200, replyAnswer("Yes.")));
    h.model->submit();
    h.settle();
    ASSERT_EQ(h.model->result(), "Yes.");

    // A second request is in flight when the session ends.
    auto gate = std::make_shared<StubGate>();
    h.answerReply(StubResponse::json(200, replyAnswer("Late answer")).heldBy(gate));
    h.model->regenerate();
    ASSERT_TRUE(h.api.server.waitForRequests("POST", "/api/v1/ai/reply", 2));
    // The session ends while the second reply is held at the gate. Its answer is released only
    // after the account is cleared, so "Late answer" must not appear for whoever comes next.
    h.auth->sessionEnded();
    h.account->clear();
    gate->open();
    h.settle();

    EXPECT_TRUE(h.model->result().isEmpty());
    EXPECT_FALSE(h.model->hasLastRequest());
    EXPECT_EQ(h.model->phase(), Phase::editing);
    // With the last request gone, neither call has anything to send, so the count stays at the two
    // replies made before the session ended.
    h.model->regenerate();
    h.model->retry();
    h.settle();
    EXPECT_EQ(h.replies().size(), 2u);
    EXPECT_EQ(h.model->draft(), "say yes");
    EXPECT_EQ(h.model->modeKind(), Mode::reply);

    // Another user signs in: nothing of the previous user's is left.
    h.account->apply(*MeResponse::fromJson(*json::parse(accountAnswer("user-2"))));
    h.settle();
    EXPECT_TRUE(h.model->draft().isEmpty());
    EXPECT_EQ(h.model->modeKind(), Mode::compose);
    EXPECT_TRUE(h.model->copiedTextValue().isEmpty());
}

TEST(QuickBarGeneration, ARefusedSessionSignsOutAndShowsWhy) {
    QuickBarHarness h;
    h.compose("write", "First");
    // The refused request makes the client try to refresh its session. That is refused as well,
    // and only then is the user signed out.
    h.answerCompose(StubResponse::error(401, "UNAUTHORIZED"));
    h.api.server.on("POST", "/api/v1/auth/refresh", StubResponse::error(401, "UNAUTHORIZED"));
    h.model->regenerate();
    h.settle();
    EXPECT_FALSE(h.auth->isSignedIn());
    // The issue has to outlive the clean-up that sign-out triggers: the result and the last
    // request are removed, but the reason stays for the user to see.
    ASSERT_TRUE(h.model->issue());
    EXPECT_EQ(h.model->issue()->generationError->kind(), GenerationError::Kind::signedOut);
    EXPECT_TRUE(h.model->result().isEmpty());
    EXPECT_FALSE(h.model->hasLastRequest());
}

}  // namespace
