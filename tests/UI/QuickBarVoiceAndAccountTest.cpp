// Dictation, consent and the payment page from the quick bar.
#include <gtest/gtest.h>

#include "tests/UI/QuickBarHarness.h"

using namespace penwise;
using namespace penwise::testing;
using Kind = quickbar::VoicePhase::Kind;
using quickbar::VoiceError;
using quickbar::VoicePhase;

namespace {

// Both sides are trimmed, then joined with one space: "Dear Anna,\n  " and " thank you " give
// "Dear Anna, thank you". If either side is blank after trimming, no space is added, so "   " and
// "hello" give "hello". The last row shows that a no-break space counts as blank too.
TEST(QuickBarVoice, ATranscriptIsJoinedToTheTrimmedDraft) {
    struct Case {
        QString draft;
        std::string transcript;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"Dear Anna,\n  ", " thank you ", "Dear Anna, thank you"},
        {"  \tHello", "world", "Hello world"},
        {"", " hello ", "hello"},
        {"   ", "hello", "hello"},
        {"Hi", "\u00a0привет\n", "Hi привет"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transcript);
        // A fresh harness for each row starts the reset counter at zero, so the exact count below
        // belongs to this transcript alone.
        QuickBarHarness h;
        h.model->setDraft(c.draft);
        // Read after setDraft, so that the step of one checked below can only come from the
        // transcript.
        const auto focus = h.model->focusRequest();
        h.voice.set(VoicePhase::finished(c.transcript));
        // The model reacts to a phase change later, from the event queue; without this the draft
        // would still be the old one.
        h.settle();
        EXPECT_EQ(h.model->draft(), c.expected);
        EXPECT_EQ(h.voice.phase(), VoicePhase::idle());
        EXPECT_EQ(h.voice.resets, 1);
        EXPECT_EQ(h.model->focusRequest(), focus + 1);
        EXPECT_FALSE(h.model->issue());
    }
}

// The blank case leaves the draft untouched, outer spaces included, whereas a joined draft is
// trimmed.
TEST(QuickBarVoice, ABlankTranscriptShowsNothingHeardAndKeepsTheDraft) {
    QuickBarHarness h;
    h.model->setDraft("  keep ");
    h.voice.set(VoicePhase::finished("  \n "));
    h.settle();
    EXPECT_EQ(h.model->draft(), "  keep ");
    EXPECT_EQ(h.model->issue(), QuickBarIssue::nothingHeard());
}

TEST(QuickBarVoice, FailuresBecomeTheIssueAndAConsentFailureRefreshesTheAccount) {
    struct Case {
        VoiceError error;
        std::size_t refreshes;
    };
    // The server kind alone is not enough to refetch the account: the code has to be
    // CONSENT_REQUIRED. The rows expecting 0 also show that the harness sends no such request by
    // itself, so the 1 is due to the failure.
    const std::vector<Case> cases = {
        {{VoiceError::Kind::server, std::string("CONSENT_REQUIRED")}, 1},
        {{VoiceError::Kind::server, std::string("OTHER")}, 0},
        {{VoiceError::Kind::server, std::nullopt}, 0},
        {{VoiceError::Kind::noInputDevice, std::nullopt}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.code.value_or("-"));
        QuickBarHarness h;
        h.voice.set(VoicePhase::failed(c.error));
        h.settle();
        EXPECT_EQ(h.model->issue(), QuickBarIssue::voice(c.error));
        EXPECT_EQ(h.voice.phase(), VoicePhase::idle());
        EXPECT_EQ(h.api.server.count("GET", "/api/v1/me"), c.refreshes);
    }
}

