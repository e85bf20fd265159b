// The request pipeline, through the real libcurl transport to the stub service,
// and through a recording transport where a real server cannot produce the case.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <regex>

#include "Core/Service/APIClient.h"
#include "StandIn/Server/StubServer.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RawReplyServer.h"
#include "tests/support/RecordingTransport.h"

using namespace penwise;
using namespace penwise::testing;
using namespace std::chrono_literals;

namespace {

// A record to decode answers into.
struct Greeting {
    std::string text;
    std::int64_t count = 0;
    bool operator==(const Greeting&) const = default;
    // A missing or mistyped text is an error, while count falls back to 0 when it is absent or
    // null. finish turns the problems collected by the reader into the result, so g may hold
    // placeholder values until then.
    static json::Result<Greeting> fromJson(const json::Json& j) {
        json::ObjectReader r(j);
        Greeting g{r.required<std::string>("text"), r.get<std::int64_t>("count", 0)};
        return r.finish(std::move(g));
    }
};

// NaN has no JSON form, so this value converts to Json but cannot be written as bytes.
struct Unencodable {
    json::Json toJson() const { return {{"x", std::numeric_limits<double>::quiet_NaN()}}; }
};

// Fails one step earlier than Unencodable: the conversion to Json itself throws.
struct Throwing {
    json::Json toJson() const { throw std::runtime_error("no"); }
};

// Gives every request the same status and body without a network, for statuses a real server could
// not send as a final answer.
std::shared_ptr<RecordingTransport> answering(int status, std::string body = {}) {
    return RecordingTransport::answering(status, std::move(body));
}

APIRequest get(std::string path, bool authenticated = false) {
    return APIRequest("GET", std::move(path), APIRequest::NoBody{}, authenticated);
}

// The shape of the log line for an answer with an error status. The groups are method, path,
// status, error code and the 36-character request identifier.
const std::regex requestLine(R"((GET|POST) (\S+) → (\d+) (\S+) \[([0-9a-f-]{36})\])");

// The harness supplies the stub server, keyring and client; the log capture lives as long as the
// test, so lines from any request in it are counted.
class APIClientTest : public ::testing::Test {
protected:
    APIClientHarness h;
    LogCapture logs;
};

}  // namespace

// --- URL and user agent ----------------------------------------------------------------------

TEST(APIClientURL, JoinsTheBasePathAndTheRequestPath) {
    ManualExecutor ex;
    // Only the base address varies. Nothing is sent through these clients, so the canned answer
    // has no effect on the results.
    auto clientFor = [&ex](const std::string& base) {
        return std::make_unique<APIClient>(
            testConfiguration(base), answering(200), SessionStore(std::make_shared<InMemorySecureStore>()), ex,
            [] { return Date{}; }, [] { return std::string("en"); });
    };
    EXPECT_EQ(clientFor("https://api.example.com")->url("/api/v1/me").value().text(),
              "https://api.example.com/api/v1/me");
    EXPECT_EQ(clientFor("https://api.example.com/")->url("/api/v1/me").value().text(),
              "https://api.example.com/api/v1/me");
    EXPECT_EQ(clientFor("https://api.example.com/v2/")->url("/api/v1/me").value().text(),
              "https://api.example.com/v2/api/v1/me");
    EXPECT_EQ(clientFor("https://api.example.com/v2")->url("/api/v1/me").value().text(),
              "https://api.example.com/v2/api/v1/me");
    // Only one slash is dropped from the end of the base: "/v2//" becomes "/v2/", and adding
    // "/api/v1/me" leaves the double slash in place.
    EXPECT_EQ(clientFor("https://api.example.com/v2//")->url("/api/v1/me").value().text(),
              "https://api.example.com/v2//api/v1/me");
    // The request path goes in before the query of the base address, so k=v stays at the end.
    EXPECT_EQ(clientFor("http://127.0.0.1:8080/base/?k=v")->url("/api/v1/me").value().text(),
              "http://127.0.0.1:8080/base/api/v1/me?k=v");
}

