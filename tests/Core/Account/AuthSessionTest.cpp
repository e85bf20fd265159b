/*
 * Drives the e-mail sign-in from requesting a code through verifying it to signing out, with real
 * HTTP requests to a scripted local server. The fixture's executor supplies both the clock and the
 * turns in which outcomes are delivered, so a test starts an action, runs the executor until the
 * work is done, and then checks state, signals and the requests the server recorded. Most checks
 * after the first step need a challenge, which awaitCode obtains through an ordinary request.
 * Refusals made locally are told from those of the service by counting what was sent.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Core/Account/AuthSession.h"
#include "Core/Foundation/Text.h"
#include "Core/Foundation/Uuid.h"
#include "Core/Platform/SecureStore.h"
#include "Core/Service/APIClient.h"
#include "Core/Service/CurlTransport.h"
#include "Core/Service/SessionStore.h"
#include "StandIn/Server/StubServer.h"
#include "tests/support/InMemorySecureStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualExecutor.h"

using namespace penwise;
using namespace penwise::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* requestPath = "/api/v1/auth/email/otp/request";
constexpr const char* verifyPath = "/api/v1/auth/email/otp/verify";
constexpr const char* logoutPath = "/api/v1/auth/logout";

// The logging test searches for these token texts by name. If they change here they must change
// there too, or that search looks for something that was never sent.
const char* const sessionAnswer = R"({"access_token": "access-secret-1", "refresh_token": "refresh-secret-1",
    "expires_in": 900, "device_id": "device-1", "user": {"id": "user-1", "email": "user@example.com"}})";

// The sign-in state over a real client talking to a scripted service on 127.0.0.1, with the
// session kept in the real keyring under a service name of its own.
class AuthSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One keyring store serves two session stores: the client's own and the fixture's, which
        // lets tests see what the client has written. The fresh identifier in the service name
        // keeps each test apart from the others.
        auto store = std::make_shared<SecretServiceStore>("kz.penwise.tests.auth." + makeUuid());
        sessions = std::make_shared<SessionStore>(store);
        AppConfiguration configuration{
            *Url::parse(server.baseURL()), "1.2", "45", "macos", "14.5.0", "kz.penwise.tests"};
        // The client reads its time from the executor, so it follows virtual time. The language
        // "kk" is what the tests expect back in bodies and headers.
        client = std::make_shared<APIClient>(
            configuration, std::make_shared<CurlTransport>(30), SessionStore(store), executor,
            [this] { return executor.now(); }, [] { return std::string("kk"); });
        // The last two arguments are a remembered e-mail and whether there is a session. With
        // false the state starts signed out, even if an address is given.
        auth = std::make_unique<AuthSession>(client, executor, executor, std::nullopt, false);
    }

    // Scripting a path again replaces its earlier answer, which is how tests change the service's
    // behaviour between steps.
    void answer(const char* path, int status, std::string body,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
        // The content type is JSON even for bodies that are not, so such an answer is refused for
        // its content and not for its type.
        StubResponse response = StubResponse::text(status, std::move(body), "application/json");
        for (auto& [name, value] : headers) response.header(name, value);
        server.on("POST", path, response);
    }
    std::vector<RecordedRequest> sent(const char* path) const { return server.requests("POST", path); }

    void TearDown() override {
        // The session object goes before the stored session is cleared, so it is no longer there
        // to react.
        auth.reset();
        sessions->clear();
    }

    // Runs until nothing is in flight.
    void settle() {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(executor.runUntil([&] { return !auth->isWorking(); }));
    }

    // Leaves the session waiting for a code of the given length, with 45 s until a resend. It goes
    // through a real request, so the request counts of a test include this one.
    void awaitCode(const std::string& email = "user@example.com", int codeLength = 4) {
        answer(requestPath, 200,
               R"({"masked_email": "u***@example.com", "resend_after": 45, "code_length": )" +
                   std::to_string(codeLength) + "}");
        auth->requestCode(email);
        settle();
        ASSERT_TRUE(std::holds_alternative<AuthSession::AwaitingCode>(auth->state()));
    }

    // False means a refused code, but also a callback that never came; the latter fails the test
    // here as well. The callback is expected for local refusals too.
    bool verify(std::string_view code) {
        std::optional<bool> result;
        auth->verify(code, [&](bool signedIn) { result = signedIn; });
        EXPECT_TRUE(executor.runUntil([&] { return result.has_value(); }));
        return result.value_or(false);
    }

    // Members are destroyed in reverse order. The client's clock reads the executor, so the
    // executor has to be declared before the client and outlive it.
    StubServer server;
    ManualExecutor executor;
    std::shared_ptr<SessionStore> sessions;
    std::shared_ptr<APIClient> client;
    std::unique_ptr<AuthSession> auth;
};

}  // namespace

TEST_F(AuthSessionTest, RequestCodeTrimsAndAwaitsTheCode) {
    int stateSignals = 0, workingSignals = 0;
    QObject::connect(auth.get(), &AuthSession::stateChanged, [&] { ++stateSignals; });
    QObject::connect(auth.get(), &AuthSession::isWorkingChanged, [&] { ++workingSignals; });
    answer(requestPath, 200, R"({"masked_email": "u***@example.com", "resend_after": 45, "code_length": 6})");

    // The resend time is expected to be exactly 45 s after this moment, which holds only while
    // waiting for the answer does not move the virtual clock.
    const Date start = executor.now();
    auth->requestCode("  user@example.com \n");
    // Both values are set before the executor runs: the work counts as begun, and the address is
    // remembered trimmed, as soon as the call returns.
    EXPECT_TRUE(auth->isWorking());
    EXPECT_EQ(auth->lastEmail(), "user@example.com");
    settle();

    EXPECT_EQ(auth->state(),
              AuthSession::State(AuthSession::AwaitingCode{{"user@example.com", "u***@example.com", 6, start + 45s}}));
    EXPECT_FALSE(auth->isWorking());
    EXPECT_EQ(auth->lastError(), std::nullopt);
    EXPECT_EQ(stateSignals, 1);
    // One signal for the start of the work and one for its end.
    EXPECT_EQ(workingSignals, 2);

    auto requests = sent(requestPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(json::parse(requests[0].body).value(),
              json::Json({{"email", "user@example.com"}, {"locale", "kk"}}));  // the client's language source
    EXPECT_EQ(requests[0].header("Accept-Language"), "kk");
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    EXPECT_FALSE(requests[0].hasHeader("Idempotency-Key"));
}

TEST_F(AuthSessionTest, ResendDelayOfAnySizeSaturates) {
    // The delay is the largest 64-bit integer. Added to the present time without a limit it would
    // overflow and could land in the past, making a resend available at once.
    answer(requestPath, 200, R"({"resend_after": 9223372036854775807})");
    auth->requestCode("a@b.c");
    settle();
    // The pointer refers to the state inside the session, so it must not be used after the next
    // change of state.
    const auto* awaiting = std::get_if<AuthSession::AwaitingCode>(&auth->state());
    ASSERT_TRUE(awaiting);
    // The exact limit is left open; the time only has to lie more than 1000 years of 365 days
    // ahead.
    EXPECT_GT(awaiting->challenge.resendAvailableAt, executor.now() + std::chrono::hours(24 * 365 * 1000));
    // The answer gave no code length, so this is the default of 4.
    EXPECT_EQ(awaiting->challenge.codeLength, 4);
}

TEST_F(AuthSessionTest, BadAddressesAreRefusedBeforeAnyRequest) {
    // The length limit is 254 characters, counting the two of "@b". Beyond that the check is
    // shallow: an address that starts with @ goes out too.
    struct Case {
        std::string email;
        bool sent;
    } cases[] = {
        {"user.example.com", false},
        {"   ", false},
        {"", false},
        {std::string(252, 'a') + "@b", true},              // 254 characters
        {std::string(253, 'a') + "@b", false},             // 255 characters
        {"@" + std::string(120, 'x') + "\xC3\xA9", true},  // counts characters, not bytes
    };
    answer(requestPath, 200, "{}");
    for (const auto& c : cases) {
        // The server keeps the requests of earlier rounds, so each round counts from here.
        const std::size_t before = sent(requestPath).size();
        auth->clearError();
        auth->requestCode(c.email);
        if (c.sent) settle();
        EXPECT_EQ(sent(requestPath).size() - before, c.sent ? 1u : 0u) << c.email;
        EXPECT_EQ(auth->lastError() == AuthError::of(AuthError::Case::invalidEmail), !c.sent) << c.email;
        // The trimmed address is remembered even when it is refused; for the blank inputs it is
        // empty.
        EXPECT_EQ(auth->lastEmail(), std::string(text::trimWhiteSpace(c.email)));
    }
}

TEST_F(AuthSessionTest, ServiceFailuresLandInLastErrorAndKeepTheState) {
    struct Case {
        int status;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        AuthError expected;
    } cases[] = {
        {429,
         R"({"error": {"code": "OTP_RESEND_COOLDOWN", "message": "wait"}})",
         {{"Retry-After", "12.2"}},
         AuthError::cooldown(13)},
        {429, R"({"error": {"code": "OTP_RESEND_COOLDOWN"}})", {}, AuthError::cooldown(30)},
        {429,
         R"({"error": {"code": "OTP_RESEND_COOLDOWN"}})",
         {{"Retry-After", "1e400"}},
         AuthError::cooldown(std::numeric_limits<std::int64_t>::max())},
        {400, R"({"error": {"code": "INVALID_EMAIL"}})", {}, AuthError::of(AuthError::Case::invalidEmail)},
        {502, R"({"error": {"code": "EMAIL_DELIVERY_FAILED"}})", {}, AuthError::of(AuthError::Case::emailDelivery)},
        {500, "<html>oops</html>", {}, AuthError::of(AuthError::Case::server)},
        {200, R"({"code_length": "four"})", {}, AuthError::of(AuthError::Case::server)},
    };
    // The same session goes through all cases, so each error also has to replace the one before
    // it. 1e400 is beyond the range of a double and ends as the longest cooldown, not as the 30 s
    // default. The last case shows that a 200 with an undecodable body is a failure too.
    for (const auto& c : cases) {
        answer(requestPath, c.status, c.body, c.headers);
        auth->requestCode("user@example.com");
        settle();
        EXPECT_EQ(auth->lastError(), c.expected) << c.body;
        EXPECT_EQ(auth->state(), AuthSession::State(AuthSession::SignedOut{})) << c.body;
    }
}

TEST_F(AuthSessionTest, UnreachableServiceIsOffline) {
    // With the server stopped there is no answer at all, which is what separates offline from a
    // server error.
    server.stop();
    auth->requestCode("user@example.com");
    settle();
    EXPECT_EQ(auth->lastError(), AuthError::of(AuthError::Case::offline));
}

TEST_F(AuthSessionTest, VerifySendsOnlyTheDigitsAndSignsIn) {
    awaitCode();
    std::optional<MeResponse> received;
    int signedOutCalls = 0;
    // The callback is given the account, never the session's tokens.
    auth->setOnSignedIn([&](const MeResponse& account) { received = account; });
    static_assert(std::is_invocable_v<AuthSession::SignedInCallback, const MeResponse&> &&
                  !std::is_invocable_v<AuthSession::SignedInCallback, const SessionPayload&>);
    auth->setOnSignedOut([&] { ++signedOutCalls; });
    answer(verifyPath, 200, sessionAnswer);

    // The space is dropped before the length is checked: "12 34" has four digits and goes out as
    // "1234".
    EXPECT_TRUE(verify("12 34"));
    EXPECT_EQ(auth->state(), AuthSession::State(AuthSession::SignedIn{"user@example.com"}));
    EXPECT_TRUE(auth->isSignedIn());
    EXPECT_FALSE(auth->isWorking());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->user.id, "user-1");
    EXPECT_EQ(signedOutCalls, 0);

    auto requests = sent(verifyPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto body = json::parse(requests[0].body).value();
    EXPECT_EQ(body["email"], "user@example.com");
    EXPECT_EQ(body["code"], "1234");
    EXPECT_TRUE(body["device"].is_object());
    EXPECT_EQ(body["device"]["locale"], "kk");
    EXPECT_EQ(requests[0].header("Accept-Language"), "kk");
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));

    // The session is in the client and in the keyring.
    EXPECT_TRUE(client->isSignedIn());
    EXPECT_EQ(client->currentUserID(), "user-1");
    // This is a second session store over the same keyring, so the load shows what was really
    // written and not what the client holds in memory.
    ASSERT_TRUE(sessions->load());
    EXPECT_EQ(sessions->load()->refreshToken, "refresh-secret-1");
}

// Signed out, the device record needs the keyring's device identifier: a keyring that cannot
// give it fails the verification before anything is sent, and no identifier is made up.
TEST_F(AuthSessionTest, AKeyringThatCannotBeReadSendsNoVerification) {
    auto locked = std::make_shared<InMemorySecureStore>();
    // Every operation of this store fails from here on, as with a keyring that may not be opened.
    locked->failAll = SecureStoreError::interactionNotAllowed;
    client = std::make_shared<APIClient>(
        client->configuration(), std::make_shared<CurlTransport>(30), SessionStore(locked), executor,
        [this] { return executor.now(); }, [] { return std::string("kk"); });
    // The fixture's session was built on the old client, so a new one is needed for the locked
    // keyring to take effect.
    auth = std::make_unique<AuthSession>(client, executor, executor, std::nullopt, false);
    // Requesting a code works with the locked keyring; only the verification needs the device
    // identifier.
    awaitCode();
    answer(verifyPath, 200, sessionAnswer);

    EXPECT_FALSE(verify("1234"));
    EXPECT_EQ(auth->lastError(), AuthError::of(AuthError::Case::server));
    EXPECT_TRUE(sent(verifyPath).empty());
    // The challenge survives, so the same code can be tried again once the keyring can be read.
    EXPECT_TRUE(std::holds_alternative<AuthSession::AwaitingCode>(auth->state()));
    EXPECT_FALSE(client->isSignedIn());
}

// A stored session read after construction signs a signed-out session in with its e-mail,
// without the sign-in callback; a sign-in under way is left as it is.
TEST_F(AuthSessionTest, ARestoredSessionSignsInOnlyFromSignedOut) {
    int signedIn = 0;
    int changes = 0;
    auth->setOnSignedIn([&](const MeResponse&) { ++signedIn; });
    QObject::connect(auth.get(), &AuthSession::stateChanged, [&] { ++changes; });
    auth->sessionRestored("user@example.com");
    EXPECT_EQ(auth->state(), AuthSession::State(AuthSession::SignedIn{"user@example.com"}));
    EXPECT_EQ(changes, 1);
    // Already signed in: a second restored address is ignored and does not replace the first.
    auth->sessionRestored("other@example.com");
    EXPECT_EQ(auth->state(), AuthSession::State(AuthSession::SignedIn{"user@example.com"}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(signedIn, 0);

    // A new session starts signed out. The callback and the signal connection belonged to the old
    // one, so the counters above no longer move.
    auth = std::make_unique<AuthSession>(client, executor, executor, std::nullopt, false);
    awaitCode();
    const auto awaiting = auth->state();
    auth->sessionRestored("user@example.com");
    EXPECT_EQ(auth->state(), awaiting);
}

TEST_F(AuthSessionTest, CodesOfTheWrongLengthAreRefusedLocally) {
    awaitCode();
    // The service would accept any code, so one that slipped through the local check would sign in
    // and be noticed.
    answer(verifyPath, 200, sessionAnswer);
    // The first three have five, three and no digits where four are needed. The last two consist
    // only of bytes outside ASCII, none of which counts as a digit.
    for (std::string_view code :
         {"12345", "123", "", "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94", "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4"}) {
        auth->clearError();
        EXPECT_FALSE(verify(code));
        EXPECT_EQ(auth->lastError(), AuthError::of(AuthError::Case::invalidCode));
        EXPECT_FALSE(auth->isWorking());
    }
    EXPECT_TRUE(sent(verifyPath).empty());
    EXPECT_TRUE(std::holds_alternative<AuthSession::AwaitingCode>(auth->state()));
}

TEST_F(AuthSessionTest, ChallengeWithoutDigitsNeverSendsAnEmptyCode) {
    answer(verifyPath, 200, sessionAnswer);
    // With a length of 0, an input without digits has exactly the number asked for, so comparing
    // lengths alone would let an empty code through. A code without digits has to be refused
    // whatever the length.
    for (int codeLength : {0, -3}) {
        SCOPED_TRACE(codeLength);
        awaitCode("user@example.com", codeLength);
        for (std::string_view code : {"", "abc", " - "}) {
            auth->clearError();
            EXPECT_FALSE(verify(code));
            EXPECT_EQ(auth->lastError(), AuthError::of(AuthError::Case::invalidCode));
            EXPECT_FALSE(auth->isWorking());
        }
    }
    EXPECT_TRUE(sent(verifyPath).empty());
    EXPECT_FALSE(client->isSignedIn());
}

TEST_F(AuthSessionTest, RefusedCodeKeepsTheChallenge) {
    awaitCode();
    // This is a copy, so it keeps the challenge as it was before the attempt.
    const auto before = auth->state();
    answer(verifyPath, 400, R"({"error": {"code": "INVALID_OTP"}})");
    // Dashes are dropped like spaces, so the service is sent four digits and it is the service
    // that refuses them.
    EXPECT_FALSE(verify("1-2-3-4"));
    EXPECT_EQ(auth->lastError(), AuthError::of(AuthError::Case::invalidCode));
    EXPECT_EQ(auth->state(), before);
    EXPECT_FALSE(client->isSignedIn());

    answer(verifyPath, 200, R"({"access_token": "a", "refresh_token": "r", "user": {"id": "u"}})");
    EXPECT_TRUE(verify("1234"));
    // A successful attempt also clears the error left by the refused one.
    EXPECT_EQ(auth->lastError(), std::nullopt);
    // Without an e-mail from the service the challenge's address is shown.
    EXPECT_EQ(auth->state(), AuthSession::State(AuthSession::SignedIn{"user@example.com"}));
}

TEST_F(AuthSessionTest, VerifyWithoutAChallengeDoesNothing) {
    // The refused address leaves an error behind on purpose: it shows that verifying without a
    // challenge neither sets nor clears one. The callback still comes, with false.
    auth->requestCode("nope");
    ASSERT_EQ(auth->lastError(), AuthError::of(AuthError::Case::invalidEmail));
    EXPECT_FALSE(verify("1234"));
    EXPECT_EQ(auth->lastError(), AuthError::of(AuthError::Case::invalidEmail));
    EXPECT_TRUE(sent(verifyPath).empty());
}

TEST_F(AuthSessionTest, ResendUsesTheChallengeAddress) {
    // Without a challenge there is no address to send to, so the call does nothing.
    auth->resendCode();
    EXPECT_FALSE(auth->isWorking());
    EXPECT_TRUE(sent(requestPath).empty());

    awaitCode("first@example.com");
    // A refused address changes the remembered e-mail but leaves the challenge alone, so from here
    // the two differ.
    auth->requestCode("not an address");
    ASSERT_EQ(auth->lastEmail(), "not an address");
    answer(requestPath, 200, R"({"masked_email": "f***", "code_length": 6})");
    // Only 10 of the 45 s have passed, yet the resend goes out: the session reports the resend
    // time but does not enforce it.
    executor.advance(10s);
    auth->resendCode();
    settle();
    EXPECT_EQ(auth->lastEmail(), "not an address");
    EXPECT_EQ(auth->lastError(), std::nullopt);
    // The new answer replaces the whole challenge. It names no delay, so the default of 30 s
    // applies, counted from the present time and not from the first request.
    EXPECT_EQ(auth->state(),
              AuthSession::State(AuthSession::AwaitingCode{{"first@example.com", "f***", 6, executor.now() + 30s}}));
    auto requests = sent(requestPath);
    EXPECT_EQ(json::parse(requests.back().body).value()["email"], "first@example.com");
}

TEST_F(AuthSessionTest, UseAnotherEmailAndSessionEndedCallBackOnlyWhenSignedIn) {
    int signedOutCalls = 0;
    auth->setOnSignedOut([&] { ++signedOutCalls; });
    awaitCode();
    auth->requestCode("bad");
    // Drops the challenge and the error but keeps the remembered address, which is why "bad" is
    // still there afterwards.
    auth->useAnotherEmail();
    EXPECT_EQ(auth->state(), AuthSession::State(AuthSession::SignedOut{}));
    EXPECT_EQ(auth->lastError(), std::nullopt);
    EXPECT_EQ(auth->lastEmail(), "bad");
    // The session was never signed in, so its end is not reported.
    auth->sessionEnded();
    EXPECT_EQ(signedOutCalls, 0);

    AuthSession restored(client, executor, executor, "kept@example.com", true);
    int restoredCalls = 0;
    restored.setOnSignedOut([&] { ++restoredCalls; });
    EXPECT_EQ(restored.state(), AuthSession::State(AuthSession::SignedIn{"kept@example.com"}));
    restored.sessionEnded();
    // The first call already signed the session out, so the second finds nothing to end and the
    // callback count stays at 1.
    restored.sessionEnded();
    EXPECT_EQ(restoredCalls, 1);
    EXPECT_FALSE(restored.isSignedIn());

    // A remembered address alone does not sign in; without a session the state is signed out.
    AuthSession dropped(client, executor, executor, "dropped@example.com", false);
    EXPECT_EQ(dropped.state(), AuthSession::State(AuthSession::SignedOut{}));
}

TEST_F(AuthSessionTest, SignOutTellsTheServiceAndClearsTheSession) {
    awaitCode();
    answer(verifyPath, 200, sessionAnswer);
    ASSERT_TRUE(verify("1234"));
    int signedOutCalls = 0;
    auth->setOnSignedOut([&] { ++signedOutCalls; });
    // The service fails the sign-out. It must still complete locally, or a broken service would
    // keep the user signed in.
    answer(logoutPath, 500, "broken");

    bool done = false;
    auth->signOut([&] { done = true; });
    ASSERT_TRUE(executor.runUntil([&] { return done; }));
    auth->sessionEnded();  // the client's own report of the end changes nothing more

    EXPECT_EQ(auth->state(), AuthSession::State(AuthSession::SignedOut{}));
    EXPECT_EQ(signedOutCalls, 1);
    EXPECT_FALSE(client->isSignedIn());
    EXPECT_FALSE(sessions->load());
    auto requests = sent(logoutPath);
    ASSERT_EQ(requests.size(), 1u);
    // The refresh token in the body is what identifies the session; no access token goes along.
    EXPECT_EQ(json::parse(requests[0].body).value(), json::Json({{"refresh_token", "refresh-secret-1"}}));
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
}

TEST_F(AuthSessionTest, SignOutWithoutASessionSendsNothing) {
    // This session believes it is signed in while the client has no tokens. There is nothing to
    // tell the service, but signing out must still finish and call back.
    AuthSession restored(client, executor, executor, "kept@example.com", true);
    bool done = false;
    restored.signOut([&] { done = true; });
    ASSERT_TRUE(executor.runUntil([&] { return done; }));
    EXPECT_FALSE(restored.isSignedIn());
    EXPECT_TRUE(sent(logoutPath).empty());
}

TEST_F(AuthSessionTest, EqualValuesEmitNothing) {
    int errorSignals = 0, emailSignals = 0, stateSignals = 0;
    QObject::connect(auth.get(), &AuthSession::lastErrorChanged, [&] { ++errorSignals; });
    QObject::connect(auth.get(), &AuthSession::lastEmailChanged, [&] { ++emailSignals; });
    QObject::connect(auth.get(), &AuthSession::stateChanged, [&] { ++stateSignals; });
    auth->requestCode("bad");
    auth->requestCode(" bad ");
    auth->clearError();
    auth->clearError();
    auth->useAnotherEmail();
    auth->sessionEnded();
    // The first "bad" sets the error and the first clearError removes it, which makes two. The
    // repeated refusal and the second clearError change nothing.
    EXPECT_EQ(errorSignals, 2);
    // " bad " is trimmed to the address already remembered, so only the first request counts.
    EXPECT_EQ(emailSignals, 1);
    EXPECT_EQ(stateSignals, 0);
}

TEST_F(AuthSessionTest, NoAddressCodeOrTokenIsLogged) {
    // The capture has to exist before the first request, so that the whole sign-in and sign-out is
    // covered.
    LogCapture logs;
    answer(requestPath, 400, R"({"error": {"code": "INVALID_EMAIL"}})");
    auth->requestCode("secret.person@example.com");
    settle();
    awaitCode("secret.person@example.com");
    // The flow takes in refused and accepted steps alike. The results of verify are ignored here,
    // since only the log matters.
    answer(verifyPath, 400, R"({"error": {"code": "INVALID_OTP"}})");
    verify("9876");
    answer(verifyPath, 200, sessionAnswer);
    verify("4321");
    bool done = false;
    answer(logoutPath, 500, "");
    auth->signOut([&] { done = true; });
    ASSERT_TRUE(executor.runUntil([&] { return done; }));

    EXPECT_FALSE(logs.lines().empty());  // the failed statuses are logged...
    for (const char* secret : {"secret.person", "example.com", "9876", "4321", "access-secret-1", "refresh-secret-1"})
        EXPECT_FALSE(logs.contains(secret)) << secret;  // ...without what they carried
}

TEST_F(AuthSessionTest, DestroyingDropsOutcomesInFlight) {
    auto gate = std::make_shared<StubGate>();
    server.on("POST", requestPath, StubResponse::json(200, R"({"code_length": 4})").heldBy(gate));
    auth->requestCode("user@example.com");
    // The request must have reached the server before the session is destroyed, or there would be
    // no outcome in flight to drop.
    ASSERT_TRUE(server.waitForRequests("POST", requestPath, 1));
    auth.reset();  // returns at once; the request is being cancelled
    gate->open();
    // The worker has to be finished before the executor is inspected; until then it could still
    // post something.
    BackgroundTask::joinAll();
    // The worker has ended and left nothing for the executor: its outcome was dropped.
    EXPECT_EQ(executor.pendingCount(), 0u);
    EXPECT_EQ(BackgroundTask::runningCount(), 0u);
}