TEST(QuickBarVoice, ToggleFollowsThePhaseTheSessionAndTheConsent) {
    struct Case {
        std::string name;
        VoicePhase phase;
        bool signedIn;
        // Unknown and refused differ: with no record yet dictation starts, with a record that says
        // false it does not.
        std::optional<bool> consent;  // none: no account record
        int stops, resets, starts;
    };
    const std::vector<Case> cases = {
        {"recording stops", VoicePhase::of(Kind::recording), true, true, 1, 0, 0},
        {"transcribing", VoicePhase::of(Kind::transcribing), true, true, 0, 0, 0},
        {"asking permission", VoicePhase::of(Kind::requestingPermission), true, true, 0, 0, 0},
        {"idle starts", VoicePhase::idle(), true, true, 0, 0, 1},
        {"before the account loads", VoicePhase::idle(), true, std::nullopt, 0, 0, 1},
        {"finished is reset first", VoicePhase::finished("x"), true, true, 0, 1, 1},
        {"failed is reset first", VoicePhase::failed({VoiceError::Kind::offline, std::nullopt}), true, true, 0, 1, 1},
        {"signed out", VoicePhase::idle(), false, std::nullopt, 0, 0, 0},
        {"consent missing", VoicePhase::idle(), true, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuickBarHarness h(c.signedIn);
        if (c.consent) h.loadAccount(accountAnswer("user-1", *c.consent));
        h.settings->setDictationLanguage("kk");
        // The phase is set without the model reacting to it, as if it had just changed.
        h.model->setDraft("draft");
        // A finished or failed phase makes the model reset the voice by itself, as the tests above
        // show. With the connection cut, the reset counted below is the one toggleVoice makes
        // before it starts again.
        QObject::disconnect(&h.voice, nullptr, h.model.get(), nullptr);
        h.voice.set(c.phase);
        h.model->toggleVoice();
        h.settle();
        EXPECT_EQ(h.voice.stops, c.stops);
        EXPECT_EQ(h.voice.resets, c.resets);
        // Fatal on a mismatch, because starts[0] is read next and must exist.
        ASSERT_EQ(static_cast<int>(h.voice.starts.size()), c.starts);
        if (c.starts) {
            EXPECT_EQ(h.voice.starts[0], "kk");
        }
    }
}

TEST(QuickBarVoice, CancelGivesTheFocusBack) {
    QuickBarHarness h;
    h.voice.set(VoicePhase::of(Kind::recording));
    const auto focus = h.model->focusRequest();
    // Checked without settling first: the phase and the focus request must both have changed by
    // the time cancelVoice returns.
    h.model->cancelVoice();
    EXPECT_EQ(h.voice.phase(), VoicePhase::idle());
    EXPECT_EQ(h.model->focusRequest(), focus + 1);
    h.settle();
}

// Fault: a transcript that arrived around a sign-out landed in the next user's draft.
TEST(QuickBarVoice, ATranscriptNeverLandsInTheNextUsersDraft) {
    QuickBarHarness h;
    h.loadAccount();
    h.model->setDraft("previous user's words");
    h.voice.set(VoicePhase::of(Kind::transcribing));
    h.settle();
    h.voice.set(VoicePhase::finished("confidential"));  // its reaction has not run yet
    // The order matters: settling between the finished phase and this call would let the
    // transcript join the draft, and the race would not be tested.
    h.auth->sessionEnded();
    h.settle();
    // The session's end stops the dictation: the transcript is dropped, the draft waits for its user.
    EXPECT_EQ(h.model->draft(), "previous user's words");
    EXPECT_EQ(h.voice.phase(), VoicePhase::idle());
    EXPECT_GE(h.voice.cancels, 1);
    // The next user finds an empty draft.
    h.account->apply(*MeResponse::fromJson(*json::parse(accountAnswer("user-2"))));
    h.settle();
    // The draft is emptied when the other user's record arrives, not when the session ends, which
    // left it in place above.
    EXPECT_TRUE(h.model->draft().isEmpty());
}

TEST(QuickBarConsent, AcceptingClearsTheIssueAndAFailureShowsIt) {
    QuickBarHarness h;
    h.loadAccount(accountAnswer("user-1", false));
    EXPECT_TRUE(h.model->needsConsent());
    EXPECT_FALSE(h.model->canSubmit());

    h.api.server.on("GET", "/api/v1/config", StubResponse::json(200, configAnswer(false)));
    h.api.server.on("POST", "/api/v1/me/consents", StubResponse::error(500, "INTERNAL_ERROR"));
    h.model->acceptConsent();
    h.settle();
    EXPECT_EQ(h.model->issue(), QuickBarIssue::consentFailed());

    h.api.server.on("POST", "/api/v1/me/consents", StubResponse::json(201, "{}"));
    // The answer to the POST is an empty object; the given consent is carried by this account
    // record.
    h.api.server.on("GET", "/api/v1/me", StubResponse::json(200, accountAnswer("user-1", true)));
    // The issue of the failed attempt is still set here, so this also shows that a successful
    // retry clears it.
    h.model->acceptConsent();
    h.settle();
    EXPECT_FALSE(h.model->issue());
    EXPECT_FALSE(h.model->needsConsent());
}

TEST(QuickBarPricing, ThePaymentPageOpensOnlyThroughTheLinkChecks) {
    const std::string pricing = "https://penwise.example/pricing";
    struct Case {
        std::string name;
        bool signedIn;
        bool account;
        std::string handoff;  // the link the service gives; empty: none
        std::string pricingURL;
        std::vector<std::string> opened;
    };
    // The service's link is opened only with an account record, over https and on the service's
    // own host, here 127.0.0.1. Otherwise the pricing address is opened instead, and that one must
    // be a web page itself: for the file address nothing opens.
    const std::vector<Case> cases = {
        {"signed out", false, false, "", pricing, {pricing}},
        {"no account record", true, false, "https://127.0.0.1/payment?s=1", pricing, {pricing}},
        {"link on the service's host",
         true,
         true,
         "https://127.0.0.1/payment?s=1",
         pricing,
         {"https://127.0.0.1/payment?s=1"}},
        {"link on another host", true, true, "https://evil.example/pay", pricing, {pricing}},
        {"plain http link", true, true, "http://127.0.0.1/payment", pricing, {pricing}},
        {"a pricing address that is no web page", false, false, "", "file:///etc/passwd", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuickBarHarness h(c.signedIn);
        if (c.account) h.loadAccount();
        if (!c.handoff.empty())
            h.api.server.on("POST", "/api/v1/web/payment-handoff",
                            StubResponse::json(200, json::dump(json::Json{{"url", c.handoff}})));
        // Parsing must succeed in every row, the file address included, since the result is
        // dereferenced; the refusal is left to openPricing.
        h.model->openPricing(*Url::parse(c.pricingURL));
        EXPECT_EQ(h.closes, 1);  // the panel hides first
        // Still empty even when no link has to be fetched: the page opens from the event queue,
        // after the panel has closed.
        EXPECT_TRUE(h.opened.empty());
        h.settle();
        // Comparing the whole list also catches a page opened twice, or the pricing page opened in
        // addition to the service's link.
        EXPECT_EQ(h.opened, c.opened);
        h.account->cancelWebsitePaymentRefresh();
    }
}

}  // namespace
