// Reply and compose requests, end to end through the real libcurl transport to the stub service.
#include <gtest/gtest.h>

#include <future>

#include "Core/Foundation/Dates.h"
#include "Core/Generation/ServerGenerator.h"
#include "StandIn/Server/StubServer.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/RecordingTransport.h"

using namespace penwise;
using namespace penwise::testing;

namespace penwise {
// Readable failures: the result's text or the error's case.
void PrintTo(const GenerationOutcome& outcome, std::ostream* out) {
    // The text may be read only when the outcome holds a result, and the error only when it does
    // not, so the two branches must stay apart.
    if (outcome)
        *out << "result \"" << outcome->text << "\"";
    else
        *out << "error " << outcome.error();
}
// EXPECT_EQ compares an outcome with a bare std::unexpected, which is a different type and so
// needs a printer of its own. Both overloads sit in namespace penwise because gtest finds PrintTo
// by argument-dependent lookup.
void PrintTo(const std::unexpected<GenerationError>& failure, std::ostream* out) {
    *out << "error " << failure.error();
}
}  // namespace penwise

namespace {

constexpr const char* replyPath = "/api/v1/ai/reply";
constexpr const char* composePath = "/api/v1/ai/compose";
// One fixed key goes into the generator calls, so a test can compare the Idempotency-Key header
// with the exact value it passed in.
constexpr const char* key = "6f1d2c3b-0000-4000-8000-00000000abcd";

// Each test registers answers on the harness's stub server, calls a generator, then inspects both
// the outcome and the requests the server kept. Members are destroyed in reverse order, so the
// harness goes before the recorder that it uses as transport.
class ServerGeneratorTest : public ::testing::Test {
protected:
    // The bodies below are written for the interface language "kk".
    ServerGeneratorTest() {
        // The recording transport has to be in place before generator() asks the harness for its
        // client, or the exchanges would not reach the recorder.
        h.transport = recorder;
        h.language = "kk";
    }

    // A generator over the harness's client; the harness owns the client.
    ServerGenerator generator(bool signedIn = true) {
        // The session is stored before the client is used. Its access token is the "access-1" that
        // the tests look for in the Authorization header.
        if (signedIn) h.storeSession();
        auto& client = h.client();
        // The aliasing constructor pairs an empty owner with the client's address, so this pointer
        // deletes nothing and keeps nothing alive. The generator must therefore not outlive the
        // fixture's harness.
        return ServerGenerator(std::shared_ptr<APIClient>(std::shared_ptr<APIClient>{}, &client),
                               testConfiguration(h.server.baseURL()));
    }

    // Passes every exchange to the real transport and keeps the time-out each one was given.
    std::shared_ptr<RecordingTransport> recorder =
        std::make_shared<RecordingTransport>(std::make_shared<CurlTransport>(30));
    APIClientHarness h;
};

// Fills in every option. The recipient is business on purpose: the reply test passes friend as its
// argument, so the template in the body shows which of the two was used.
GenerationOptions fullOptions() {
    return GenerationOptions{DesktopGenerationContext{"Role: lawyer", {"[a.txt] one", "[b.txt] two"}}, 600,
                             Recipient::business};
}

}  // namespace

