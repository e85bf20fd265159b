#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "AppDriver/Subprocess.h"
#include "AppDriver/TempDir.h"
#include "Core/Account/AccountStore.h"
#include "Core/Account/AuthSession.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Foundation/Uuid.h"
#include "Core/Generation/ServerGenerator.h"
#include "Core/Platform/SecureStore.h"
#include "Core/Service/APIClient.h"
#include "Core/Service/CurlTransport.h"
#include "Core/Service/SessionStore.h"
#include "StandIn/Server/StubServer.h"
#include "Voice/ServerTranscriber.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/ManualExecutor.h"

namespace penwise {
namespace {

using namespace std::chrono_literals;
using testing::ManualExecutor;
using testing::Subprocess;
using testing::TempDir;

// How long a line of the program may take to come: a safety net, never a measure.
constexpr auto patience = 60s;

// A file that cannot be opened reads as empty, so a check that some text is absent proves
// something only beside a check that other text is present. Binary mode keeps line ends as
// written, which matters to searches that include "\n".
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stand-in program, started as a child on a free port (options given later win), its
// request log written to `log`.
class StandInProgram {
public:
    // Blocks until the child prints its first line or the wait runs out. The whole line must match
    // for baseURL to be set; otherwise baseURL stays empty and readyLine keeps whatever came, for
    // the failure message.
    StandInProgram(std::vector<std::string> options, const std::filesystem::path& log)
        : process(arguments(std::move(options)), {.captureOutput = true, .logFile = log.string()}) {
        readyLine = process.readLine(patience).value_or("");
        std::smatch match;
        if (std::regex_match(readyLine, match, std::regex(R"(penwise-standin listening on (http://127\.0\.0\.1:\d+))")))
            baseURL = match[1];
    }

    // The code printed next for `email`; empty when none comes.
    std::string codeFor(const std::string& email) {
        const std::string prefix = "sign-in code for " + email + ": ";
        while (auto line = process.readLine(patience)) {
            if (line->starts_with(prefix)) return line->substr(prefix.size());
        }
        return {};
    }

    Subprocess process;
    std::string readyLine;
    std::string baseURL;

private:
    static std::vector<std::string> arguments(std::vector<std::string> options) {
        // Port 0 lets the system choose a free port, which can then be learned only from the ready
        // line. The caller's options are appended after it, so a "--port" among them replaces the
        // 0.
        std::vector<std::string> argv{PENWISE_STANDIN, "--port", "0"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
};

// The stand-in driven by the application's own clients: the service client with its session in
// the real keyring, sign-in, the account store, the generator and the transcriber.
class StandInTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> options = {}) {
        standin.emplace(std::move(options), temp.path() / "standin.log");
        ASSERT_FALSE(standin->baseURL.empty()) << "ready line: " << standin->readyLine;
        // The keyring is the real one and is shared by everything the user runs, so a new name for
        // each start keeps tests from finding each other's sessions.
        keyring = std::make_shared<SecretServiceStore>("kz.penwise.tests.standin." + makeUuid());
        launch();
    }

    // The clients as the application makes them at start, from the keyring as it is.
    void launch() {
        BackgroundTask::joinAll();
        // Background work has been joined by now, so none of it is still using what is destroyed
        // here. The client goes last because the account store is given *client, not a share in
        // its ownership.
        account.reset();
        auth.reset();
        client.reset();
        configuration = testing::testConfiguration(standin->baseURL);
        // The language and the time are passed as callbacks and read when they are needed. A test
        // that assigns `language` therefore changes later requests without another launch.
        client = std::make_shared<APIClient>(
            configuration, std::make_shared<CurlTransport>(30), SessionStore(keyring), executor,
            [this] { return executor.now(); }, [this] { return language; });
        // The list is not emptied by launch, so events from before and after a restart add up
        // within one test.
        client->setEventHandler([this](const SessionEvent& event) { events.push_back(event); });
        // The sign-in state starts from what the client found in the keyring, so after a restart
        // with a stored session it begins as signed in.
        auth = std::make_unique<AuthSession>(client, executor, executor, std::nullopt, client->isSignedIn());
        account =
            std::make_unique<AccountStore>(*client, configuration, executor, executor, [this] { return language; });
    }