TEST(APIClientURL, NoAddressMakesRequestsFailAsOffline) {
    ManualExecutor ex;
    LogCapture logs;
    AppConfiguration configuration = testConfiguration("https://api.example.com");
    configuration.backendBaseURL = Url();  // as an address that did not parse would leave it
    APIClient client(
        configuration, answering(200), SessionStore(std::make_shared<InMemorySecureStore>()), ex, [] { return Date{}; },
        [] { return std::string("en"); });
    EXPECT_EQ(client.url("/api/v1/me"), std::nullopt);
    // The transport would answer 200, so the offline error shows that the request failed before
    // reaching it.
    EXPECT_EQ(client.send(get("/api/v1/config")).error(), APIError::offline());
    ASSERT_EQ(logs.lines().size(), 1u);
    // The message goes on with the request identifier, which is new each time, so only the
    // beginning is compared.
    EXPECT_TRUE(logs.lines()[0].message.starts_with("GET /api/v1/config failed: offline ["));
}

TEST(APIClientURL, UserAgentHasTheServiceShape) {
    ManualExecutor ex;
    APIClient client(
        testConfiguration("https://api.example.com"), answering(200),
        SessionStore(std::make_shared<InMemorySecureStore>()), ex, [] { return Date{}; },
        [] { return std::string("en"); });
    EXPECT_EQ(client.userAgent(), "PenWise-macOS/1.2 (build 45; macOS 14.5.0)");
}

// --- Headers and bodies, through the stub service ---------------------------------------------

TEST_F(APIClientTest, SendsTheCommonHeaders) {
    h.server.on("GET", "/api/v1/config", StubResponse::json(200, "{}"));
    h.language = "kk";
    // Two equal requests are needed to show below that the identifier belongs to a request and not
    // to the client.
    ASSERT_TRUE(h.client().send(get("/api/v1/config")));
    ASSERT_TRUE(h.client().send(get("/api/v1/config")));
    const auto sent = h.server.requests("GET", "/api/v1/config");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    EXPECT_EQ(sent[0].header("Accept-Language"), "kk");
    EXPECT_EQ(sent[0].header("User-Agent"), "PenWise-macOS/1.2 (build 45; macOS 14.5.0)");
    const auto id0 = sent[0].header("X-Request-ID").value_or("");
    const auto id1 = sent[1].header("X-Request-ID").value_or("");
    // Checks only the lower-case UUID layout; unlike the device identifier, the version digit is
    // left open.
    EXPECT_TRUE(std::regex_match(id0, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << id0;
    EXPECT_NE(id0, id1);
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));
    EXPECT_FALSE(sent[0].hasHeader("Idempotency-Key"));
    EXPECT_FALSE(sent[0].hasHeader("Content-Type"));
    EXPECT_FALSE(sent[0].hasHeader("Cookie"));
    EXPECT_EQ(sent[0].body, "");
}

TEST_F(APIClientTest, UnauthenticatedRequestsNeverCarryTheToken) {
    h.storeSession();
    h.server.on("POST", "/api/v1/client-errors", StubResponse::json(200, "{}"));
    // Makes sure a token is available, so its absence from the request below is due to the
    // authenticated flag and not to a missing session.
    ASSERT_TRUE(h.client().isSignedIn());
    ASSERT_TRUE(h.client().send(APIRequest::json("POST", "/api/v1/client-errors", json::Json{{"count", 1}}, false)));
    EXPECT_FALSE(h.server.requests()[0].hasHeader("Authorization"));
}

TEST_F(APIClientTest, AuthenticatedRequestsCarryTheBearerToken) {
    h.storeSession(3600, "the-access-token");
    h.server.on("GET", "/api/v1/me", StubResponse::json(200, "{}"));
    ASSERT_TRUE(h.client().send(get("/api/v1/me", true)));
    EXPECT_EQ(h.server.requests()[0].header("Authorization"), "Bearer the-access-token");
    // The token goes into the header but must not appear in any captured log line.
    EXPECT_FALSE(logs.contains("the-access-token"));
}

TEST_F(APIClientTest, AuthenticatedRequestWithoutSessionIsSignedOutAndSendsNothing) {
    EXPECT_EQ(h.client().send(get("/api/v1/me", true)).error(), APIError::signedOut());
    // The missing session is noticed before anything is sent, so the service does not see a
    // request without its token.
    EXPECT_TRUE(h.server.requests().empty());
}