// Covers what is changed on the way out and what is not. The instruction "  be brief\n" goes out
// as "be brief" and "ru-RU" as "ru", while the blanks and the newline in the answer's text come
// back as they were.
TEST_F(ServerGeneratorTest, ReplyPostsTheBodyAndReturnsTheAnswerUntouched) {
    // The unknown "extra" field must not make the answer fail, and the usage object is read
    // although it has no "unlimited" field.
    h.server.on("POST", replyPath,
                StubResponse::json(200, R"({"reply":"  Hi there!\n","detected_language":"ru","extra":[1],)"
                                        R"("usage":{"daily_limit":20,"used_today":3,"remaining_today":17}})"));
    auto result = generator().reply("Привет!", Recipient::friend_, "  be brief\n", "ru-RU", key, fullOptions(), {});

    // The fatal form is needed here because the lines below dereference the result. The same holds
    // for the check on usage, which is optional inside the result.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "  Hi there!\n");
    EXPECT_EQ(result->language, "ru");
    ASSERT_TRUE(result->usage);
    EXPECT_EQ(result->usage->dailyLimit, 20);
    EXPECT_EQ(result->usage->remainingToday, 17);

    const auto requests = h.server.requests();
    // Exactly one request is expected, so neither a retry nor a token refresh took place. It also
    // guards the index on the next line.
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, replyPath);
    EXPECT_EQ(sent.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(sent.header("Idempotency-Key"), key);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // The recipient argument decides the template; the options' recipient is not read by a reply.
    EXPECT_EQ(sent.body,

              R"({"source_text":"Привет!","instruction":"be brief","language":"kk","input_language":"ru",)"
              R"("template_id":"friend","platform":"macos","app_version":"1.2",)"
              R"("context":{"profile":"Role: lawyer","references":["[a.txt] one","[b.txt] two"]},)"
              R"("output_char_limit":600})");
    // The call asks for 45 even though the curl transport was built with 30, so the time-out
    // belongs to the request. The single entry also shows that one exchange was made.
    EXPECT_EQ(recorder->timeouts(), std::vector<double>{45});
}

// The compose body has its own field order, with "regenerate" and "template_id" ahead of
// "input_language". The comparison is on the exact text, so moving a field breaks this test even
// when the JSON means the same.
TEST_F(ServerGeneratorTest, ComposePostsTheBodyAndReturnsTheText) {
    // A null "detected_language" counts as absent, so the result below has no language rather than
    // an empty one.
    h.server.on("POST", composePath, StubResponse::json(200, R"({"text":"Dear team,","detected_language":null})"));
    // Compose takes no recipient argument. The "business" in the body comes from the options,
    // unlike in a reply.
    auto result = generator().compose(" Ask for a day off ", true, "EN", key, fullOptions(), {});

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (GenerationResult{"Dear team,", std::nullopt, std::nullopt}));
    const auto requests = h.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Idempotency-Key"), key);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
    // The compose instruction goes out unchanged, blanks included.
    EXPECT_EQ(requests[0].body,

              R"({"instruction":" Ask for a day off ","language":"kk","regenerate":true,"template_id":"business",)"
              R"("input_language":"en","platform":"macos","app_version":"1.2",)"
              R"("context":{"profile":"Role: lawyer","references":["[a.txt] one","[b.txt] two"]},)"
              R"("output_char_limit":600})");
    EXPECT_EQ(recorder->timeouts(), std::vector<double>{45});
}

// The body's "language" and the "Accept-Language" header both come from the client's language
// source, whatever the environment says.
TEST_F(ServerGeneratorTest, TheLanguageIsTheClientsInHeaderAndBody) {
    h.server.on("POST", replyPath, StubResponse::json(200, R"({"reply":"ok"})"));
    h.server.on("POST", composePath, StubResponse::json(200, R"({"text":"ok"})"));
    auto g = generator();
    // The same generator serves all three rounds, so the language has to be read at each call. A
    // value kept from when the client was built would fail from the second round on.
    for (const char* language : {"kk", "ru", "en"}) {
        h.language = language;
        ASSERT_TRUE(g.reply("x", Recipient::client, std::nullopt, std::nullopt, key, {}));
        ASSERT_TRUE(g.compose("x", false, std::nullopt, key, {}));
        const auto requests = h.server.requests();
        ASSERT_GE(requests.size(), 2u);
        // The server keeps the requests of earlier rounds, so only the last two belong to this
        // one: the reply first, then the compose.
        for (const auto& sent : {requests[requests.size() - 2], requests.back()}) {
            EXPECT_EQ(sent.header("Accept-Language"), language) << sent.path;
            EXPECT_EQ(json::parse(sent.body).value()["language"], language) << sent.path;
        }
    }
}

