// Token refresh and session events, through the real libcurl transport to the stub
// service, and through a scripted transport where the test must control when an answer lands.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <limits>

#include "Core/Foundation/Dates.h"
#include "Core/Service/APIClient.h"
#include "StandIn/Server/StubServer.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingTransport.h"

using namespace penwise;
using namespace penwise::testing;
using namespace std::chrono_literals;

namespace {

// Also the text by which heldRefresh recognises a refresh, both for its answer and for holding it
// back.
constexpr const char* refreshPath = "/api/v1/auth/refresh";

// expiresIn and user are spliced in without quotes, so a caller can pass any JSON there, such as
// 1.5, a quoted string or an object without an e-mail. The other arguments land inside quotes and
// are not escaped.
std::string payloadJSON(std::string access, std::string refresh = "refresh-2", std::string expiresIn = "3600",
                        std::string user = R"({"id": "user-1", "email": "person@example.com"})",
                        std::string device = "dev-2") {
    return R"({"access_token": ")" + access + R"(", "refresh_token": ")" + refresh + R"(", "expires_in": )" +
           expiresIn + R"(, "device_id": ")" + device + R"(", "user": )" + user + "}";
}

// A decoded payload for install. Its refresh token, user and e-mail differ from payloadJSON's
// defaults, so a stored session shows whether it came from a sign-in or from a refresh. A text
// that does not decode makes value() throw, which fails the test.
SessionPayload payload(std::string access, std::string device = "dev-2", std::string expiresIn = "3600") {
    return SessionPayload::fromJson(json::parse(payloadJSON(std::move(access), "refresh-x", expiresIn,
                                                            R"({"id": "user-9", "email": "new@example.com"})", device))
                                        .value())
        .value();
}

// The final true marks the request as one that needs the session: it carries the access token, may
// cause a refresh, and fails as signed out when there is no session.
APIRequest me() { return APIRequest("GET", "/api/v1/me", APIRequest::NoBody{}, true); }

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Whether a value holds session tokens, directly or in an optional.
template <class T>
concept CarriesTokens = std::same_as<T, SessionPayload> || std::same_as<T, SessionTokens> || requires(const T& t) {
    // The mere presence of a member called payload or tokens satisfies the concept, whatever its
    // type. A SessionEvent that gained one would stop this file from compiling at the
    // static_assert below.
    t.payload;
} || requires(const T& t) {
    t.tokens;
};

// Keeps the events the client reports.
class EventLog {
public:
    // The handler captures this, so the log has to stay alive for as long as events may still be
    // delivered. Events are copied in under the lock.
    APIClient::EventHandler handler() {
        return [this](const SessionEvent& e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        };
    }
    std::vector<SessionEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<SessionEvent::Kind> kinds() const {
        // Goes through events(), which takes the lock and returns a copy. Locking here as well
        // would deadlock, since std::mutex is not recursive.
        std::vector<SessionEvent::Kind> out;
        for (const auto& e : events()) out.push_back(e.kind);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SessionEvent> events_;
};

// A transport whose refresh answer waits until the test lets it go and ignores cancellation:
// the answer of a refresh that arrives after all (as a server's answer may, just as the
// transfer is being aborted).
std::shared_ptr<RecordingTransport> heldRefresh(std::string refreshAnswer) {
    auto transport = std::make_shared<RecordingTransport>(
        [answer = std::move(refreshAnswer)](const HTTPRequest& request, std::stop_token) {
            // The stop token is left unnamed and unused, so a cancelled refresh still yields a
            // full 200 answer. Any other path gets an empty JSON object.
            return HTTPResponse{200, {}, request.url.ends_with(refreshPath) ? answer : "{}"};
        });
    // The hold is set before the transport is handed out, so no refresh can slip past it.
    transport->hold(refreshPath);
    return transport;
}

class TokenRefreshTest : public ::testing::Test {
protected:
    // Runs after every test of the fixture, so each of them also checks the log for secrets. It
    // works by prefix: a token in a new test must begin with "access-" or "refresh-", or a leak of
    // it would go unnoticed.
    void TearDown() override {
        // No log line ever holds a token or an e-mail address.
        for (const char* secret : {"access-", "refresh-", "@example.com", "Bearer"})
            EXPECT_FALSE(logs.contains(secret)) << secret;
    }

    // Sets the fixture's handler again on every call and so replaces one that a test has set.
    // Tests with a handler of their own call h.client() from then on.
    APIClient& client() {
        APIClient& c = h.client();
        c.setEventHandler(events.handler());
        return c;
    }

    // Reads through a new SessionStore over the harness's keyring, so it reports what was stored,
    // not what the client holds in memory.
    std::optional<SessionTokens> storedSession() const { return SessionStore(h.keyring).load(); }

    // The events delivered so far: runs what the client has posted to the executor.
    std::vector<SessionEvent::Kind> kinds() {
        // The handlers run here, on the test's own thread. Anything posted later waits for the
        // next call.
        h.executor.runReady();
        return events.kinds();
    }