TEST_F(APIClientTest, IdempotencyKeyIsSentWhenPresentEvenEmpty) {
    h.server.on("POST", "/api/v1/ai/reply", StubResponse::json(200, "{}"));
    ASSERT_TRUE(h.client().send(APIRequest::json("POST", "/api/v1/ai/reply", json::Json::object(), false, "key-1")));
    EXPECT_EQ(h.server.requests()[0].header("Idempotency-Key"), "key-1");
    // httplib drops empty header values, so the empty key is read off the wire.
    RawReplyServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    APIClient client(
        testConfiguration(raw.baseURL()), h.transport, SessionStore(h.keyring), h.executor, [] { return Date{}; },
        [] { return std::string("ru"); });
    ASSERT_TRUE(client.send(APIRequest::json("POST", "/api/v1/ai/reply", json::Json::object(), false, "")));
    ASSERT_TRUE(client.send(APIRequest::json("POST", "/api/v1/ai/reply", json::Json::object(), false)));
    const auto heads = raw.heads();
    ASSERT_EQ(heads.size(), 2u);
    // The name is followed directly by the line end, which shows that an empty key is sent as an
    // empty header. The second request has no key at all and must have no such header.
    EXPECT_NE(heads[0].find("\r\nIdempotency-Key:\r\n"), std::string::npos) << heads[0];
    EXPECT_EQ(heads[1].find("Idempotency-Key"), std::string::npos) << heads[1];
    EXPECT_NE(heads[1].find("\r\nContent-Type: application/json\r\n"), std::string::npos) << heads[1];
}

TEST_F(APIClientTest, JsonBodyIsSentWithItsContentType) {
    h.server.on("POST", "/api/v1/me/consents", StubResponse::json(200, "{}"));
    // An ordered object keeps the fields as listed here. The body is compared as text below, so
    // sorting them by name would fail the check.
    json::OrderedJson body = {{"terms_version", "t1"}, {"privacy_version", "p1"}, {"locale", "ru"}};
    // No session is stored, so the authenticated form stops before the network. That is why the
    // server has one request below and not two.
    ASSERT_TRUE(h.client().send(APIRequest::json("POST", "/api/v1/me/consents", body, true)).error() ==
                APIError::signedOut());
    ASSERT_TRUE(h.client().send(APIRequest::json("POST", "/api/v1/me/consents", body, false)));
    const auto sent = h.server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].body, R"({"terms_version":"t1","privacy_version":"p1","locale":"ru"})");
}

TEST_F(APIClientTest, UnencodableBodyIsSentAsEmptyObject) {
    h.server.on("POST", "/x", StubResponse::json(200, "{}"));
    ASSERT_TRUE(h.client().send(APIRequest::json("POST", "/x", Unencodable{}, false)));
    ASSERT_TRUE(h.client().send(APIRequest::json("POST", "/x", Throwing{}, false)));
    // Both failures, NaN in the value and an exception from toJson, end as the same valid empty
    // object instead of stopping the request.
    for (const auto& r : h.server.requests()) {
        EXPECT_EQ(r.body, "{}");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
}

TEST_F(APIClientTest, MultipartBodyArrivesByteForByte) {
    h.server.on("POST", "/api/v1/ai/transcribe", StubResponse::json(200, R"({"text": "hi"})"));
    // A fixed boundary makes the header and the encoded body predictable.
    MultipartForm form("B0undary");
    form.add("purpose", "instruction");
    // The explicit length of 5 keeps the leading NUL byte, which would otherwise end the string at
    // once. The CR and LF show that line ends inside a file are not altered.
    form.addFile("audio", "voice.m4a", "audio/mp4", std::string("\x00\x01\xff\r\n", 5));
    ASSERT_TRUE(h.client().send(APIRequest("POST", "/api/v1/ai/transcribe", form, false)));
    const auto sent = h.server.requests()[0];
    EXPECT_EQ(sent.header("Content-Type"), "multipart/form-data; boundary=B0undary");
    EXPECT_EQ(sent.body, form.encoded());
}

// --- Time-outs -------------------------------------------------------------------------------

TEST(APIClientTimeout, DefaultsTo30SecondsAndTakesTheRequestsOwn) {
    ManualExecutor ex;
    // The test keeps its own pointer to the transport so that it can look at the recorded requests
    // after the client has used it.
    auto transport = answering(200);
    APIClient client(
        testConfiguration("https://api.example.com"), transport, SessionStore(std::make_shared<InMemorySecureStore>()),
        ex, [] { return Date{}; }, [] { return std::string("ru"); });
    ASSERT_TRUE(client.send(get("/a")));
    ASSERT_TRUE(client.send(APIRequest("POST", "/b", APIRequest::JSONBody{"{}"}, false, std::nullopt, 45.0)));
    const auto sent = transport->sent();
    // The first request names no timeout and gets the default of 30; the second carries its own
    // 45.
    EXPECT_EQ(sent[0].timeout, 30);
    EXPECT_EQ(sent[1].timeout, 45);
    EXPECT_EQ(sent[0].url, "https://api.example.com/a");
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].body, "{}");
    // A request without a body has an empty optional here, which differs from a body of zero
    // bytes.
    EXPECT_FALSE(sent[0].body);
}