// Compares whole bodies, so a field that should be left out but is written as null or as an empty
// string is caught too.
TEST_F(ServerGeneratorTest, ReplyBodiesLeaveOutWhatIsAbsent) {
    struct Case {
        const char* name;
        std::optional<std::string> instruction;
        std::optional<std::string> inputLanguage;
        std::optional<GenerationOptions> options;
        const char* body;
    };
    // NBSP and U+3000 count as blanks when an instruction is trimmed. The zero-width joiner does
    // not, although it is just as invisible.
    const std::string nbsp = "\u00A0", ideographic = "\u3000", zwj = "\u200D";
    // The smallest reply body. The source text keeps its outer blanks, unlike the instruction, and
    // a reply has a template even without options, since the recipient argument supplies it.
    const char* bare =
        R"({"source_text":" src ","language":"kk","template_id":"client","platform":"macos","app_version":"1.2"})";
    const std::vector<Case> cases = {
        {"nothing optional", std::nullopt, std::nullopt, std::nullopt, bare},
        {"blank instruction", " \n\t\r\n ", std::nullopt, std::nullopt, bare},
        {"NBSP and U+3000 only", nbsp + ideographic + "\u2028", std::nullopt, std::nullopt, bare},
        {"empty options", std::nullopt, std::nullopt, GenerationOptions{}, bare},
        {"NBSP and U+3000 trimmed", nbsp + "hi" + ideographic, std::nullopt, std::nullopt,
         R"({"source_text":" src ","instruction":"hi","language":"kk","template_id":"client","platform":"macos","app_version":"1.2"})"},
        {"inner blanks stay, trailing ZWJ stays", "\n a  b" + zwj + " ", std::nullopt, std::nullopt,
         "{\"source_text\":\" src \",\"instruction\":\"a  b\u200D\",\"language\":\"kk\",\"template_id\":\"client\","
         "\"platform\":\"macos\",\"app_version\":\"1.2\"}"},
        {"leading combining mark stays", " \u0301e ", std::nullopt, std::nullopt,
         "{\"source_text\":\" src \",\"instruction\":\"\u0301e\",\"language\":\"kk\",\"template_id\":\"client\","
         "\"platform\":\"macos\",\"app_version\":\"1.2\"}"},
        {"emoji and flag at the ends", "\U0001F44D\U0001F3FD ok \U0001F1F0\U0001F1FF", std::nullopt, std::nullopt,
         "{\"source_text\":\" src \",\"instruction\":\"\U0001F44D\U0001F3FD ok \U0001F1F0\U0001F1FF\","
         "\"language\":\"kk\",\"template_id\":\"client\",\"platform\":\"macos\",\"app_version\":\"1.2\"}"},
        {"empty context, standard length", std::nullopt, std::nullopt,
         GenerationOptions{DesktopGenerationContext{}, 400, std::nullopt},
         R"({"source_text":" src ","language":"kk","template_id":"client","platform":"macos","app_version":"1.2",)"
         R"("context":{"references":[]},"output_char_limit":400})"},
    };
    auto g = generator();
    h.server.on("POST", replyPath, StubResponse::json(200, R"({"reply":"ok"})"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // These views point into the strings held by the case table, which outlives the call. An
        // absent string stays an absent view, which is not the same as an empty one.
        std::optional<std::string_view> instruction, inputLanguage;
        if (c.instruction) instruction = *c.instruction;
        if (c.inputLanguage) inputLanguage = *c.inputLanguage;
        // Both forms are used so that empty options can be shown to give the same body as no
        // options at all.
        auto result = c.options ? g.reply(" src ", Recipient::client, instruction, inputLanguage, key, *c.options, {})
                                : g.reply(" src ", Recipient::client, instruction, inputLanguage, key, {});
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        const auto requests = h.server.requests(std::string_view("POST"), replyPath);
        // Requests add up over the loop, so after case i there must be i + 1 of them. This shows
        // that each call sent exactly one and that back() is its own.
        ASSERT_EQ(requests.size(), i + 1) << c.name;
        EXPECT_EQ(requests.back().body, c.body) << c.name;
    }
}

// A tag is cut to its first two characters, lower-cased, and sent only if the outcome is a known
// language. Anything else leaves the field out and the call still succeeds.
TEST_F(ServerGeneratorTest, InputLanguageIsTheFirstTwoCharactersLowerCasedWhenKnown) {
    struct Case {
        std::optional<std::string> given;
        std::optional<std::string> sent;
    };
    // "EN_us" is cut to "EN" and becomes "en", whatever the separator. " en" is not trimmed first,
    // so its first two characters are a space and "e", which match nothing. "de" is well formed
    // but not among the known languages.
    const std::vector<Case> cases = {
        {"RU-ru", "ru"},
        {"En", "en"},
        {"kk-KZ", "kk"},
        {"en", "en"},
        {"EN_us", "en"},
        {"de", std::nullopt},
        {"k", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {" en", std::nullopt},
        {"e\u0301n", std::nullopt},      // the first two characters are "é" and "n"
        {"\uFF32\uFF35", std::nullopt},  // full-width letters stay full-width
    };
    h.server.on("POST", composePath, StubResponse::json(200, R"({"text":"ok"})"));
    auto g = generator();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::optional<std::string_view> given;
        if (cases[i].given) given = *cases[i].given;
        // The value is handed over as given. An empty string and an absent one are separate cases
        // that must end the same way, without the field.
        ASSERT_TRUE(g.compose("x", false, given, key, {}));
        const auto body = json::parse(h.server.requests().back().body).value();
        // With a value expected, a missing field reads as "" and fails the comparison. With none
        // expected, the field itself must be missing, so a null would fail as well.
        if (cases[i].sent)
            EXPECT_EQ(body.value("input_language", ""), *cases[i].sent) << i;
        else
            EXPECT_FALSE(body.contains("input_language")) << i;
    }
}

// Compose has no recipient to fall back on, so without one in the options the body has no
// "template_id". The empty instruction is not refused here and goes out as "".
TEST_F(ServerGeneratorTest, ComposeSendsATemplateOnlyWhenTheOptionsNameOne) {
    h.server.on("POST", composePath, StubResponse::json(200, R"({"text":"ok"})"));
    auto g = generator();
    ASSERT_TRUE(g.compose("", false, std::nullopt, key, {}));
    // Only the length is set, which shows that the options are written one by one: the limit
    // appears and the template stays out.
    ASSERT_TRUE(g.compose("", false, std::nullopt, key, GenerationOptions{std::nullopt, 400, std::nullopt}, {}));
    ASSERT_TRUE(
        g.compose("", true, std::nullopt, key, GenerationOptions{std::nullopt, std::nullopt, Recipient::work}, {}));
    const auto requests = h.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body,

              R"({"instruction":"","language":"kk","regenerate":false,"platform":"macos","app_version":"1.2"})");
    EXPECT_EQ(
        requests[1].body,

        R"({"instruction":"","language":"kk","regenerate":false,"platform":"macos","app_version":"1.2","output_char_limit":400})");
    EXPECT_EQ(
        requests[2].body,

        R"({"instruction":"","language":"kk","regenerate":true,"template_id":"work","platform":"macos","app_version":"1.2"})");
}