    // Declared first, so it is made before the harness and destroyed after it, and captures what
    // the client logs in between.
    LogCapture logs;
    APIClientHarness h;
    EventLog events;
};

}  // namespace

// --- Refresh ahead of expiry -----------------------------------------------------------------

TEST_F(TokenRefreshTest, TokenWith59SecondsLeftIsRefreshedFirst) {
    // The token runs out 59 seconds from the harness's clock, one second under the margin of 60,
    // so the refresh has to go out before the request itself.
    h.storeSession(59);
    h.server.on("POST", refreshPath, StubResponse::json(200, payloadJSON("access-2")));
    h.server.on("GET", "/api/v1/me", StubResponse::json(200, "{}"));
    // Taken before the request, while the session still names device-1; the refresh answer names
    // dev-2. The refresh body must carry the descriptor as it was at this point.
    const DeviceDescriptor device = client().deviceDescriptor().value();
    ASSERT_TRUE(client().send(me()));

    const auto sent = h.server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, refreshPath);
    // The refresh proves itself by the refresh token in its body, so the old access token must not
    // travel with it.
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    const auto body = json::parse(sent[0].body).value();
    EXPECT_EQ(body["refresh_token"], "refresh-1");
    // The descriptor is dumped and parsed again so that both sides have been through the text form
    // before they are compared.
    EXPECT_EQ(body["device"], json::Json::parse(json::dump(device.toJson())));
    // The comparison of parsed values does not see the order of keys or spaces, so the start of
    // the raw text is checked as well.
    EXPECT_TRUE(sent[0].body.starts_with(
        R"({"refresh_token":"refresh-1","device":{"device_id":"device-1","platform":"macos",)"))
        << sent[0].body;
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer access-2");

    const auto session = storedSession().value();
    EXPECT_EQ(session.accessToken, "access-2");
    EXPECT_EQ(session.refreshToken, "refresh-2");
    // The expiry is counted from the harness's clock: now plus the 3600 seconds of expires_in.
    EXPECT_EQ(session.accessExpiresAt, addSeconds(h.clock->now(), 3600));
    EXPECT_EQ(storedSession(), session);
    ASSERT_EQ(kinds(), std::vector{SessionEvent::Kind::refreshed});
    // The event hands over the answer's account, never its tokens.
    const auto account = events.events()[0].account;
    ASSERT_TRUE(account);
    EXPECT_EQ(account->user.id, "user-1");
    EXPECT_EQ(account->user.email, "person@example.com");
    // Checked at compile time, so an event type that held tokens could not even be built into the
    // test.
    static_assert(!CarriesTokens<SessionEvent>);
    // The refresh does not store the payload's device identifier.
    EXPECT_FALSE(h.keyring->read("device-id").value().has_value());
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(TokenRefreshTest, TokenWithExactly60SecondsLeftIsSentAsItIs) {
    // Exactly at the margin: 60 is not less than 60, so the stored token goes out as it is and no
    // refresh is made.
    h.storeSession(60);
    h.server.on("GET", "/api/v1/me", StubResponse::json(200, "{}"));
    ASSERT_TRUE(client().send(me()));
    EXPECT_EQ(h.server.count("POST", refreshPath), 0u);
    EXPECT_EQ(h.server.requests()[0].header("Authorization"), "Bearer access-1");
}

TEST_F(TokenRefreshTest, ExpiredTokenIsRefreshedToo) {
    // Two hours past expiry. An expired access token does not end the session, since the refresh
    // depends on the refresh token.
    h.storeSession(-7200);
    h.server.on("POST", refreshPath, StubResponse::json(200, payloadJSON("access-2")));
    h.server.on("GET", "/api/v1/me", StubResponse::json(200, "{}"));
    ASSERT_TRUE(client().send(me()));
    EXPECT_EQ(h.server.requests("GET", "/api/v1/me")[0].header("Authorization"), "Bearer access-2");
}

// --- Single flight ---------------------------------------------------------------------------

TEST_F(TokenRefreshTest, ConcurrentRequestsOnAnExpiringTokenCauseExactlyOneRefresh) {
    h.storeSession(10);
    // The gate holds back the refresh answer, so the other requests have time to find the token
    // expiring while a refresh is already under way.
    auto gate = std::make_shared<StubGate>();
    h.server.on("POST", refreshPath, StubResponse::json(200, payloadJSON("access-2")).heldBy(gate));
    h.server.on("GET", "/api/v1/me", StubResponse::json(200, "{}"));
    // Called once on the test's thread, so the client exists and has its handler before any thread
    // starts. The threads use h.client(), which leaves the handler alone.
    client();
    constexpr int n = 12;
    std::vector<std::future<std::expected<std::string, APIError>>> pending;
    for (int i = 0; i < n; ++i)
        pending.push_back(std::async(std::launch::async, [&] { return h.client().send(me()); }));
    // Waits for one refresh to arrive, not for all twelve requests. A thread that comes late finds
    // the new token in place, so the count of 1 holds either way.
    ASSERT_TRUE(h.server.waitForRequests("POST", refreshPath, 1));
    gate->open();
    for (auto& p : pending) EXPECT_TRUE(p.get()) << "a request failed";
    EXPECT_EQ(h.server.count("POST", refreshPath), 1u);
    const auto sent = h.server.requests("GET", "/api/v1/me");
    ASSERT_EQ(sent.size(), std::size_t(n));
    for (const auto& r : sent) EXPECT_EQ(r.header("Authorization"), "Bearer access-2");
    // One refresh gives one event, however many requests waited for it.
    EXPECT_EQ(kinds(), std::vector{SessionEvent::Kind::refreshed});
}

TEST_F(TokenRefreshTest, ConcurrentRefusalsShareOneRefreshAndRepeatWithTheSameKey) {
    // By the clock this token is good for an hour, so it is the service's 401 that sets off the
    // refresh here.
    h.storeSession(3600);
    auto gate = std::make_shared<StubGate>();
    h.server.on("POST", refreshPath, StubResponse::json(200, payloadJSON("access-2")).heldBy(gate));
    // The stub decides by the token it is sent, not by the order of arrival, so the result does
    // not depend on how the threads interleave.
    h.server.on("POST", "/api/v1/ai/reply", [](const RecordedRequest& r) {
        return r.header("Authorization") == "Bearer access-2" ? StubResponse::json(200, R"({"reply": "ok"})")
                                                              : StubResponse::error(401, "TOKEN_EXPIRED");
    });
    client();
    constexpr int n = 8;
    std::vector<std::future<std::expected<std::string, APIError>>> pending;
    for (int i = 0; i < n; ++i)
        pending.push_back(std::async(std::launch::async, [&, i] {
            // Each request has its own key, so the sends can be grouped afterwards and a repeat
            // matched with its first try.
            return h.client().send(APIRequest::json("POST", "/api/v1/ai/reply", json::Json{{"n", i}}, true,
                                                    "key-" + std::to_string(i), 45.0));
        }));
    ASSERT_TRUE(h.server.waitForRequests("POST", refreshPath, 1));
    gate->open();
    for (auto& p : pending) EXPECT_EQ(p.get().value(), R"({"reply": "ok"})");
    EXPECT_EQ(h.server.count("POST", refreshPath), 1u);
    // Each request went out at most twice, and its repeat kept its key and body.
    std::map<std::string, std::vector<RecordedRequest>> byKey;
    for (const auto& r : h.server.requests("POST", "/api/v1/ai/reply"))
        byKey[r.header("Idempotency-Key").value()].push_back(r);
    ASSERT_EQ(byKey.size(), std::size_t(n));
    for (const auto& [key, sent] : byKey) {
        // One send is possible as well as two: a thread that starts after the refresh uses
        // access-2 straight away and is not refused.
        ASSERT_LE(sent.size(), 2u) << key;
        EXPECT_EQ(sent.back().header("Authorization"), "Bearer access-2");
        if (sent.size() == 2) {
            EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-1");
            EXPECT_EQ(sent[0].body, sent[1].body);
            // The idempotency key stays the same over a repeat, while X-Request-ID is new for each
            // send.
            EXPECT_NE(sent[0].header("X-Request-ID"), sent[1].header("X-Request-ID"));
        }
    }
}

// --- Refused tokens --------------------------------------------------------------------------

TEST_F(TokenRefreshTest, RefusedTokenIsRefreshedAndTheRequestRepeatedOnce) {
    h.storeSession(3600);
    h.server.on("POST", refreshPath, StubResponse::json(200, payloadJSON("access-2")));
    // Two refusals in a row: one for the first try and one for the repeat with the new token. The
    // second must not start another refresh, or a service that refuses every token would keep the
    // client going round.
    h.server.on("POST", "/api/v1/ai/compose",
                {StubResponse::error(401, "TOKEN_EXPIRED"), StubResponse::error(401, "TOKEN_EXPIRED")});
    auto result =
        client().send(APIRequest::json("POST", "/api/v1/ai/compose", json::Json{{"instruction", "hi"}}, true, "k-1"));
    // The caller gets the second refusal as a server error, not as a sign-out, because the refresh
    // itself succeeded.
    EXPECT_EQ(result.error(), APIError::server(401, "TOKEN_EXPIRED"));
    EXPECT_EQ(h.server.count("POST", refreshPath), 1u);
    const auto sent = h.server.requests("POST", "/api/v1/ai/compose");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-1");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer access-2");
    EXPECT_EQ(sent[0].header("Idempotency-Key"), "k-1");
    EXPECT_EQ(sent[1].header("Idempotency-Key"), "k-1");
    EXPECT_EQ(sent[0].body, sent[1].body);
    EXPECT_NE(sent[0].header("X-Request-ID"), sent[1].header("X-Request-ID"));
    // The refreshed session is kept.
    EXPECT_EQ(storedSession()->accessToken, "access-2");
}