    // The clients are gone before the keyring entry is cleared, so none of them can write a
    // session back afterwards. The entry would otherwise outlive the test run. The keyring is null
    // when start failed early or was not called.
    void TearDown() override {
        BackgroundTask::joinAll();
        account.reset();
        auth.reset();
        client.reset();
        if (keyring) SessionStore(keyring).clear();
    }

    // Waits for the request to finish, not for it to succeed: a refused address also ends the
    // work, and the caller then reads lastError.
    void requestCode(const std::string& typed) {
        auth->requestCode(typed);
        ASSERT_TRUE(executor.runUntil([&] { return !auth->isWorking(); }));
    }

    bool verify(const std::string& code) {
        // Empty means no answer yet, which a plain bool could not tell from a refusal.
        std::optional<bool> signedIn;
        auth->verify(code, [&](bool result) { signedIn = result; });
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns bool. If no answer comes, the test is marked failed and false is
        // returned.
        EXPECT_TRUE(executor.runUntil([&] { return signedIn.has_value(); }));
        return signedIn.value_or(false);
    }

    // Signs in with the code the stand-in prints for `email`.
    void signIn(const std::string& typed, const std::string& email) {
        requestCode(typed);
        // The pointer is null in any other state, for instance when the request for a code was
        // refused.
        const auto* awaiting = std::get_if<AuthSession::AwaitingCode>(&auth->state());
        ASSERT_NE(awaiting, nullptr);
        EXPECT_EQ(awaiting->challenge.codeLength, 6);
        const std::string code = standin->codeFor(email);
        ASSERT_TRUE(std::regex_match(code, std::regex(R"(\d{6})"))) << code;
        ASSERT_TRUE(verify(code));
        // Kept so that a test can later check that the code does not appear in the log.
        lastCode = code;
    }

    std::expected<void, APIError> refreshMe() {
        std::optional<std::expected<void, APIError>> result;
        account->refreshMe(0, [&](std::expected<void, APIError> r) { result = std::move(r); });
        EXPECT_TRUE(executor.runUntil([&] { return result.has_value(); }));
        // With no answer at all, the caller gets a cancelled error instead of reading an empty
        // optional.
        return result.value_or(std::unexpected(APIError::cancelled()));
    }

    // The callback carries no result, so the end of the wait does not mean success; callers look
    // at account->config() for that.
    void refreshConfig() {
        bool done = false;
        account->refreshConfig(0, [&] { done = true; });
        ASSERT_TRUE(executor.runUntil([&] { return done; }));
    }

    // A control request, or any request the client sends without a session.
    std::expected<std::string, APIError> send(const std::string& method, const std::string& path) {
        // The result is returned directly, without running the executor. Methods other than GET
        // carry an empty JSON object as their body.
        if (method == "GET") return client->send(APIRequest(method, path));
        return client->send(APIRequest(method, path, APIRequest::JSONBody{"{}"}));
    }

    // Empty while no balance is known, so comparing the result with 0 also proves that a balance
    // was received.
    std::optional<std::int64_t> remainingTotal() const {
        const auto balance = account->balance();
        return balance ? std::optional(balance->remainingTotal) : std::nullopt;
    }