// The routes are set up to answer with success, so an error can only come from the check on the
// options, and the empty request list at the end confirms that nothing left the client.
TEST_F(ServerGeneratorTest, OptionsOutsideTheLimitsFailBeforeAnythingIsSent) {
    h.server.on("POST", replyPath, StubResponse::json(200, R"({"reply":"ok"})"));
    h.server.on("POST", composePath, StubResponse::json(200, R"({"text":"ok"})"));
    auto g = generator();
    // Each entry pairs its bad part with parts that are accepted elsewhere, so one cause is tested
    // at a time: a length of 500, a profile of 1501 characters, nine references though they are
    // empty, and a reference of 4096 characters beside a short profile.
    const std::vector<GenerationOptions> bad = {
        GenerationOptions{std::nullopt, 500, std::nullopt},
        GenerationOptions{DesktopGenerationContext{std::string(1501, 'a'), {}}, 400, std::nullopt},
        GenerationOptions{DesktopGenerationContext{std::nullopt, std::vector<std::string>(9)}, std::nullopt,
                          std::nullopt},
        GenerationOptions{DesktopGenerationContext{"p", {std::string(4096, 'a')}}, std::nullopt, Recipient::client},
    };
    for (const auto& options : bad) {
        // The failure is returned as the general server error, the same one a malformed answer
        // gives, so callers cannot tell the two apart by the error.
        EXPECT_EQ(g.reply("src", Recipient::friend_, "i", "en", key, options, {}),
                  std::unexpected(GenerationError::server()));
        EXPECT_EQ(g.compose("i", false, "en", key, options, {}), std::unexpected(GenerationError::server()));
    }
    EXPECT_TRUE(h.server.requests().empty());
}