TEST_F(TokenRefreshTest, UnauthorizedThenSuccess) {
    h.storeSession(3600);
    h.server.on("POST", refreshPath, StubResponse::json(200, payloadJSON("access-2")));
    // The code UNAUTHORIZED leads to a refresh just as TOKEN_EXPIRED does in the test above.
    h.server.on("GET", "/api/v1/me",
                {StubResponse::error(401, "UNAUTHORIZED"), StubResponse::json(200, R"({"ok": 1})")});
    EXPECT_EQ(client().send(me()).value(), R"({"ok": 1})");
}

TEST_F(TokenRefreshTest, OtherRefusalsCauseNoRefresh) {
    h.storeSession(3600);
    // A refresh needs both the status 401 and one of the exact codes. Here there is another code,
    // a right code under 403, a 401 whose body is not a JSON error, and a right code in lower
    // case.
    const StubResponse answers[] = {
        StubResponse::error(401, "ACCOUNT_DISABLED"),
        StubResponse::error(403, "UNAUTHORIZED"),
        StubResponse::text(401, "<html>no</html>", "text/html"),
        StubResponse::error(401, "token_expired"),
    };
    for (const auto& answer : answers) {
        // Each call puts the next answer in place for the path, so every round meets one refusal.
        h.server.on("GET", "/api/v1/me", answer);
        auto result = client().send(me());
        EXPECT_FALSE(result);
    }
    EXPECT_EQ(h.server.count("POST", refreshPath), 0u);
    // Four answers and four requests: none of them was repeated.
    EXPECT_EQ(h.server.count("GET", "/api/v1/me"), std::size(answers));
    EXPECT_TRUE(kinds().empty());
}