    // Members are destroyed in reverse order: the clients before the executor they were given, and
    // the program before the directory that holds its log.
    TempDir temp;
    ManualExecutor executor;
    std::optional<StandInProgram> standin;
    std::shared_ptr<SecureStore> keyring;
    AppConfiguration configuration;
    std::string language = "en";
    std::vector<SessionEvent> events;
    std::shared_ptr<APIClient> client;
    std::unique_ptr<AuthSession> auth;
    std::unique_ptr<AccountStore> account;
    std::string lastCode;
};

TEST_F(StandInTest, SignsInWithThePrintedCodeKeepsTheAccountAndEndsTheSessionOnSignOut) {
    start();
    signIn("  Person@Example.com ", "person@example.com");
    EXPECT_TRUE(auth->isSignedIn());

    refreshConfig();
    EXPECT_TRUE(account->config().voiceTranscription());
    ASSERT_TRUE(account->config().legal && account->config().legal->termsURL);
    EXPECT_EQ(account->config().legal->termsURL->scheme(), "https");

    // A new account: the free plan's whole allowance, and the legal documents still to accept.
    ASSERT_TRUE(refreshMe());
    const std::string userID = account->me()->user.id;
    ASSERT_TRUE(account->balance());
    EXPECT_EQ(account->balance()->planCode, "free");
    EXPECT_EQ(account->balance()->remainingToday, 20);
    // An unknown answer would be an empty optional, which does not equal optional(false), so this
    // also checks that the service did answer.
    EXPECT_EQ(account->hasConsent(), std::optional(false));
    std::optional<std::expected<void, APIError>> accepted;
    account->acceptConsent([&](std::expected<void, APIError> r) { accepted = r; });
    ASSERT_TRUE(executor.runUntil([&] { return accepted.has_value(); }));
    EXPECT_TRUE(*accepted);
    EXPECT_EQ(account->hasConsent(), std::optional(true));

    // A restart finds the session in the keyring, and the service still knows the account.
    launch();
    ASSERT_TRUE(client->isSignedIn());
    ASSERT_TRUE(refreshMe());
    EXPECT_EQ(account->me()->user.id, userID);
    EXPECT_EQ(account->hasConsent(), std::optional(true));

    // Signing out ends the session at the service too: its tokens, put back, are refused.
    const auto tokens = SessionStore(keyring).load();
    ASSERT_TRUE(tokens);
    bool signedOut = false;
    auth->signOut([&] { signedOut = true; });
    ASSERT_TRUE(executor.runUntil([&] { return signedOut; }));
    EXPECT_FALSE(SessionStore(keyring).load());
    // The copy taken before signing out goes back into the keyring, and launch makes a new client
    // that loads it. The client then believes it is signed in, and only the service can refuse it:
    // first the access token, then the refresh, as the two 401 lines below show.
    ASSERT_TRUE(SessionStore(keyring).save(*tokens));
    launch();
    const auto refused = refreshMe();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), APIError::Kind::signedOut);