TEST_F(APIClientTest, ServerSlowerThanTheTimeoutIsOffline) {
    auto gate = std::make_shared<StubGate>();  // never opened: the answer never comes
    h.server.on("GET", "/slow", StubResponse::json(200, "{}").heldBy(gate));
    // The request's own limit of 0.3 seconds keeps the test short; the default would make it wait
    // 30.
    auto result = h.client().send(APIRequest("GET", "/slow", APIRequest::NoBody{}, false, std::nullopt, 0.3));
    EXPECT_EQ(result.error(), APIError::offline());
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Being offline is logged as a notice, whereas an answer that cannot be decoded is logged as
    // an error.
    EXPECT_EQ(lines[0].level, LogLevel::notice);
    EXPECT_EQ(lines[0].category, "api");
    EXPECT_TRUE(std::regex_match(lines[0].message, std::regex(R"(GET /slow failed: offline \[[0-9a-f-]{36}\])")))
        << lines[0].message;
}

// --- Cancellation ----------------------------------------------------------------------------

TEST_F(APIClientTest, CancellingWhileWaitingIsCancelledAndLogsNothing) {
    auto gate = std::make_shared<StubGate>();
    h.server.on("GET", "/wait", StubResponse::json(200, "{}").heldBy(gate));
    std::stop_source stop;
    // send blocks until an answer comes, so it runs on another thread while this one requests the
    // stop.
    auto pending = std::async(std::launch::async, [&] { return h.client().send(get("/wait"), stop.get_token()); });
    // Waits until the server has the request. Stopping earlier would test the case of a request
    // that is cancelled before it is sent.
    ASSERT_TRUE(h.server.waitForRequests("GET", "/wait", 1));
    stop.request_stop();
    EXPECT_EQ(pending.get().error(), APIError::cancelled());
    // A cancelled request was ended by the caller and is not a failure, so it leaves no log line.
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(APIClientTest, AlreadyCancelledSendsNothing) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(h.client().send(get("/x"), stop.get_token()).error(), APIError::cancelled());
    EXPECT_TRUE(h.server.requests().empty());
    EXPECT_TRUE(logs.lines().empty());
}

TEST(APIClientCancel, StopRequestedDuringAFailedTransferIsCancelledNotOffline) {
    ManualExecutor ex;
    std::stop_source stop;
    // The stop arrives while the transfer runs, yet the transport reports an ordinary failure. The
    // client has to look at the stop token again after the transfer to tell the two apart.
    auto transport = std::make_shared<RecordingTransport>([&](const HTTPRequest&, std::stop_token) {
        stop.request_stop();
        return std::expected<HTTPResponse, TransportError>(
            std::unexpected(TransportError{TransportError::Kind::failed, "reset"}));
    });
    LogCapture logs;
    APIClient client(
        testConfiguration("https://api.example.com"), transport, SessionStore(std::make_shared<InMemorySecureStore>()),
        ex, [] { return Date{}; }, [] { return std::string("ru"); });
    EXPECT_EQ(client.send(get("/a"), stop.get_token()).error(), APIError::cancelled());
    EXPECT_TRUE(logs.lines().empty());
}

// --- Statuses and bodies ---------------------------------------------------------------------

TEST_F(APIClientTest, EmptySuccessGivesEmptyBytesButDoesNotDecode) {
    h.server.on("POST", "/api/v1/me/consents", StubResponse::text(204, "", "text/plain"));
    h.server.on("GET", "/empty", StubResponse::text(200, "", "application/json"));
    // The caller asks for raw bytes, so an empty body is a valid answer and nothing is logged.
    EXPECT_EQ(h.client().send(APIRequest("POST", "/api/v1/me/consents", APIRequest::JSONBody{"{}"})).value(), "");
    EXPECT_TRUE(logs.lines().empty());
    // The same empty body cannot become a Greeting, because no JSON value is there to read.
    EXPECT_EQ(h.client().send<Greeting>(get("/empty")).error(), APIError::invalidResponse(200));
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (LogLine{LogLevel::error, "api", "undecodable response for /empty"}));
}