TEST_F(TokenRefreshTest, RefusalAfterAnotherRefreshUsesTheStoredTokenWithoutRefreshing) {
    h.storeSession(3600);
    h.server.on("GET", "/api/v1/me", [&](const RecordedRequest& r) {
        // The token is replaced from inside the stub's answer, while the request is still in
        // flight, so install must be able to finish during a transfer. When the 401 arrives, the
        // refused access-1 is no longer the stored token, and the client repeats with access-3
        // instead of spending a refresh.
        if (r.header("Authorization") == "Bearer access-1") {
            // Meanwhile another sign-in (or refresh) replaced the token.
            EXPECT_TRUE(h.client().install(payload("access-3")));
            return StubResponse::error(401, "TOKEN_EXPIRED");
        }
        return StubResponse::json(200, "{}");
    });
    ASSERT_TRUE(client().send(me()));
    EXPECT_EQ(h.server.count("POST", refreshPath), 0u);
    EXPECT_EQ(h.server.requests("GET", "/api/v1/me")[1].header("Authorization"), "Bearer access-3");
}

// --- The service ends the session ------------------------------------------------------------

TEST_F(TokenRefreshTest, RefreshRefusedWith403EndsTheSessionOnce) {
    h.storeSession(10);
    auto gate = std::make_shared<StubGate>();
    // The refusal is held so that several requests can gather behind one refresh. Each of them
    // must then be told that the session is over.
    h.server.on("POST", refreshPath, StubResponse::error(403, "ACCOUNT_DISABLED").heldBy(gate));
    client();
    std::vector<std::future<std::expected<std::string, APIError>>> pending;
    for (int i = 0; i < 4; ++i)
        pending.push_back(std::async(std::launch::async, [&] { return h.client().send(me()); }));
    ASSERT_TRUE(h.server.waitForRequests("POST", refreshPath, 1));
    gate->open();
    for (auto& p : pending) EXPECT_EQ(p.get().error(), APIError::signedOut());
    // True however the threads interleave: one that starts late finds no session and fails as
    // signed out without a refresh of its own.
    EXPECT_EQ(h.server.count("POST", refreshPath), 1u);
    // No request goes out with the old token, although it still has ten seconds to run.
    EXPECT_EQ(h.server.count("GET", "/api/v1/me"), 0u);
    EXPECT_FALSE(h.client().isSignedIn());
    EXPECT_FALSE(h.keyring->read("session").value().has_value());
    EXPECT_EQ(kinds(), std::vector{SessionEvent::Kind::signedOut});
    const auto lines = logs.lines();
    // Two lines for four callers: the refused refresh and the end of the session, in that order.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].message.starts_with("POST /api/v1/auth/refresh → 403 ACCOUNT_DISABLED ["));
    EXPECT_EQ(lines[1], (LogLine{LogLevel::notice, "api", "session ended by the server (403)"}));
    // Later requests fail at once, without the network.
    EXPECT_EQ(h.client().send(me()).error(), APIError::signedOut());
    // The count still includes nothing but the one refresh from before.
    EXPECT_EQ(h.server.requests().size(), 1u);
}

TEST_F(TokenRefreshTest, RefreshRefusedWith401EndsTheSession) {
    h.storeSession(3600);
    // The token is refused before its time, and then the refresh is refused too. That second 401
    // ends the session and does not lead to a further refresh.
    h.server.on("GET", "/api/v1/me", StubResponse::error(401, "UNAUTHORIZED"));
    h.server.on("POST", refreshPath, StubResponse::error(401, "UNAUTHORIZED"));
    EXPECT_EQ(client().send(me()).error(), APIError::signedOut());
    EXPECT_FALSE(h.client().isSignedIn());
    EXPECT_EQ(kinds(), std::vector{SessionEvent::Kind::signedOut});
    EXPECT_EQ(logs.lines().back(), (LogLine{LogLevel::notice, "api", "session ended by the server (401)"}));
}

TEST_F(TokenRefreshTest, RefreshFailingOtherwiseKeepsTheSession) {
    const auto stored = h.storeSession(10);
    // One answer for each of the four sends below: a server error, a 403 with no JSON error in it,
    // a JSON object that lacks fields, and text that is not JSON. A refresh that failed is not
    // remembered, so every send tries again.
    h.server.on("POST", refreshPath,
                {StubResponse::error(500, "INTERNAL_ERROR"), StubResponse::text(403, "forbidden by a proxy"),
                 StubResponse::json(200, R"({"access_token": "access-2"})"), StubResponse::json(200, "not json")});
    EXPECT_EQ(client().send(me()).error(), APIError::server(500, "INTERNAL_ERROR"));
    // The 403 alone does not end the session. Without an error code from the service, as when a
    // proxy answers, it counts as an invalid response.
    EXPECT_EQ(h.client().send(me()).error(), APIError::invalidResponse(403));
    EXPECT_EQ(h.client().send(me()).error(), APIError::invalidResponse(200));
    EXPECT_EQ(h.client().send(me()).error(), APIError::invalidResponse(200));
    EXPECT_TRUE(h.client().isSignedIn());
    EXPECT_EQ(storedSession(), stored);
    EXPECT_EQ(storedSession(), stored);
    EXPECT_TRUE(kinds().empty());
    // While the refresh fails, the request itself is not sent, even though the old token has not
    // yet expired.
    EXPECT_EQ(h.server.count("GET", "/api/v1/me"), 0u);
    // Two failed statuses logged; the undecodable refresh answers are not.
    EXPECT_EQ(logs.lines().size(), 2u);
}