// The status is 200 throughout, so the failures come from reading the body. The text must be
// present as a string under the key of its own endpoint: "text" does not serve for a reply, nor
// "reply" for a compose.
TEST_F(ServerGeneratorTest, AnswersWithoutTheTextOrWithWronglyTypedFieldsFailAsServer) {
    struct Case {
        const char* reply;    // answer to a reply request
        const char* compose;  // the same answer to a compose request
    };
    // The last rows cover bodies that are JSON but not an object, and bodies that are not JSON at
    // all, the empty one included.
    const std::vector<Case> cases = {
        {R"({})", R"({})"},
        {R"({"text":"wrong key"})", R"({"reply":"wrong key"})"},
        {R"({"reply":null})", R"({"text":null})"},
        {R"({"reply":42})", R"({"text":["a"]})"},
        // A produced text is given up when an optional field has the wrong type.
        {R"({"reply":"ok","detected_language":7})", R"({"text":"ok","detected_language":true})"},
        {R"({"reply":"ok","usage":"many"})", R"({"text":"ok","usage":[]})"},
        {R"({"reply":"ok","usage":{"daily_limit":"20"}})", R"({"text":"ok","usage":{"unlimited":1}})"},
        {R"(["reply"])", R"("text")"},
        {"not json", ""},
    };
    auto g = generator();
    for (const auto& c : cases) {
        h.server.on("POST", replyPath, StubResponse::json(200, c.reply));
        h.server.on("POST", composePath, StubResponse::json(200, c.compose));
        EXPECT_EQ(g.reply("s", Recipient::client, std::nullopt, std::nullopt, key, {}),
                  std::unexpected(GenerationError::server()))
            << c.reply;
        EXPECT_EQ(g.compose("s", false, std::nullopt, key, {}), std::unexpected(GenerationError::server()))
            << c.compose;
    }
}

// An empty or blank text is a valid result as long as the field is a string, and it is not
// trimmed. The 201 on the compose route shows that success is not tied to status 200.
TEST_F(ServerGeneratorTest, AnswerWithoutLanguageOrUsageHasThemAbsent) {
    h.server.on("POST", replyPath, StubResponse::json(200, R"({"reply":"","detected_language":null,"usage":null})"));
    h.server.on("POST", composePath, StubResponse::json(201, R"({"text":" x "})"));
    auto g = generator();
    EXPECT_EQ(g.reply("s", Recipient::client, std::nullopt, std::nullopt, key, {}),
              (GenerationResult{"", std::nullopt, std::nullopt}));
    EXPECT_EQ(g.compose("s", false, std::nullopt, key, {}), (GenerationResult{" x ", std::nullopt, std::nullopt}));
}