TEST_F(APIClientTest, DecodesTypedAnswers) {
    // The unknown field "extra" is ignored, so the service can add fields without breaking the
    // decoding.
    h.server.on("GET", "/greeting", StubResponse::json(200, R"({"text": "hello", "count": 3, "extra": [1]})"));
    EXPECT_EQ(h.client().send<Greeting>(get("/greeting")).value(), (Greeting{"hello", 3}));
    // Registering the route again replaces the earlier answer. The status 299 is still a success,
    // and a null count reads as its default 0.
    h.server.on("GET", "/greeting", StubResponse::json(299, R"({"text": "hello", "count": null})"));
    EXPECT_EQ(h.client().send<Greeting>(get("/greeting")).value(), (Greeting{"hello", 0}));
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(APIClientTest, BadAnswersAreInvalidResponse200WhateverThe2xx) {
    // The bodies cover broken syntax, wrong types, a missing required field, a fraction where an
    // integer is needed, values that are not objects, and bytes that are not UTF-8.
    const char* bodies[] = {
        "not json",
        R"({"text": 5})",
        R"({"count": 1})",
        R"({"text": "a", "count": "many"})",
        R"({"text": "a", "count": 1.5})",
        "[]",
        "null",
        "\xff\xfe",
        R"({"text": "a")",
    };
    for (const char* body : bodies) {
        h.server.on("GET", "/greeting", StubResponse::json(201, body));
        // The server sends 201 but the error carries 200: for a body that cannot be decoded the
        // status is fixed and not taken from the answer.
        EXPECT_EQ(h.client().send<Greeting>(get("/greeting")).error(), APIError::invalidResponse(200)) << body;
    }
    for (const auto& line : logs.lines())
        EXPECT_EQ(line, (LogLine{LogLevel::error, "api", "undecodable response for /greeting"}));
    // One line for each bad body, so a decoding failure is neither silent nor logged twice.
    EXPECT_EQ(logs.lines().size(), std::size(bodies));
}

TEST_F(APIClientTest, HtmlErrorPageIsInvalidResponseWithItsStatus) {
    h.server.on("GET", "/api/v1/config", StubResponse::text(500, "<html><body>Oops</body></html>", "text/html"));
    // An error page that is not the service's JSON envelope keeps its real status, here 500,
    // unlike a bad body under a 2xx status.
    EXPECT_EQ(h.client().send(get("/api/v1/config")).error(), APIError::invalidResponse(500));
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The match refers to the characters of the message and does not copy them, so the string in
    // lines must stay alive while m is used.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0].message, m, requestLine)) << lines[0].message;
    EXPECT_EQ(m[1], "GET");
    EXPECT_EQ(m[2], "/api/v1/config");
    EXPECT_EQ(m[3], "500");
    // A dash takes the place of the error code when the answer has none.
    EXPECT_EQ(m[4], "-");
    // The identifier in the log is the one sent in the header, so a log line can be matched with
    // the service's record of the request.
    EXPECT_EQ(m[5], h.server.requests()[0].header("X-Request-ID"));
    EXPECT_EQ(lines[0].level, LogLevel::notice);
    EXPECT_EQ(lines[0].category, "api");
}

TEST_F(APIClientTest, ErrorEnvelopeWithRetryAfterHeader) {
    // The body says 12 seconds and the header says 30. Both are kept, the first among the details
    // and the second as the retry time, so neither overwrites the other.
    h.server.on("POST", "/api/v1/ai/reply",
                StubResponse::error(429, "RATE_LIMITED", "slow down", R"({"retry_after_seconds": 12})")
                    .header("Retry-After", "30"));
    auto result = h.client().send(APIRequest("POST", "/api/v1/ai/reply", APIRequest::JSONBody{"{}"}));
    EXPECT_EQ(result.error(),
              APIError::server(429, "RATE_LIMITED", "slow down", {{"retry_after_seconds", JSONValue(12)}}, 30.0));
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0].message, m, requestLine)) << lines[0].message;
    EXPECT_EQ(m[3], "429");
    EXPECT_EQ(m[4], "RATE_LIMITED");
    // The service's message reaches the caller but not the log; only the status and the code are
    // written there.
    EXPECT_FALSE(logs.contains("slow down"));
}