    // The log names every request by method, path and status, and holds no secret.
    const std::string log = readFile(temp.path() / "standin.log");
    for (const char* line :
         {"POST /api/v1/auth/email/otp/request -> 200\n", "POST /api/v1/auth/email/otp/verify -> 200\n",
          "POST /api/v1/me/consents -> 200\n", "POST /api/v1/auth/logout -> 204\n",
          "GET /api/v1/me -> 401 UNAUTHORIZED\n", "POST /api/v1/auth/refresh -> 401 UNAUTHORIZED\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find(tokens->accessToken), std::string::npos);
    EXPECT_EQ(log.find(tokens->refreshToken), std::string::npos);
    EXPECT_EQ(log.find(lastCode), std::string::npos);
}

TEST_F(StandInTest, RefusesCodesOfAnotherAddressWrongCodesAndBadAddresses) {
    start();
    requestCode("first@example.com");
    const std::string first = standin->codeFor("first@example.com");
    // From here the sign-in waits for the second address, so any code passed to verify is tried
    // against that one.
    requestCode("second@example.com");
    const std::string second = standin->codeFor("second@example.com");
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(second.size(), 6u);

    // The first address's code does not sign in the second (unless the two codes happen to match).
    if (first != second) {
        EXPECT_FALSE(verify(first));
        EXPECT_EQ(auth->lastError(), AuthError::of(AuthError::Case::invalidCode));
    }
    // Wrong codes use up the attempts; after the fifth even the right code is refused.
    const std::string wrong = second == "000000" ? "111111" : "000000";
    // Stops at the first answer that is not invalidCode, so the number of tries need not be fixed
    // here; the first address's code has already used one when the two codes differ. The wrong
    // code is chosen so that it cannot equal the right one.
    while (verify(wrong) == false && auth->lastError() == AuthError::of(AuthError::Case::invalidCode)) {}
    EXPECT_EQ(auth->lastError(), AuthError::of(AuthError::Case::tooManyAttempts));
    EXPECT_FALSE(verify(second));
    EXPECT_EQ(auth->lastError(), AuthError::of(AuthError::Case::tooManyAttempts));
    const std::string log = readFile(temp.path() / "standin.log");
    EXPECT_NE(log.find("POST /api/v1/auth/email/otp/verify -> 429 OTP_ATTEMPTS_EXCEEDED"), std::string::npos);

    // An address the service cannot take.
    auth->useAnotherEmail();
    requestCode("someone@");
    EXPECT_EQ(auth->lastError(), AuthError::of(AuthError::Case::invalidEmail));
}

TEST_F(StandInTest, RepliesAreMadeFromTheRequestAndSpendTheBalance) {
    // A limit of 2 lets the allowance run out within the test: the first reply leaves 1, the new
    // message leaves 0 and the next request is refused.
    start({"--consented", "--daily-limit", "2"});
    signIn("writer@example.com", "writer@example.com");
    ServerGenerator generator(client, configuration);

    GenerationOptions options;
    // The last line of the reply reports what arrived: the three passages as "context passages: 3"
    // and the text before them as "profile: yes". The composed message below is sent without
    // context and reports 0 and "no".
    options.context =
        DesktopGenerationContext{"Bakery in Almaty", {"[menu.docx] Bread", "[menu.docx] Cakes", "[prices.docx] Tea"}};
    options.outputCharacterLimit = 600;
    const auto reply = generator.reply("Can we meet tomorrow at ten near the office, please?", Recipient::client,
                                       "keep it short", "en", "key-1", options, {});
    ASSERT_TRUE(reply) << static_cast<int>(reply.error().kind());
    EXPECT_EQ(
        reply->text,
        "Reply for a client. You wrote: \u201CCan we meet tomorrow at ten\u2026\u201D. Thank you, I will get back "
        "to you soon. As you asked: \u201Ckeep it short\u201D.\n"
        "[stand-in] template: client, context passages: 3, profile: yes");
    EXPECT_EQ(reply->language, std::optional<std::string>("en"));
    ASSERT_TRUE(reply->usage);
    EXPECT_EQ(reply->usage->remainingToday, 1);

    // Sent again with the same idempotency key: the same answer, counted once.
    EXPECT_EQ(generator.reply("Can we meet tomorrow at ten near the office, please?", Recipient::client,
                              "keep it short", "en", "key-1", options, {}),
              reply);

    // A new message, in the interface language of the request.
    language = "ru";
    const auto composed = generator.compose("Поздравить команду с запуском", false, std::nullopt, "key-2", {});
    ASSERT_TRUE(composed);
    EXPECT_EQ(composed->text,
              "Новое сообщение на тему «Поздравить команду с запуском».\n"
              "[stand-in] template: none, context passages: 0, profile: no");
    EXPECT_EQ(composed->language, std::optional<std::string>("ru"));
    // 1 - 1 = 0. Had the repeated "key-1" been counted too, nothing would have been left for this
    // message.
    EXPECT_EQ(composed->usage->remainingToday, 0);

    // The day's allowance is spent.
    const auto refused = generator.reply("Hello", Recipient::friend_, std::nullopt, std::nullopt, "key-3", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), GenerationError::Kind::limitReached);
    ASSERT_TRUE(refreshMe());
    EXPECT_EQ(remainingTotal(), 0);

    // The payment hand-off names a page on the service's host; a completed payment adds credits.
    std::optional<std::optional<Url>> link;
    // The outer optional is filled when the callback comes, the inner one when it brings a link.
    // The wait tests the outer one and the assertion after it the inner one.
    account->paymentHandoffURL("ru", [&](std::optional<Url> url) { link = std::move(url); });
    ASSERT_TRUE(executor.runUntil([&] { return link.has_value(); }));
    ASSERT_TRUE(*link);
    EXPECT_TRUE((*link)->text().starts_with("https://127.0.0.1/payment?")) << (*link)->text();
    ASSERT_TRUE(send("POST", "/standin/complete-payment"));
    ASSERT_TRUE(refreshMe());
    // The total was 0, so all 100 come from the payment. The account store keeps the balance it
    // last fetched, hence the refresh before this check. The day's allowance is still spent, so
    // the next reply has to draw on these credits.
    EXPECT_EQ(remainingTotal(), 100);
    EXPECT_TRUE(generator.reply("Hello", Recipient::friend_, std::nullopt, std::nullopt, "key-4", {}));
}

TEST_F(StandInTest, DictationIsTranscribedFromTheUpload) {
    start({"--consented"});
    signIn("speaker@example.com", "speaker@example.com");
    const auto file = temp.path() / "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a";
    // The bytes are not real audio, because the transcript is made from the stated length and not
    // from sound. The temporary stream closes the file at the end of this statement, before it is
    // uploaded.
    std::ofstream(file, std::ios::binary) << std::string(8000, 'a');

    // The first hint decides the language of the transcript. Seconds are shown with one decimal,
    // so 12.04 becomes "12,0", with a comma in Russian and Kazakh and a point in English.
    const struct {
        std::vector<std::string> hints;
        double seconds;
        std::string transcript;
    } cases[] = {
        {{"en", "ru", "kk"}, 2.0, "Dictated 2.0 seconds"},
        {{"ru", "kk", "en"}, 12.04, "Надиктовано 12,0 секунды"},
        {{"kk", "ru", "en"}, 3.5, "3,5 секунд айтылды"},
    };
    for (const auto& c : cases) {
        ServerTranscriber transcriber(client, [hints = c.hints] { return hints; });
        // transcribe hands back a callable, and calling it below gives the outcome.
        const auto upload = transcriber.transcribe(RecordedAudio{file, c.seconds, "audio/mp4", "voice.m4a"},
                                                   DictationLanguage::automatic);
        EXPECT_EQ(upload({}), TranscriptionOutcome(c.transcript)) << c.transcript;
    }
}

TEST_F(StandInTest, ARefusedTokenIsRefreshedAndTheRequestRepeated) {
    start({"--consented"});
    signIn("person@example.com", "person@example.com");
    const auto before = SessionStore(keyring).load();
    ASSERT_TRUE(before);

    // After this the access token is refused but the refresh token still works, so refreshMe
    // succeeds although its first request gets a 401.
    ASSERT_TRUE(send("POST", "/standin/expire-tokens"));
    ASSERT_TRUE(refreshMe());
    // The event may still be waiting in the executor when refreshMe has its result, so ready work
    // is run before events are counted.
    executor.runReady();

    // Both tokens were replaced, the client heard of it, and the service saw the exchange.
    const auto after = SessionStore(keyring).load();
    ASSERT_TRUE(after);
    EXPECT_NE(after->accessToken, before->accessToken);
    EXPECT_NE(after->refreshToken, before->refreshToken);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, SessionEvent::Kind::refreshed);
    const auto requests = send("GET", "/standin/requests");
    ASSERT_TRUE(requests);
    const auto list = nlohmann::json::parse(*requests)["requests"];
    // Guards the step back by three from the end. Only the tail is compared, because signing in
    // has already put earlier requests on the list.
    ASSERT_GE(list.size(), 3u);
    const auto tail = std::vector(list.end() - 3, list.end());
    EXPECT_EQ(tail[0], nlohmann::json({{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 401}}));
    EXPECT_EQ(tail[1], nlohmann::json({{"method", "POST"}, {"path", "/api/v1/auth/refresh"}, {"status", 200}}));
    EXPECT_EQ(tail[2], nlohmann::json({{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 200}}));