// Sends the same error answer to both endpoints, so a reply and a compose must map it alike. The
// code selects the error, while details and the Retry-After header only add to it.
TEST_F(ServerGeneratorTest, EveryErrorAnswerMapsToItsGenerationError) {
    struct Case {
        int status;
        const char* code;
        const char* details;  // JSON object text, or empty
        std::optional<std::string> retryAfter;
        GenerationError expected;
    };
    // This is the instant in the first daily-limit case. Only the string form is read as a date.
    const auto resets = parseRFC3339Date("2024-05-02T00:00:00Z").value();
    // 1714608000 is the same instant in Unix seconds, yet it gives a limit without a date, as
    // "soon" does. The wait comes from the header (30) or from the details (45). "max_characters"
    // may be a string, so "12000" becomes 12000. An instruction error without it means missing,
    // but a source error without it falls back to server. The lower-case "consent_required" with
    // status 429 also ends as server: codes are matched by case, and the status alone does not
    // make it a rate limit.
    const std::vector<Case> cases = {
        {403, "CONSENT_REQUIRED", "", {}, GenerationError::consentRequired()},
        {403, "ACCOUNT_DISABLED", "", {}, GenerationError::accountDisabled()},
        {403, "PRO_DEVICE_LIMIT_REACHED", "", {}, GenerationError::proDeviceLimit()},
        {403, "PRO_DEVICE_IDENTITY_REQUIRED", "", {}, GenerationError::proDeviceIdentity()},
        {403, "PRO_DEVICE_REVOKED", "", {}, GenerationError::proDeviceRevoked()},
        {403, "UNAUTHORIZED", "", {}, GenerationError::signedOut()},
        {403, "TOKEN_EXPIRED", "", {}, GenerationError::signedOut()},
        {429,
         "DAILY_LIMIT_REACHED",
         R"({"resets_at":"2024-05-02T00:00:00Z"})",
         {},
         GenerationError::limitReached(resets)},
        {402, "MONTHLY_LIMIT_REACHED", R"({"resets_at":1714608000})", {}, GenerationError::limitReached()},
        {402, "PAYMENT_REQUIRED", "", {}, GenerationError::limitReached()},
        {402, "SUBSCRIPTION_EXPIRED", R"({"resets_at":"soon"})", {}, GenerationError::limitReached()},
        {429, "RATE_LIMITED", "", "30", GenerationError::rateLimited(30)},
        {429, "RATE_LIMITED", R"({"retry_after_seconds":45})", {}, GenerationError::rateLimited(45)},
        {429, "RATE_LIMITED", "", {}, GenerationError::rateLimited()},
        {504, "AI_TIMEOUT", "", {}, GenerationError::aiUnavailable()},
        {503, "AI_PROVIDER_UNAVAILABLE", "", {}, GenerationError::aiUnavailable()},
        {502, "AI_EMPTY_RESPONSE", "", {}, GenerationError::aiUnavailable()},
        {400, "INVALID_REQUEST", R"({"field":"instruction"})", {}, GenerationError::instructionMissing()},
        {400,
         "INVALID_REQUEST",
         R"({"field":"instruction","max_characters":1000})",
         {},
         GenerationError::instructionTooLong(1000)},
        {400,
         "INVALID_REQUEST",
         R"({"field":"source_text","max_characters":"12000"})",
         {},
         GenerationError::sourceTooLong(12000)},
        {400, "INVALID_REQUEST", R"({"field":"source_text"})", {}, GenerationError::server()},
        {400, "INVALID_REQUEST", "", {}, GenerationError::server()},
        {429, "consent_required", "", {}, GenerationError::server()},
        {500, "INTERNAL_ERROR", "", {}, GenerationError::server()},
    };
    auto g = generator();
    for (const auto& c : cases) {
        auto answer = StubResponse::error(c.status, c.code, "refused", c.details);
        // The header is added only where the case has one, so that the row with
        // "retry_after_seconds" has to take its value from the details.
        if (c.retryAfter) answer.header("Retry-After", *c.retryAfter);
        // Registering a route again has to replace the answer of the previous round, as each case
        // expects its own error.
        h.server.on("POST", replyPath, answer);
        h.server.on("POST", composePath, answer);
        EXPECT_EQ(g.reply("s", Recipient::client, std::nullopt, std::nullopt, key, {}), std::unexpected(c.expected))
            << c.code << " " << c.details;
        EXPECT_EQ(g.compose("s", false, std::nullopt, key, GenerationOptions{}, {}), std::unexpected(c.expected))
            << c.code << " " << c.details;
    }
}