TEST_F(APIClientTest, HugeRetryAfterIsKeptAndClampedWhenUsed) {
    // 1e999 is beyond the range of a double and is read as infinity, which no duration can hold.
    // The conversion has to limit it, and the check below requires a positive result.
    h.server.on("GET", "/x", StubResponse::error(503, "AI_PROVIDER_UNAVAILABLE").header("Retry-After", "1e999"));
    auto error = h.client().send(get("/x")).error();
    EXPECT_EQ(error.serverError()->retryAfter, std::numeric_limits<double>::infinity());
    EXPECT_GT(error.retryAfterDuration().value(), Duration::zero());
}

TEST_F(APIClientTest, OddErrorCodesAreLoggedHarmlessly) {
    h.server.on("GET", "/x", StubResponse::error(400, "BAD\nFORGED LINE"));
    // The caller gets the code unchanged, line break included; only the logged form is altered.
    EXPECT_EQ(h.client().send(get("/x")).error().code(), "BAD\nFORGED LINE");
    ASSERT_EQ(logs.lines().size(), 1u);
    // With the line break written as it is, one answer could produce what looks like a second log
    // entry.
    EXPECT_EQ(logs.lines()[0].message.find('\n'), std::string::npos);
}

TEST(APIClientStatus, OnlyTwoHundredsSucceed) {
    ManualExecutor ex;
    // These lie on both sides of the 200 to 299 range. The body is valid JSON but no error
    // envelope, so each gives invalidResponse with its own status.
    for (int status : {199, 300, 302, 400, 599}) {
        LogCapture logs;
        APIClient client(
            testConfiguration("https://api.example.com"), answering(status, R"({"text": "a"})"),
            SessionStore(std::make_shared<InMemorySecureStore>()), ex, [] { return Date{}; },
            [] { return std::string("ru"); });
        EXPECT_EQ(client.send(get("/a")).error(), APIError::invalidResponse(status)) << status;
    }
    // Both ends of the range are included. The body "ok" is not JSON, and it comes back as it is
    // because no type is asked for.
    for (int status : {200, 201, 299}) {
        APIClient client(
            testConfiguration("https://api.example.com"), answering(status, "ok"),
            SessionStore(std::make_shared<InMemorySecureStore>()), ex, [] { return Date{}; },
            [] { return std::string("ru"); });
        EXPECT_EQ(client.send(get("/a")).value(), "ok") << status;
    }
}

// --- Transport failures ----------------------------------------------------------------------

// A client made to read the stored session later reads nothing from the keyring until
// restoreSession(), which reads it once; on a client that read it at construction the call reads
// nothing.
TEST_F(APIClientTest, ASessionReadLaterIsReadOnceByRestoreSession) {
    h.storeSession();
    // Taken as a baseline, so that reads made before this point do not affect the comparisons.
    const int stored = h.keyring->reads();
    APIClient later(testConfiguration(h.server.baseURL()), h.transport, SessionStore(h.keyring), h.executor,
                    [] { return Date{}; }, [] { return std::string("en"); }, APIClient::Restore::later);
    EXPECT_EQ(h.keyring->reads(), stored);
    // The session is already in the keyring, but a client made this way does not know of it yet
    // and counts as signed out.
    EXPECT_FALSE(later.isSignedIn());
    later.restoreSession();
    EXPECT_TRUE(later.isSignedIn());
    const int restored = h.keyring->reads();
    // Asks for more reads and not for an exact number, since restoring may take several keyring
    // calls.
    EXPECT_GT(restored, stored);
    later.restoreSession();
    EXPECT_EQ(h.keyring->reads(), restored);
    EXPECT_TRUE(later.isSignedIn());

    // Without the last argument the session is read during construction, so the client is signed
    // in at once.
    APIClient now(testConfiguration(h.server.baseURL()), h.transport, SessionStore(h.keyring), h.executor,
                  [] { return Date{}; }, [] { return std::string("en"); });
    EXPECT_TRUE(now.isSignedIn());
    const int constructed = h.keyring->reads();
    now.restoreSession();
    EXPECT_EQ(h.keyring->reads(), constructed);
}

TEST_F(APIClientTest, RefusedConnectionIsOffline) {
    // No server listens on this port, so the connection is refused before any HTTP is exchanged.
    APIClient client(
        testConfiguration("http://127.0.0.1:" + std::to_string(StubServer::unusedPort())), h.transport,
        SessionStore(h.keyring), h.executor, [] { return Date{}; }, [] { return std::string("ru"); });
    EXPECT_EQ(client.send(get("/api/v1/config")).error(), APIError::offline());
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].message.starts_with("GET /api/v1/config failed: offline ["));
}

