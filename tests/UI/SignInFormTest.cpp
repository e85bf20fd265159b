// The quick bar's sign-in form over the real sign-in session and the stand-in service: the
// fields, the code filter and its one verification per code, the resend countdown on the
// executor, and the form's own change signals.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "UI/QuickBar/QuickBarTexts.h"
#include "tests/UI/QuickBarHarness.h"
#include "tests/UI/SignalCounter.h"

using namespace penwise;
using namespace penwise::testing;
using namespace std::chrono_literals;

namespace {

const char* requestPath = "/api/v1/auth/email/otp/request";
// Serves both to register the stub's answer and to look up the requests that arrived, so the
// counts in these tests concern exactly the calls that this answer handled.
const char* verifyPath = "/api/v1/auth/email/otp/verify";
const char* sessionAnswer = R"({"access_token": "access-2", "refresh_token": "refresh-2", "expires_in": 900,
    "device_id": "device-1", "user": {"id": "user-1", "email": "person@example.com"}})";

// The answer gives a code length of 4, so "1234" and "4321" are both complete codes. A refusal
// leaves the typed code in the field for correcting; success empties it.
TEST(QuickBarSignIn, AWrongCodeIsKeptAndTheRightOneCleared) {
    QuickBarHarness h(false);
    h.api.server.on("POST", requestPath,
                    StubResponse::json(200, R"({"masked_email": "p***@example.com", "resend_after": 45,
                                                "code_length": 4})"));
    // The spaces are part of the case: the request succeeds although the address has blanks around
    // it, and the field still shows the text exactly as typed.
    h.model->signIn()->setEmailInput("  person@example.com ");
    h.model->signIn()->submitEmail();
    h.settle();
    ASSERT_TRUE(std::holds_alternative<AuthSession::AwaitingCode>(h.auth->state()));
    EXPECT_EQ(h.model->signIn()->emailInput(), "  person@example.com ");

    h.api.server.on("POST", verifyPath, StubResponse::error(400, "INVALID_OTP"));
    h.model->signIn()->setCodeInput("1234");
    h.model->signIn()->submitCode();
    h.settle();
    EXPECT_EQ(h.model->signIn()->codeInput(), "1234");
    EXPECT_TRUE(h.auth->lastError());

    // Registering the same method and path again puts a new answer in place of the refusal, so the
    // next code signs in.
    h.api.server.on("POST", verifyPath, StubResponse::json(200, sessionAnswer));
    h.model->signIn()->setCodeInput("4321");
    // Read just before submitting, because only the difference counts: a successful sign-in asks
    // for focus exactly once more.
    const auto focus = h.model->focusRequest();
    h.model->signIn()->submitCode();
    h.settle();
    EXPECT_TRUE(h.auth->isSignedIn());
    EXPECT_TRUE(h.model->signIn()->codeInput().isEmpty());
    EXPECT_EQ(h.model->focusRequest(), focus + 1);
    // The refused code went to the same path earlier, so the last request is the one that must
    // carry "4321".
    const auto body = QuickBarHarness::body(h.api.server.requests("POST", verifyPath).back());
    EXPECT_NE(body.dump().find("4321"), std::string::npos);
}

TEST(QuickBarSignIn, AnotherEmailDropsTheCodeButKeepsTheAddress) {
    QuickBarHarness h(false);
    h.api.server.on("POST", requestPath, StubResponse::json(200, R"({"masked_email": "p***", "code_length": 6})"));
    h.model->signIn()->setEmailInput("person@example.com");
    h.model->signIn()->submitEmail();
    h.settle();
    // Two digits of six are not a complete code, so no verification starts and no answer for that
    // path is needed here.
    h.model->signIn()->setCodeInput("12");
    h.model->signIn()->useAnotherEmail();
    EXPECT_TRUE(h.model->signIn()->codeInput().isEmpty());
    EXPECT_EQ(h.model->signIn()->emailInput(), "person@example.com");
    EXPECT_TRUE(std::holds_alternative<AuthSession::SignedOut>(h.auth->state()));
}

// A code requested for the e-mail field's address, `resend_after` seconds before a resend.
void awaitCode(QuickBarHarness& h, int resendAfter = 30, int codeLength = 6) {
    // Both numbers travel in the stub's answer, so a test sets them through the arguments:
    // awaitCode(h, 3) gives a countdown from 3 and the default code length of 6.
    h.api.server.on("POST", requestPath,
                    StubResponse::json(200, R"({"masked_email": "p***@example.com", "resend_after": )" +
                                                std::to_string(resendAfter) + R"(, "code_length": )" +
                                                std::to_string(codeLength) + "}"));
    h.model->signIn()->setEmailInput("person@example.com");
    h.model->signIn()->submitEmail();
    h.settle();
    // On failure ASSERT_TRUE returns from this helper only; the calling test goes on with its next
    // line.
    ASSERT_TRUE(h.model->signIn()->awaitingCode());
}