// Three separate failures: an answer that cannot be read as a service error, a missing session,
// and a server that cannot be reached. The last two use harnesses of their own, as the fixture's
// already has a session and a running server.
TEST_F(ServerGeneratorTest, FailuresBelowTheServiceMapToOfflineSignedOutOrServer) {
    // An answer that is no error envelope.
    h.server.on("POST", replyPath, StubResponse::text(502, "<html>Bad gateway</html>", "text/html"));
    auto g = generator();
    EXPECT_EQ(g.reply("s", Recipient::client, std::nullopt, std::nullopt, key, {}),
              std::unexpected(GenerationError::server()));

    // No session: nothing is sent.
    APIClientHarness signedOut;
    auto& client = signedOut.client();
    // Again a pointer without ownership, so the local harness has to stay alive for as long as
    // this generator is used.
    ServerGenerator withoutSession(std::shared_ptr<APIClient>(std::shared_ptr<APIClient>{}, &client),
                                   testConfiguration(signedOut.server.baseURL()));
    EXPECT_EQ(withoutSession.compose("s", false, std::nullopt, key, {}), std::unexpected(GenerationError::signedOut()));
    EXPECT_TRUE(signedOut.server.requests().empty());

    // Nothing listens.
    APIClientHarness unreachable;
    // The session is needed for the call to get as far as connecting. Without it the outcome would
    // be signed out rather than offline.
    unreachable.storeSession();
    // The client is built by hand because it must point to a port where nothing listens, not to
    // the harness's own server. The clock and the language are fixed functions, so the outcome
    // does not depend on the machine.
    auto offlineClient = std::make_shared<APIClient>(
        testConfiguration("http://127.0.0.1:" + std::to_string(StubServer::unusedPort())), unreachable.transport,
        SessionStore(unreachable.keyring), unreachable.executor,
        [] { return parseRFC3339Date("2024-05-01T10:00:00Z").value(); }, [] { return std::string("en"); });
    ServerGenerator offline(offlineClient, testConfiguration("http://127.0.0.1"));
    EXPECT_EQ(offline.reply("s", Recipient::client, std::nullopt, std::nullopt, key, {}),
              std::unexpected(GenerationError::offline()));
}

// The answer is held behind a gate, so the call is surely still waiting when it is cancelled. A
// cancelled call reports offline rather than an error of its own.
TEST_F(ServerGeneratorTest, CancellingTheCallIsOffline) {
    auto gate = std::make_shared<StubGate>();
    h.server.on("POST", replyPath, StubResponse::json(200, R"({"reply":"late"})").heldBy(gate));
    auto g = generator();
    std::stop_source stop;
    // The call blocks until it is answered or stopped, so it runs on another thread while this one
    // cancels it. The lambda captures by reference, so the locals must last until get() returns.
    auto pending = std::async(std::launch::async, [&] {
        return g.reply("s", Recipient::client, std::nullopt, std::nullopt, key, stop.get_token());
    });
    // Stopping before the request has arrived would test a call that never went out, so the test
    // first waits for the server to have it.
    ASSERT_TRUE(h.server.waitForRequests("POST", replyPath, 1));
    stop.request_stop();
    EXPECT_EQ(pending.get(), std::unexpected(GenerationError::offline()));
    // Opened only after the outcome is in, so the late answer cannot turn the cancelled call into
    // a success.
    gate->open();
}