TEST_F(APIClientTest, AnswerThatIsNotHttpIsOffline) {
    // The connection works and bytes arrive, but without a status line there is no answer to
    // judge, so it counts as a failed transfer and not as a bad response.
    RawReplyServer raw("this is not HTTP at all\r\n\r\n");
    APIClient client(
        testConfiguration(raw.baseURL()), h.transport, SessionStore(h.keyring), h.executor, [] { return Date{}; },
        [] { return std::string("ru"); });
    EXPECT_EQ(client.send(get("/x")).error(), APIError::offline());
}

TEST_F(APIClientTest, ConnectionClosedWithoutAnswerIsOffline) {
    // Here the server closes the connection without sending a byte, which is again a failed
    // transfer.
    RawReplyServer raw("");
    APIClient client(
        testConfiguration(raw.baseURL()), h.transport, SessionStore(h.keyring), h.executor, [] { return Date{}; },
        [] { return std::string("ru"); });
    EXPECT_EQ(client.send(get("/x")).error(), APIError::offline());
}

TEST_F(APIClientTest, RedirectsAreNeverFollowed) {
    h.storeSession(3600, "secret-token");
    h.server.on("GET", "/api/v1/me", StubResponse::text(302, "").header("Location", h.server.baseURL() + "/elsewhere"));
    h.server.on("GET", "/elsewhere", StubResponse::json(200, "{}"));
    // The redirect itself is the result, with its status 302. Following it would have sent the
    // request, and possibly the bearer token, to an address chosen by the answer.
    EXPECT_EQ(h.client().send(get("/api/v1/me", true)).error(), APIError::invalidResponse(302));
    EXPECT_EQ(h.server.count("GET", "/elsewhere"), 0u);
}

TEST_F(APIClientTest, UntrustedCertificateIsRefused) {
    // This server signs its own certificate, so the TLS handshake is meant to fail before the
    // request and its Authorization header are sent.
    StubServer tls(StubServer::Scheme::httpsSelfSigned);
    tls.on("GET", "/api/v1/me", StubResponse::json(200, "{}"));
    h.storeSession(3600, "secret-token");
    APIClient client(
        testConfiguration(tls.baseURL()), h.transport, SessionStore(h.keyring), h.executor, [] { return Date{}; },
        [] { return std::string("ru"); });
    EXPECT_EQ(client.send(get("/api/v1/me", true)).error(), APIError::offline());
    EXPECT_EQ(tls.count("GET", "/api/v1/me"), 0u);  // nothing, the token least of all, went over
    EXPECT_FALSE(logs.contains("secret-token"));
}

// An answer that never ends is cut off at the transport's cap and fails as the transport's
// error, instead of filling the memory.
TEST_F(APIClientTest, EndlessAnswerIsCutOffAsOffline) {
    h.server.on("GET", "/api/v1/config", StubResponse::endlessJSON());
    EXPECT_EQ(h.client().send(get("/api/v1/config")).error(), APIError::offline());
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].message.starts_with("GET /api/v1/config failed: offline [")) << logs.lines()[0].message;

    // The client reports every failed transfer as offline, so the transport is called directly to
    // see the actual reason.
    CurlTransport transport;
    HTTPRequest request;
    request.url = h.server.baseURL() + "/api/v1/config";
    EXPECT_EQ(transport.send(request, {}).error(), (TransportError{TransportError::Kind::failed, "answer too large"}));
}

TEST_F(APIClientTest, AnswerUpToTheCapIsKeptWhole) {
    // A small cap allows exact sizes around the limit to be tested without large answers.
    constexpr std::size_t cap = 1000;
    CurlTransport transport(30, cap);
    // The sizes are 0, 999, 1000, 1001 and 3000. An answer of exactly the cap is still accepted;
    // one byte more is refused.
    for (const std::size_t size : {std::size_t(0), cap - 1, cap, cap + 1, 3 * cap}) {
        SCOPED_TRACE(size);
        h.server.on("GET", "/a", StubResponse::text(200, std::string(size, 'x')));
        HTTPRequest request;
        request.url = h.server.baseURL() + "/a";
        auto answer = transport.send(request, {});
        if (size <= cap) {
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->body, std::string(size, 'x'));
        } else {
            // An answer over the cap is an error and not a shortened body, so a caller cannot
            // mistake the first part for the whole.
            EXPECT_EQ(answer.error(), (TransportError{TransportError::Kind::failed, "answer too large"}));
        }
    }
    // The default cap is 8 MiB, which is 8388608 bytes.
    EXPECT_EQ(CurlTransport().maximumBodyBytes(), 8u * 1024 * 1024);
}