TEST_F(TokenRefreshTest, RefreshWithoutNetworkIsOfflineAndKeepsTheSession) {
    const auto stored = h.storeSession(10);
    // The stub is stopped before the client sends, so the refresh finds nobody to connect to.
    h.server.stop();
    EXPECT_EQ(client().send(me()).error(), APIError::offline());
    EXPECT_TRUE(h.client().isSignedIn());
    EXPECT_EQ(storedSession(), stored);
    EXPECT_TRUE(kinds().empty());
    // One line, and it names the refresh: the request that waited for it was not sent and logs
    // nothing of its own.
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].message.starts_with("POST /api/v1/auth/refresh failed: offline ["));
}

// --- What the refresh makes of the answer ----------------------------------------------------

TEST_F(TokenRefreshTest, ShortLifetimeBecomes60SecondsAndTheEmailIsKept) {
    h.storeSession(10);
    // The answer gives a lifetime of 0 and a user without an e-mail.
    h.server.on("POST", refreshPath,
                StubResponse::json(200, payloadJSON("access-2", "refresh-2", "0", R"({"id": "user-1"})")));
    h.server.on("GET", "/api/v1/me", StubResponse::json(200, "{}"));
    ASSERT_TRUE(client().send(me()));
    const auto session = storedSession().value();
    // The lifetime of 0 is raised to 60, so the expiry is now + 60. With 60 seconds left against a
    // margin of 60 the token needs no refresh yet, so the waiting request can go out instead of
    // asking for another one.
    EXPECT_EQ(session.accessExpiresAt, addSeconds(h.clock->now(), 60));
    // The answer had no e-mail, so the one from the old session is carried over; the device
    // identifier is taken from the answer.
    EXPECT_EQ(session.email, "person@example.com");
    EXPECT_EQ(session.deviceID, "dev-2");
}

TEST_F(TokenRefreshTest, HugeLifetimeIsClampedNotOverflowed) {
    h.storeSession(10);
    // This is the largest signed 64-bit number. Adding it to the present time as it stands would
    // overflow, and the result could lie in the past.
    h.server.on("POST", refreshPath,
                StubResponse::json(200, payloadJSON("access-2", "refresh-2", "9223372036854775807")));
    h.server.on("GET", "/api/v1/me", StubResponse::json(200, "{}"));
    ASSERT_TRUE(client().send(me()));
    // Kept as far ahead as the stored text form can say (the year 9999).
    const auto session = storedSession().value();
    // 2e11 seconds are about 6,300 years, far more than an expiry that had wrapped round or been
    // cut to an ordinary length would give.
    EXPECT_GT(session.accessExpiresAt, addSeconds(h.clock->now(), 2e11));
    EXPECT_FALSE(session.needsRefresh(h.clock->now(), APIClient::refreshMargin));
    // Stored and read back whole (the date is clamped to what the text form can hold).
    EXPECT_TRUE(storedSession());
    // A second request shows that the clamped date reads as far off: the number of refreshes stays
    // at 1.
    ASSERT_TRUE(h.client().send(me()));
    EXPECT_EQ(h.server.count("POST", refreshPath), 1u);
}

TEST_F(TokenRefreshTest, LifetimeBeyondInt64IsAnUndecodableAnswer) {
    const auto stored = h.storeSession(10);
    // In order: an integer too large for 64 bits, a fraction, a number in quotes, and a value
    // beyond even a double. None is rounded or clamped; the whole answer is turned down, although
    // its status is 200.
    for (const char* expiresIn : {"1e30", "1.5", "\"3600\"", "-1e400"}) {
        h.server.on("POST", refreshPath, StubResponse::json(200, payloadJSON("access-2", "refresh-2", expiresIn)));
        EXPECT_EQ(client().send(me()).error(), APIError::invalidResponse(200)) << expiresIn;
    }
    EXPECT_TRUE(h.client().isSignedIn());
    EXPECT_EQ(storedSession(), stored);
}

TEST_F(TokenRefreshTest, KeyringFailureAfterRefreshKeepsTheNewTokensInMemory) {
    // This test has a store and a client of its own, so that writes can be made to fail after the
    // old session is in place.
    auto store = std::make_shared<InMemorySecureStore>();
    SessionStore sessions(store);
    SessionTokens old{"access-1", "refresh-1", addSeconds(h.clock->now(), 10), std::nullopt, "device-1",
                      "user-1",   std::nullopt};
    ASSERT_TRUE(sessions.save(old));
    h.server.on("POST", refreshPath, StubResponse::json(200, payloadJSON("access-2")));
    h.server.on("GET", "/api/v1/me", StubResponse::json(200, "{}"));
    APIClient c(
        testConfiguration(h.server.baseURL()), h.transport, sessions, h.executor, [&] { return h.clock->now(); },
        [] { return std::string("ru"); });
    // Set after the old session was saved. From here on reads still work and writes fail, so the
    // refreshed tokens cannot reach the store.
    store->failWrites = SecureStoreError::interactionNotAllowed;
    ASSERT_TRUE(c.send(me()));
    EXPECT_TRUE(c.isSignedIn());
    // The store keeps the old tokens while the request went out with access-2, so the client must
    // have used the ones in its memory. The failed write neither fails the request nor signs the
    // user out.
    EXPECT_EQ(sessions.load(), old);
    EXPECT_EQ(h.server.requests("GET", "/api/v1/me")[0].header("Authorization"), "Bearer access-2");
}