    // The spent refresh token is refused: a copy of the old session cannot come back.
    ASSERT_TRUE(SessionStore(keyring).save(*before));
    launch();
    const auto refused = refreshMe();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), APIError::Kind::signedOut);
}

// Ending every session refuses the access token and its refresh: the client's session ends.
TEST_F(StandInTest, EndedSessionsAreRefusedAndTheClientSignsOut) {
    start({"--consented"});
    signIn("person@example.com", "person@example.com");
    ASSERT_TRUE(refreshMe());
    ASSERT_TRUE(send("POST", "/standin/end-sessions"));
    const auto refused = refreshMe();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), APIError::Kind::signedOut);
    // No sign-out was asked for here: the client itself removed the stored session when the
    // refresh was refused.
    EXPECT_FALSE(SessionStore(keyring).load());
}

TEST_F(StandInTest, GoesDownAndUpOnRequestAndStopsCleanly) {
    // With "--fail" the program still starts and prints its ready line, but the service paths
    // answer 503 until it is told to come up. Control requests are answered while it is down, or
    // it could not be brought back.
    start({"--fail"});
    const auto serverError = [](const std::expected<std::string, APIError>& result) {
        // Gives status and code as one text, such as "503 SERVICE_UNAVAILABLE". Success, and an
        // error that carries no server answer, both give "none".
        const auto* error = result ? nullptr : result.error().serverError();
        return error ? std::to_string(error->status) + " " + error->code : std::string("none");
    };
    EXPECT_EQ(serverError(send("GET", "/api/v1/config")), "503 SERVICE_UNAVAILABLE");
    // An unknown path gets 503 while the service is down and 404 once it is up, so being down
    // takes precedence over looking up the path.
    EXPECT_EQ(serverError(send("GET", "/api/v1/nothing")), "503 SERVICE_UNAVAILABLE");
    ASSERT_TRUE(send("POST", "/standin/up"));
    EXPECT_TRUE(send("GET", "/api/v1/config"));
    EXPECT_EQ(serverError(send("GET", "/api/v1/nothing")), "404 NOT_FOUND");
    ASSERT_TRUE(send("POST", "/standin/down"));
    EXPECT_EQ(serverError(send("POST", "/api/v1/auth/email/otp/request")), "503 SERVICE_UNAVAILABLE");

    // An exit status of 0 shows that the program handled the signal and ended by itself. The log
    // is read after this, when its closing line has been written.
    EXPECT_EQ(standin->process.terminate(), 0);
    EXPECT_NE(readFile(temp.path() / "standin.log").find("penwise-standin stopped (SIGTERM)"), std::string::npos);
}