TEST_F(APIClientTest, CookiesAreNeitherKeptNorSent) {
    h.server.on("GET", "/a", StubResponse::json(200, "{}").header("Set-Cookie", "session=abc; Path=/"));
    // The first answer sets a cookie; the second request would carry it if the transport kept
    // cookies between calls.
    ASSERT_TRUE(h.client().send(get("/a")));
    ASSERT_TRUE(h.client().send(get("/a")));
    for (const auto& r : h.server.requests()) EXPECT_FALSE(r.hasHeader("Cookie"));
}

TEST_F(APIClientTest, HeaderInjectionIsRefusedNotSent) {
    h.server.on("POST", "/x", StubResponse::json(200, "{}"));
    // Written as it is, this key would end its own header line and add a second header, so the
    // whole request is refused and fails as offline.
    auto result = h.client().send(APIRequest("POST", "/x", APIRequest::JSONBody{"{}"}, false, "k\r\nX-Evil: 1"));
    EXPECT_EQ(result.error(), APIError::offline());
    EXPECT_TRUE(h.server.requests().empty());
}

TEST_F(APIClientTest, ManyConcurrentRequestsAllComeBack) {
    h.server.on("GET", "/greeting", StubResponse::json(200, R"({"text": "hi"})"));
    std::vector<std::future<std::expected<Greeting, APIError>>> pending;
    // The futures come from std::async, whose destructor waits for the task. No task can therefore
    // outlive the harness it refers to, even when a check fails early.
    for (int i = 0; i < 16; ++i)
        pending.push_back(std::async(std::launch::async, [&] { return h.client().send<Greeting>(get("/greeting")); }));
    for (auto& p : pending) EXPECT_EQ(p.get().value().text, "hi");
    EXPECT_EQ(h.server.count("GET", "/greeting"), 16u);
}

// --- Multipart form --------------------------------------------------------------------------

TEST(MultipartForm, EncodesFieldsThenFiles) {
    MultipartForm form("B");
    // The file is added before the fields on purpose: the encoded form must still list the fields
    // a and b first, in the order they were added, and then the file.
    form.addFile("audio", "voice.m4a", "audio/mp4", "abc");
    form.add("a", "1");
    form.add("b", "x y");
    EXPECT_EQ(form.contentType(), "multipart/form-data; boundary=B");
    EXPECT_EQ(form.encoded(),
              "--B\r\n"
              "Content-Disposition: form-data; name=\"a\"\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "\r\n"
              "1\r\n"
              "--B\r\n"
              "Content-Disposition: form-data; name=\"b\"\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "\r\n"
              "x y\r\n"
              "--B\r\n"
              "Content-Disposition: form-data; name=\"audio\"; filename=\"voice.m4a\"\r\n"
              "Content-Type: audio/mp4\r\n"
              "\r\n"
              "abc\r\n"
              "--B--\r\n");
}

// With no parts there is no opening boundary line, only the closing one with its two extra dashes.
TEST(MultipartForm, EmptyFormIsTheClosingLineOnly) { EXPECT_EQ(MultipartForm("B").encoded(), "--B--\r\n"); }

TEST(APIRequestJson, BuildsTheBodyFromAnyJsonValue) {
    const auto request = APIRequest::json("POST", "/p", json::Json{{"a", 1}}, true, "k", 45.0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/p");
    // The body is encoded when the request is built, so the bytes can be checked without sending
    // it.
    EXPECT_EQ(std::get<APIRequest::JSONBody>(request.body).bytes, R"({"a":1})");
    EXPECT_TRUE(request.authenticated);
    EXPECT_EQ(request.idempotencyKey, "k");
    EXPECT_EQ(request.timeout, 45.0);
    // The key and the timeout stay empty when not given, so the client can tell "no key" from an
    // empty key and apply its default timeout.
    const auto plain = APIRequest::json("POST", "/p", json::Json::object(), false);
    EXPECT_EQ(plain.idempotencyKey, std::nullopt);
    EXPECT_EQ(plain.timeout, std::nullopt);
    // Infinity has no JSON form either, so the body falls back to an empty object while the
    // request is built.
    EXPECT_EQ(
        std::get<APIRequest::JSONBody>(APIRequest::json("POST", "/p", json::Json{{"x", INFINITY}}, false).body).bytes,
        "{}");
}