// --- Cancellation ----------------------------------------------------------------------------

TEST_F(TokenRefreshTest, CallerGivingUpDoesNotStopTheRefresh) {
    h.storeSession(10);
    auto gate = std::make_shared<StubGate>();
    h.server.on("POST", refreshPath, StubResponse::json(200, payloadJSON("access-2")).heldBy(gate));
    h.server.on("GET", "/api/v1/me", StubResponse::json(200, "{}"));
    client();
    std::stop_source stop;
    auto pending = std::async(std::launch::async, [&] { return h.client().send(me(), stop.get_token()); });
    // Makes sure the refresh has reached the service before the caller gives up; otherwise the
    // stop could come first and no refresh would start.
    ASSERT_TRUE(h.server.waitForRequests("POST", refreshPath, 1));
    stop.request_stop();
    // The gate is still closed, so the caller must return without the refresh answer; if it waited
    // for it, this line would block.
    EXPECT_EQ(pending.get().error(), APIError::cancelled());
    gate->open();
    // A later request joins or follows the same refresh; there is still only one.
    ASSERT_TRUE(h.client().send(me()));
    EXPECT_EQ(h.server.count("POST", refreshPath), 1u);
    // The refresh that the first caller abandoned was carried through and its tokens were stored.
    EXPECT_EQ(storedSession()->accessToken, "access-2");
    EXPECT_EQ(kinds(), std::vector{SessionEvent::Kind::refreshed});
}