// Each field is set twice to the same text and must signal once. The form is still signed out, so
// its message is the plain hint and no error.
TEST(QuickBarSignIn, TheFieldsAnnounceOnlyChanges) {
    QuickBarHarness h(false);
    SignInForm& form = *h.model->signIn();
    SignalCounter email(&form, &SignInForm::emailInputChanged);
    SignalCounter code(&form, &SignInForm::codeInputChanged);
    form.setEmailInput("person@example.com");
    form.setEmailInput("person@example.com");
    form.setCodeInput("12");
    form.setCodeInput("12");
    EXPECT_EQ(email.count(), 1);
    EXPECT_EQ(code.count(), 1);
    // No code is awaited: the field is not filtered.
    EXPECT_EQ(form.codeInput(), "12");
    EXPECT_EQ(form.message(), qtTrId("signin.hint"));
    EXPECT_FALSE(form.messageIsError());
}

TEST(QuickBarSignIn, TheFormItselfKeepsTheDigitsAndVerifiesACompleteCodeOnce) {
    QuickBarHarness h(false);
    awaitCode(h);
    h.api.server.on("POST", verifyPath, StubResponse::error(400, "INVALID_OTP"));
    SignInForm& form = *h.model->signIn();
    // The filter drops the dash and leaves four digits. That is short of six, so nothing is sent.
    form.setCodeInput("12-34");
    h.settle();
    EXPECT_EQ(form.codeInput(), "1234");
    EXPECT_EQ(h.api.server.count("POST", verifyPath), 0u);
    // The digits are 1234567; the field keeps the first six, "123456", and reaching the full
    // length sends them without a call to submitCode.
    form.setCodeInput("1234 56 7");
    h.settle();
    EXPECT_EQ(form.codeInput(), "123456");
    EXPECT_EQ(h.api.server.count("POST", verifyPath), 1u);
    // Refused: the code stays, the failure is the message, and it is not sent again by itself.
    EXPECT_TRUE(form.messageIsError());
    EXPECT_EQ(form.message(), quickbar::signInErrorMessage(*h.auth->lastError()));
    // Gives an automatic second attempt the chance to run before the count is read again; it must
    // still be 1.
    h.settle();
    EXPECT_EQ(h.api.server.count("POST", verifyPath), 1u);
    // Another complete code is verified in its turn.
    form.setCodeInput("654321");
    h.settle();
    EXPECT_EQ(h.api.server.count("POST", verifyPath), 2u);
}

TEST(QuickBarSignIn, TheResendCountdownIsAnnouncedEverySecondWhileACodeIsAwaited) {
    QuickBarHarness h(false);
    SignInForm& form = *h.model->signIn();
    // Both counters are connected before the code is requested, so that the signals sent on
    // entering the waiting state are counted too.
    SignalCounter resend(&form, &SignInForm::resendChanged);
    SignalCounter state(&form, &SignInForm::stateChanged);
    awaitCode(h, 3);
    EXPECT_GE(state.count(), 1);
    EXPECT_EQ(form.maskedEmail(), "p***@example.com");
    EXPECT_EQ(form.message(), qtTrId("signin.code.hint"));
    EXPECT_EQ(form.resendLabel(), qtTrId("signin.resend.wait", 3));
    EXPECT_FALSE(form.resendEnabled());

    // Requesting the code may already have signalled, so the checks below count from this number
    // and not from zero.
    const int before = resend.count();
    h.ex.advance(1s);
    EXPECT_EQ(resend.count(), before + 1);
    EXPECT_EQ(form.resendLabel(), qtTrId("signin.resend.wait", 2));
    // Two seconds in one step still give two announcements, three in all: the countdown goes 3, 2,
    // 1, 0, and at 0 the label changes and resending is enabled.
    h.ex.advance(2s);
    EXPECT_EQ(resend.count(), before + 3);
    EXPECT_EQ(form.resendLabel(), qtTrId("signin.resend"));
    EXPECT_TRUE(form.resendEnabled());

    // Back to the e-mail field: the countdown stops.
    form.useAnotherEmail();
    EXPECT_FALSE(form.awaitingCode());
    // Taken after leaving the code step, since that step may signal by itself. The ten seconds
    // that follow must add nothing.
    const int stopped = resend.count();
    h.ex.advance(10s);
    EXPECT_EQ(resend.count(), stopped);
    EXPECT_EQ(form.resendSeconds(), 0);
}

TEST(QuickBarSignIn, AnAnswerArrivingAfterTheFormIsGoneReachesNothing) {
    QuickBarHarness h(false);
    awaitCode(h);
    // The server holds its answer until the gate opens, which lets the test destroy the form at a
    // known point in between.
    auto gate = std::make_shared<StubGate>();
    h.api.server.on("POST", verifyPath, StubResponse::json(200, sessionAnswer).heldBy(gate));
    h.model->signIn()->setCodeInput("123456");
    // The sixth digit has started the verification. Waiting for the working state and then for the
    // request on the server makes sure that it is really under way before the form goes.
    ASSERT_TRUE(h.ex.runUntil([&] { return h.auth->isWorking(); }));
    ASSERT_TRUE(h.api.server.waitForRequests("POST", verifyPath, 1));
    h.model.reset();  // the form goes with the model, its verification still waiting
    gate->open();
    ASSERT_TRUE(h.ex.runUntil([&] { return !h.auth->isWorking(); }));
    // The session belongs to the harness and not to the model, so it takes the late answer and
    // signs in although the form is gone.
    EXPECT_TRUE(h.auth->isSignedIn());
}

}  // namespace