// Runs without the fixture, since neither clients nor a keyring are needed. The exit statuses
// differ: 1 when the port is taken, 2 when the options are wrong.
TEST(StandInProgramTest, ListensOnTheGivenPortOnceAndRefusesBadOptions) {
    TempDir temp;
    const int port = testing::StubServer::unusedPort();
    StandInProgram first({"--port", std::to_string(port)}, temp.path() / "first.log");
    EXPECT_EQ(first.readyLine, "penwise-standin listening on http://127.0.0.1:" + std::to_string(port));

    const std::string program = PENWISE_STANDIN;
    // `first` must still be running here, because it is what holds the port.
    EXPECT_EQ(Subprocess::run({program, "--port", std::to_string(port)}).first, 1);
    // 65536 is one above the highest port number, 65535. The others are an option without its
    // value, a negative limit and an unknown option.
    for (const auto& bad :
         std::vector<std::vector<std::string>>{{"--port", "65536"}, {"--port"}, {"--daily-limit", "-1"}, {"--colour"}})
        EXPECT_EQ(Subprocess::run([&] {
                      std::vector<std::string> argv{program};
                      argv.insert(argv.end(), bad.begin(), bad.end());
                      return argv;
                  }())
                      .first,
                  2)
            << bad[0];
    const auto [status, help] = Subprocess::run({program, "--help"});
    EXPECT_EQ(status, 0);
    EXPECT_NE(help.find("POST /standin/expire-tokens"), std::string::npos);
    EXPECT_NE(help.find("POST /standin/end-sessions"), std::string::npos);
}

}  // namespace
}  // namespace penwise