namespace {

// Provides only the forms without options, so the others fall back to them.
class PlainGenerator final : public Generating {
public:
    using Generating::compose;
    using Generating::reply;
    // Declaring these overrides would hide the inherited overloads of the same name, which is why
    // the using-declarations above bring them back in.
    GenerationOutcome reply(std::string_view source, Recipient recipient, std::optional<std::string_view> instruction,
                            std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                            std::stop_token) override {
        // Writes the arguments into one line, with "-" for an absent value, so that a single
        // string comparison checks them all and their order.
        calls.push_back("reply " + std::string(source) + " " + std::string(rawValue(recipient)) + " " +
                        std::string(instruction.value_or("-")) + " " + std::string(inputLanguage.value_or("-")) + " " +
                        std::string(idempotencyKey));
        return GenerationResult{"r", std::nullopt, std::nullopt};
    }
    GenerationOutcome compose(std::string_view instruction, bool regenerate,
                              std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                              std::stop_token) override {
        calls.push_back("compose " + std::string(instruction) + " " + (regenerate ? "again" : "new") + " " +
                        std::string(inputLanguage.value_or("-")) + " " + std::string(idempotencyKey));
        return GenerationResult{"c", std::nullopt, std::nullopt};
    }
    std::vector<std::string> calls;
};

}  // namespace

// Calls go through the base reference, where the forms with options hand over to the ones without.
// Source, instruction, key and the rest must arrive unchanged.
TEST(Generating, FormsWithOptionsDropThemUnlessProvided) {
    PlainGenerator plain;
    Generating& generating = plain;
    const auto options = GenerationOptions{std::nullopt, 500, Recipient::work};  // not even checked
    EXPECT_EQ(generating.reply("s", Recipient::friend_, "i", std::nullopt, "k1", options, {})->text, "r");
    EXPECT_EQ(generating.compose("i", true, "ru", "k2", options, {})->text, "c");
    // The first entry has "-" where the input language was absent, and "again" in the second
    // stands for regenerate being true.
    EXPECT_EQ(plain.calls, (std::vector<std::string>{"reply s friend i - k1", "compose i again ru k2"}));
}

// The 401 leads to a refresh and then a second attempt with the new token. The caller sees only
// the final success.
TEST_F(ServerGeneratorTest, ARefusedTokenIsRefreshedAndTheSameRequestRepeatedWithItsKey) {
    h.server.on(
        "POST", "/api/v1/auth/refresh",
        StubResponse::json(200, R"({"access_token":"access-2","refresh_token":"refresh-2","expires_in":3600,)"
                                R"("device_id":"device-1","user":{"id":"user-1","email":"person@example.com"}})"));
    // The list gives the answers in order: the first request is refused as expired and the second
    // succeeds.
    h.server.on("POST", replyPath,
                {StubResponse::error(401, "TOKEN_EXPIRED"), StubResponse::json(200, R"({"reply":"ok"})")});
    auto result = generator().reply("s", Recipient::work, "i", "en", key, fullOptions(), {});

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "ok");
    const auto sent = h.server.requests("POST", replyPath);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-1");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer access-2");
    // The key must be the same on both attempts, so that the service can recognise the repeat as
    // one request and not a new one.
    for (const auto& request : sent) EXPECT_EQ(request.header("Idempotency-Key"), key);
    EXPECT_EQ(sent[1].body, sent[0].body);
}

// When the refresh is refused as well, the call ends as signed out. The count of one shows that
// the compose request is not repeated without a new token.
TEST_F(ServerGeneratorTest, ATokenThatCannotBeRefreshedIsSignedOut) {
    h.server.on("POST", "/api/v1/auth/refresh", StubResponse::error(401, "UNAUTHORIZED"));
    h.server.on("POST", composePath, StubResponse::error(401, "UNAUTHORIZED"));
    EXPECT_EQ(generator().compose("i", false, std::nullopt, key, {}), std::unexpected(GenerationError::signedOut()));
    EXPECT_EQ(h.server.count("POST", composePath), 1u);
}