TEST_F(TokenRefreshTest, SignOutDuringARefreshStaysASignOut) {
    h.storeSession(10);
    auto gate = std::make_shared<StubGate>();
    h.server.on("POST", refreshPath, StubResponse::json(200, payloadJSON("access-2")).heldBy(gate));
    client();
    auto pending = std::async(std::launch::async, [&] { return h.client().send(me()); });
    ASSERT_TRUE(h.server.waitForRequests("POST", refreshPath, 1));
    // The refresh is in flight with its answer held. The sign-out must win over whatever that
    // answer brings.
    h.client().clearSession();
    // Read before the gate opens, so the sign-out itself has to release the waiting request. It
    // ends as cancelled, not as signed out.
    EXPECT_EQ(pending.get().error(), APIError::cancelled());
    // This also empties the executor, so the pending count checked below can come only from events
    // posted after the sign-out.
    EXPECT_EQ(kinds(), std::vector{SessionEvent::Kind::signedOut});
    gate->open();
    h.shutdown();  // joins the refresh's thread
    EXPECT_FALSE(h.keyring->read("session").value().has_value());
    EXPECT_EQ(h.executor.pendingCount(), 0u);  // no event after the sign-out
    EXPECT_EQ(h.server.count("GET", "/api/v1/me"), 0u);
    // Cancelled, not offline: nothing is logged.
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(TokenRefreshTest, LateRefreshAnswerAfterSignOutChangesNothing) {
    // Unlike the test before, the transport ignores cancellation, so a complete 200 answer does
    // reach the client after the sign-out. The test has its own store to count writes in.
    auto store = std::make_shared<InMemorySecureStore>();
    SessionStore sessions(store);
    ASSERT_TRUE(sessions.save({"access-1", "refresh-1", addSeconds(h.clock->now(), 10), std::nullopt, "device-1",
                               "user-1", "person@example.com"}));
    auto transport = heldRefresh(payloadJSON("access-2"));
    EventLog seen;
    auto c = std::make_unique<APIClient>(
        testConfiguration("https://api.example.com"), transport, sessions, h.executor, [&] { return h.clock->now(); },
        [] { return std::string("ru"); });
    c->setEventHandler(seen.handler());
    auto pending = std::async(std::launch::async, [&] { return c->send(me()); });
    // The refresh must be held inside the transport before the sign-out, or there would be no late
    // answer to drop.
    ASSERT_TRUE(transport->waitForHeld());
    c->clearSession();
    EXPECT_EQ(pending.get().error(), APIError::cancelled());
    // Taken after the sign-out, so whatever the sign-out did to the store is already in the number
    // and any increase is the late answer's doing.
    const int sessionWrites = store->writes("session");
    h.executor.runReady();
    EXPECT_EQ(seen.kinds(), std::vector{SessionEvent::Kind::signedOut});
    // Release has to come before the reset: destroying the client waits for the refresh's thread,
    // which stays in the transport until the answer is let go.
    transport->release();  // the answer lands after the sign-out
    c.reset();             // and the refresh's thread has finished with it
    EXPECT_EQ(store->writes("session"), sessionWrites);
    EXPECT_FALSE(sessions.load());
    EXPECT_EQ(h.executor.pendingCount(), 0u);  // no event posted after the sign-out
}

TEST_F(TokenRefreshTest, LateRefreshAnswerAfterANewSignInIsDropped) {
    auto store = std::make_shared<InMemorySecureStore>();
    SessionStore sessions(store);
    ASSERT_TRUE(sessions.save(
        {"access-1", "refresh-1", addSeconds(h.clock->now(), 10), std::nullopt, "device-1", "user-1", std::nullopt}));
    auto transport = heldRefresh(payloadJSON("access-2"));
    EventLog seen;
    auto c = std::make_unique<APIClient>(
        testConfiguration("https://api.example.com"), transport, sessions, h.executor, [&] { return h.clock->now(); },
        [] { return std::string("ru"); });
    c->setEventHandler(seen.handler());
    auto pending = std::async(std::launch::async, [&] { return c->send(me()); });
    ASSERT_TRUE(transport->waitForHeld());
    // A new sign-in takes the place of the session that is being refreshed. The request that was
    // waiting began under the old session, so it is cancelled and not sent on with the new user's
    // token.
    ASSERT_TRUE(c->install(payload("access-new")));
    EXPECT_EQ(pending.get().error(), APIError::cancelled());
    transport->release();
    c.reset();
    // The late answer carried access-2. Had it been applied, it would have overwritten the newer
    // sign-in.
    EXPECT_EQ(sessions.load()->accessToken, "access-new");
    EXPECT_EQ(h.executor.pendingCount(), 0u);  // no event posted at all
}

// --- install, clearSession, handlers ---------------------------------------------------------

TEST_F(TokenRefreshTest, InstallStoresTheSessionAndTheDeviceIdentifier) {
    // A lifetime of 30 seconds is below the minimum, so the expiry checked below is now + 60, as
    // after a refresh.
    const auto p = payload("access-9", "dev-9", "30");
    ASSERT_TRUE(client().install(p));
    const auto session = storedSession().value();
    EXPECT_EQ(session.accessToken, "access-9");
    EXPECT_EQ(session.refreshToken, "refresh-x");
    EXPECT_EQ(session.accessExpiresAt, addSeconds(h.clock->now(), 60));
    EXPECT_EQ(session.email, "new@example.com");
    EXPECT_EQ(session.userID, "user-9");
    EXPECT_EQ(storedSession(), session);
    // Unlike a refresh, install also writes the payload's device identifier to its own entry,
    // where it outlasts the session.
    EXPECT_EQ(text(h.keyring->read("device-id").value().value()), "dev-9");
    EXPECT_EQ(h.client().deviceDescriptor().value().deviceID, "dev-9");
    EXPECT_TRUE(h.client().isSignedIn());
    EXPECT_EQ(h.client().currentUserID(), "user-9");
    // install posts no event; its caller has the result in hand.
    EXPECT_TRUE(kinds().empty());
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(TokenRefreshTest, InstallWithAnEmptyDeviceIdentifierKeepsTheStoredOne) {
    // Asking for the descriptor before the sign-in gives the keyring an identifier to lose.
    const std::string stored = h.client().deviceDescriptor().value().deviceID;
    ASSERT_TRUE(client().install(payload("access-9", "")));
    EXPECT_EQ(storedSession()->deviceID, "");
    // The session's own identifier is used even when it is empty, while the entry in the keyring
    // keeps the earlier one.
    EXPECT_EQ(h.client().deviceDescriptor().value().deviceID, "");
    EXPECT_EQ(text(h.keyring->read("device-id").value().value()), stored);
}

TEST_F(TokenRefreshTest, InstallThatCannotBeSavedChangesNothing) {
    auto store = std::make_shared<InMemorySecureStore>();
    APIClient c(
        testConfiguration("https://api.example.com"), h.transport, SessionStore(store), h.executor,
        [&] { return h.clock->now(); }, [] { return std::string("ru"); });
    // From here on the store refuses writes, so install cannot save the session and must report
    // that very error.
    store->failWrites = SecureStoreError::interactionNotAllowed;
    EXPECT_EQ(c.install(payload("access-9")).error(), SecureStoreError{SecureStoreError::interactionNotAllowed});
    EXPECT_FALSE(c.isSignedIn());
    // The device identifier is not attempted either, so a failed install leaves no half of a
    // sign-in behind.
    EXPECT_EQ(store->writes("device-id"), 0);
}

TEST_F(TokenRefreshTest, ClearSessionWhileSignedOutStillReportsSignedOut) {
    // A single 'x' is no readable session, so the client counts as signed out although the entry
    // exists. clearSession must remove it all the same and leave the device identifier.
    ASSERT_TRUE(h.keyring->write(Bytes{'x'}, "session"));
    ASSERT_TRUE(h.keyring->write(Bytes{'d'}, "device-id"));
    client().clearSession();
    EXPECT_FALSE(h.keyring->read("session").value().has_value());
    EXPECT_TRUE(h.keyring->read("device-id").value().has_value());
    EXPECT_EQ(kinds(), std::vector{SessionEvent::Kind::signedOut});
    // Signing out is local: the service is not told.
    EXPECT_TRUE(h.server.requests().empty());
}

TEST_F(TokenRefreshTest, OnlyTheLastHandlerIsCalled) {
    EventLog first, second;
    client().setEventHandler(first.handler());
    // h.client() is used from here because the fixture's client() would put its own handler back.
    // Setting a handler replaces the one before it, so the second log alone gets the event.
    h.client().setEventHandler(second.handler());
    h.client().clearSession();
    h.executor.runReady();
    EXPECT_TRUE(first.events().empty());
    EXPECT_EQ(second.kinds(), std::vector{SessionEvent::Kind::signedOut});
}

TEST_F(TokenRefreshTest, HandlerMayCallTheClientBack) {
    h.storeSession(3600);
    std::vector<bool> signedInAtEvent;
    // The handler runs inside runReady and asks the client a question from there, so the client
    // must not hold a lock it needs for the answer while it calls the handler.
    client().setEventHandler([&](const SessionEvent&) { signedInAtEvent.push_back(h.client().isSignedIn()); });
    h.client().clearSession();
    h.executor.runReady();
    // By the time the event is delivered the session is already gone.
    EXPECT_EQ(signedInAtEvent, std::vector{false});
}

TEST_F(TokenRefreshTest, EventsArriveOnTheExecutorInOrderAfterTheChange) {
    h.storeSession(10);
    h.server.on("POST", refreshPath, StubResponse::json(200, payloadJSON("access-2")));
    h.server.on("GET", "/api/v1/me", StubResponse::json(200, "{}"));
    std::vector<std::pair<SessionEvent::Kind, bool>> seen;  // and whether signed in by then
    // The refresh does its work on another thread, so the handler compares thread ids to show that
    // events come through the executor and not from there.
    const auto mainThread = std::this_thread::get_id();
    client().setEventHandler([&](const SessionEvent& e) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        seen.emplace_back(e.kind, h.client().isSignedIn());
    });
    ASSERT_TRUE(h.client().send(me()));
    h.client().clearSession();
    EXPECT_TRUE(seen.empty());  // nothing runs on the threads that made the changes
    h.executor.runReady();
    // The flag is false even for the refreshed event: both changes were made before the executor
    // ran, so a handler sees the client as it is at delivery, not as it was when the event was
    // posted.
    EXPECT_EQ(seen, (std::vector<std::pair<SessionEvent::Kind, bool>>{{SessionEvent::Kind::refreshed, false},
                                                                      {SessionEvent::Kind::signedOut, false}}));
}

// A handler that sends an authenticated request which is refused needs another refresh: it
// gets one, instead of waiting for the refresh that reported the event.
TEST_F(TokenRefreshTest, HandlerMaySendARequestThatNeedsAnotherRefresh) {
    h.storeSession(10);
    h.server.on("POST", refreshPath,
                {StubResponse::json(200, payloadJSON("access-2")), StubResponse::json(200, payloadJSON("access-3"))});
    // Atomic because the stub's handler runs outside the test's own thread.
    std::atomic<int> meAnswers{0};
    h.server.on("GET", "/api/v1/me", [&](const RecordedRequest&) {
        // The first request goes through; the handler's first try is refused.
        return ++meAnswers == 2 ? StubResponse::error(401, "TOKEN_EXPIRED") : StubResponse::json(200, "{}");
    });
    std::optional<std::expected<std::string, APIError>> handlerResult;
    client().setEventHandler([&](const SessionEvent&) {
        // The second refresh posts an event of its own, which calls this handler again. Without
        // the check each event would send another request.
        if (!handlerResult) handlerResult = h.client().send(me());
    });
    ASSERT_TRUE(h.client().send(me()));
    h.executor.runReady();
    ASSERT_TRUE(handlerResult);
    EXPECT_TRUE(*handlerResult);
    EXPECT_EQ(h.server.count("POST", refreshPath), 2u);
    EXPECT_EQ(h.server.requests("GET", "/api/v1/me").back().header("Authorization"), "Bearer access-3");
}

// The handler may drop the last owner of the client: the client waits for its refresh thread
// (which has ended) and drops the events still queued.
TEST_F(TokenRefreshTest, HandlerMayDestroyTheClient) {
    SessionStore sessions(h.keyring);
    h.storeSession(3600);
    h.server.on("GET", "/api/v1/me", StubResponse::error(401, "UNAUTHORIZED"));
    h.server.on("POST", refreshPath, StubResponse::error(401, "UNAUTHORIZED"));
    // Held by a unique_ptr of the test's, so that the handler can destroy the client; the
    // harness's own client would stay alive.
    auto c = std::make_unique<APIClient>(
        testConfiguration(h.server.baseURL()), h.transport, sessions, h.executor, [&] { return h.clock->now(); },
        [] { return std::string("ru"); });
    int calls = 0;
    c->setEventHandler([&](const SessionEvent&) {
        ++calls;
        // The client goes away while its own handler is running. What the handler uses, c and
        // calls, belongs to the test and outlives it.
        c.reset();
    });
    EXPECT_EQ(c->send(me()).error(), APIError::signedOut());  // the service ended the session
    c->clearSession();                                        // a second event, queued behind
    h.executor.runReady();
    EXPECT_EQ(c, nullptr);
    // Two events were posted, but the second was still queued when the client died, so it must not
    // be delivered.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(h.executor.pendingCount(), 0u);
}

TEST_F(TokenRefreshTest, CancelledCallerStartsNoRefresh) {
    // Ten seconds left would normally mean a refresh first. The stop request is already in place,
    // so not even that goes out.
    h.storeSession(10);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(client().send(me(), stop.get_token()).error(), APIError::cancelled());
    EXPECT_TRUE(h.server.requests().empty());
}

TEST_F(TokenRefreshTest, SignedOutClientRefreshesNothing) {
    // No session is stored, so there is no refresh token to send either; the request fails before
    // it touches the network.
    EXPECT_EQ(client().send(me()).error(), APIError::signedOut());
    EXPECT_TRUE(h.server.requests().empty());
}
