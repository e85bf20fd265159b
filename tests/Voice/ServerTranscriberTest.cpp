/*
 * Checks the upload of a recording byte by byte: which form fields are sent, in what order and
 * with what values, and which VoiceError each kind of failure becomes. The fixture writes a small
 * fake recording and stores a session; run() then builds a transcriber over the harness's client,
 * prepares an upload and carries it out on the calling thread. What the stub server received is
 * taken apart again with partsOf() and nameOf(). The time-out test swaps in a transport whose
 * clock it moves by hand. The last tests cover the language hints and the value types without any
 * server.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "AppDriver/TempDir.h"
#include "Voice/ServerTranscriber.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/RecordingTransport.h"

namespace penwise {
namespace {

using testing::APIClientHarness;
using testing::RecordingTransport;
using testing::StubResponse;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr std::string_view path = "/api/v1/ai/transcribe";

// One form field: the header lines without the blank line that ends them, and the content without
// the line break that belongs to the next delimiter.
struct Part {
    std::string headers;
    std::string body;
};

// The parts of a multipart body, in order, split at the boundary.
std::vector<Part> partsOf(const std::string& body, const std::string& boundary) {
    std::vector<Part> parts;
    const std::string delimiter = "--" + boundary;
    std::size_t at = body.find(delimiter);
    while (at != std::string::npos) {
        std::size_t start = at + delimiter.size();
        // Two dashes straight after the delimiter mark the end of the whole body.
        if (body.compare(start, 2, "--") == 0) break;
        start += 2;  // CR LF
        // Searched with its leading line break, so that this break is not counted as content and
        // dashes inside the audio do not cut a part short.
        const std::size_t next = body.find("\r\n" + delimiter, start);
        // A part with no delimiter after it is left out, so a body that breaks off shows as a
        // missing part.
        if (next == std::string::npos) break;
        const std::string part = body.substr(start, next - start);
        // The first blank line ends the headers; later ones belong to the content and stay in it.
        const std::size_t split = part.find("\r\n\r\n");
        parts.push_back({part.substr(0, split), part.substr(split + 4)});
        // Steps over the line break, so that at points to the dashes again, as the top of the loop
        // expects.
        at = next + 2;
    }
    return parts;
}

// Takes the first match, which matters for the audio part: filename="..." contains the same
// pattern, and the field's name is found because it comes earlier. Without a match the result is
// empty.
std::string nameOf(const Part& part) {
    std::smatch match;
    std::regex_search(part.headers, match, std::regex("name=\"([^\"]*)\""));
    return match[1];
}

// The leading :: picks GoogleTest's namespace, since penwise has a testing namespace of its own.
// Members are initialised in the order they are declared: file needs temp, and the constructor's
// body needs file and audio.
class ServerTranscriberTest : public ::testing::Test {
protected:
    ServerTranscriberTest() {
        std::ofstream(file, std::ios::binary) << audio;
        h.storeSession();
    }
    // The hints are captured by value, because the provider is called after this function has
    // returned. The client stays owned by the harness, hence the deleter that does nothing.
    ServerTranscriber transcriber(std::vector<std::string> hints = {"kk", "ru", "en"}) {
        return ServerTranscriber(std::shared_ptr<APIClient>(&h.client(), [](APIClient*) {}), [hints] { return hints; });
    }
    // transcribe() returns a callable that does the upload when it is given a stop token; the
    // transcriber is kept in a local variable until that call is over. The language passed is ru
    // throughout, yet the languages sent are those of the hints.
    TranscriptionOutcome run(double duration, std::vector<std::string> hints = {"kk", "ru", "en"},
                             std::stop_token stop = {}) {
        auto t = transcriber(std::move(hints));
        return t.transcribe(RecordedAudio{file, duration, "audio/mp4", "voice.m4a"}, DictationLanguage::ru)(stop);
    }

    APIClientHarness h;
    TempDir temp;
    fs::path file = temp.path() / "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a";
    // Holds a zero byte, a line break followed by dashes, and a byte that is not valid UTF-8, so
    // that text handling anywhere on the way would damage it. The space after \x01 matters: f is a
    // hex digit and would otherwise join the escape.
    static constexpr char bytes[] = "\x00\x01 fake aac \r\n--not a boundary\xff";
    // The length is given explicitly, as the leading zero byte would make a plain conversion stop
    // at once; minus one leaves out the literal's terminator.
    std::string audio = std::string(bytes, sizeof bytes - 1);
};

TEST_F(ServerTranscriberTest, SendsTheFormFieldsInOrderAndReturnsTheTextAsSent) {
    h.server.on("POST", std::string(path), StubResponse::json(200, R"({"text": "  hello  "})"));
    EXPECT_EQ(run(1.2345), TranscriptionOutcome(std::string("  hello  ")));

    const auto requests = h.server.requests("POST", path);
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer access-1"));
    EXPECT_FALSE(request.hasHeader("Idempotency-Key"));
    // Kept in a named variable because the smatch holds iterators into it and is read again below.
    const auto contentType = request.header("Content-Type").value_or("");
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(contentType, match, std::regex("multipart/form-data; boundary=(PenWise-[0-9a-f]{32})")))
        << contentType;
    const auto parts = partsOf(request.body, match[1]);
    std::vector<std::string> names;
    for (const auto& part : parts) names.push_back(nameOf(part));
    EXPECT_EQ(names, (std::vector<std::string>{"request_id", "duration_ms", "languages", "purpose", "audio"}));
    // Stops the test before the parts are indexed.
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_TRUE(
        std::regex_match(parts[0].body, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << parts[0].body;
    // "PenWise-" is 8 characters long; the 32 digits after it must not be the request id with its
    // dashes removed.
    EXPECT_NE(std::string(match[1]).substr(8), std::regex_replace(parts[0].body, std::regex("-"), ""));
    // 1.2345 s are 1234.5 ms, which are rounded up, not cut off.
    EXPECT_EQ(parts[1].body, "1235");
    EXPECT_EQ(parts[2].body, "kk,ru,en");
    EXPECT_EQ(parts[3].body, "instruction");
    EXPECT_NE(parts[4].headers.find("filename=\"voice.m4a\""), std::string::npos);
    EXPECT_NE(parts[4].headers.find("Content-Type: audio/mp4"), std::string::npos);
    EXPECT_EQ(parts[4].body, audio);
}

TEST_F(ServerTranscriberTest, DurationsAreRoundedCappedAndCheckedBeforeSending) {
    h.server.on("POST", std::string(path), StubResponse::json(200, R"({"text": "x"})"));
    // 299.4 ms round to 299, below the 300 that the first case further down gets through, so no
    // request is made.
    EXPECT_EQ(run(0.2994), TranscriptionOutcome(std::unexpected(VoiceError::tooShort())));
    EXPECT_EQ(h.server.count("POST", path), 0u);
    struct Case {
        double seconds;
        std::string sent;
    };
    // Rounding comes before the lower limit: 299.6 ms become 300 and pass. 41200 ms are capped at
    // 40500, while 40499.4 lie under the cap and are just rounded to 40499.
    for (const auto& c : {Case{0.2996, "300"}, Case{41.2, "40500"}, Case{40.4994, "40499"}, Case{0.3005, "301"}}) {
        ASSERT_TRUE(run(c.seconds)) << c.seconds;
        const auto request = h.server.requests("POST", path).back();
        const auto boundary =
            request.header("Content-Type")->substr(std::string("multipart/form-data; boundary=").size());
        EXPECT_EQ(partsOf(request.body, boundary)[1].body, c.sent) << c.seconds;
    }
}

// An empty list must not become an empty field; the other four keep their order.
TEST_F(ServerTranscriberTest, WithoutHintsTheLanguagesFieldIsLeftOut) {
    h.server.on("POST", std::string(path), StubResponse::json(200, R"({"text": "x"})"));
    ASSERT_TRUE(run(1.0, {}));
    const auto request = h.server.requests("POST", path).back();
    const auto boundary = request.header("Content-Type")->substr(std::string("multipart/form-data; boundary=").size());
    std::vector<std::string> names;
    for (const auto& part : partsOf(request.body, boundary)) names.push_back(nameOf(part));
    EXPECT_EQ(names, (std::vector<std::string>{"request_id", "duration_ms", "purpose", "audio"}));
}

TEST_F(ServerTranscriberTest, AnEmptyOrMissingFileSendsNothing) {
    // Opening with trunc empties the file, and the temporary stream closes it again at once.
    std::ofstream(file, std::ios::trunc);
    EXPECT_EQ(run(1.0), TranscriptionOutcome(std::unexpected(VoiceError::recordingFailed())));
    fs::remove(file);
    EXPECT_EQ(run(1.0), TranscriptionOutcome(std::unexpected(VoiceError::recordingFailed())));
    // Counts requests to any path, so no other call to the service was made either.
    EXPECT_EQ(h.server.requests().size(), 0u);
}

TEST_F(ServerTranscriberTest, TwoUploadsShareNeitherBoundaryNorRequestId) {
    h.server.on("POST", std::string(path), StubResponse::json(200, R"({"text": "x"})"));
    ASSERT_TRUE(run(1.0));
    ASSERT_TRUE(run(1.0));
    const auto requests = h.server.requests("POST", path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].header("Content-Type"), requests[1].header("Content-Type"));
    // The id is the first field. Each body has to be split with its own boundary, which is why it
    // is read from the same request.
    auto id = [](const testing::RecordedRequest& r) {
        const auto boundary = r.header("Content-Type")->substr(std::string("multipart/form-data; boundary=").size());
        return partsOf(r.body, boundary)[0].body;
    };
    EXPECT_NE(id(requests[0]), id(requests[1]));
}

TEST_F(ServerTranscriberTest, ServiceFailuresMapToVoiceErrors) {
    struct Case {
        StubResponse answer;
        VoiceError expected;
    };
    // The pairs show what decides. NOT_FOUND means unavailable with status 404 but not with 410,
    // while VOICE_LIMIT_REACHED gives the same error with 429 and 403. INVALID_REQUEST becomes
    // tooShort when its reason is the string "too_short", with 400 as with 422; another reason, a
    // number or none keeps the plain code. An answer without a usable text or error code gives a
    // server error with no code.
    const std::vector<Case> cases{
        {StubResponse::error(404, "NOT_FOUND"), VoiceError::unavailable()},
        {StubResponse::error(410, "NOT_FOUND"), VoiceError::server("NOT_FOUND")},
        {StubResponse::error(429, "VOICE_LIMIT_REACHED"), VoiceError::limitReached()},
        {StubResponse::error(403, "VOICE_LIMIT_REACHED"), VoiceError::limitReached()},
        {StubResponse::error(429, "RATE_LIMITED"), VoiceError::rateLimited()},
        {StubResponse::error(400, "INVALID_REQUEST", "short", R"({"reason": "too_short"})"), VoiceError::tooShort()},
        {StubResponse::error(422, "INVALID_REQUEST", "", R"({"reason": "too_short"})"), VoiceError::tooShort()},
        {StubResponse::error(400, "INVALID_REQUEST", "", R"({"reason": "too_long"})"),
         VoiceError::server("INVALID_REQUEST")},
        {StubResponse::error(400, "INVALID_REQUEST", "", R"({"reason": 1})"), VoiceError::server("INVALID_REQUEST")},
        {StubResponse::error(400, "INVALID_REQUEST"), VoiceError::server("INVALID_REQUEST")},
        {StubResponse::error(500, "AI_PROVIDER_UNAVAILABLE"), VoiceError::server("AI_PROVIDER_UNAVAILABLE")},
        {StubResponse::json(200, "{}"), VoiceError::server()},
        {StubResponse::json(200, R"({"text": 5})"), VoiceError::server()},
        {StubResponse::text(502, "<html>bad gateway</html>", "text/html"), VoiceError::server()},
    };
    for (const auto& c : cases) {
        h.server.on("POST", std::string(path), c.answer);
        EXPECT_EQ(run(1.0), TranscriptionOutcome(std::unexpected(c.expected)))
            << c.answer.status << " " << c.answer.body;
    }
}

TEST_F(ServerTranscriberTest, NoSessionCancellationAndNoServiceMapToo) {
    h.server.on("POST", std::string(path), StubResponse::json(200, R"({"text": "x"})"));
    std::stop_source cancelled;
    // Stopped before the upload begins; the stub would answer with success, so the error comes
    // from the cancellation.
    cancelled.request_stop();
    EXPECT_EQ(run(1.0, {"ru"}, cancelled.get_token()), TranscriptionOutcome(std::unexpected(VoiceError::offline())));

    h.client().clearSession();
    EXPECT_EQ(run(1.0), TranscriptionOutcome(std::unexpected(VoiceError::server("UNAUTHORIZED"))));

    // The session has to be back, or the missing login would be reported again and not the missing
    // service. run() asks the harness for its client anew, so it uses the one in place after the
    // relaunch.
    h.storeSession();
    h.relaunch();
    h.server.stop();
    EXPECT_EQ(run(1.0), TranscriptionOutcome(std::unexpected(VoiceError::offline())));
}

TEST_F(ServerTranscriberTest, AnUploadWithoutAnswerEndsAfter75SecondsAsOffline) {
    // Its time-out runs on a clock the test moves: an exchange that gets no answer fails once its
    // request's own time-out has passed, as libcurl's does in real time.
    auto transport = RecordingTransport::unanswered();
    h.transport = transport;
    std::promise<TranscriptionOutcome> outcome;
    auto done = outcome.get_future();
    // run() blocks until the exchange ends, so it needs a thread of its own while this one moves
    // the clock. The promise is declared earlier and outlives the thread, which is joined on
    // destruction.
    std::jthread upload([&] { outcome.set_value(run(1.0)); });
    ASSERT_TRUE(transport->waitUntilWaiting());
    // 74.999 s leave the exchange waiting; the further 0.001 s reach 75 s and end it.
    EXPECT_TRUE(transport->advance(74.999)) << "still within the limit";
    EXPECT_FALSE(transport->advance(0.001));
    // These 60 seconds are real time, a limit on how long the other thread may take to hand over
    // its result.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(done.get(), TranscriptionOutcome(std::unexpected(VoiceError::offline())));
}

TEST_F(ServerTranscriberTest, TheHintsAreReadWhenTheUploadIsPrepared) {
    h.server.on("POST", std::string(path), StubResponse::json(200, R"({"text": "x"})"));
    std::vector<std::string> hints{"en"};
    int reads = 0;
    ServerTranscriber t(std::shared_ptr<APIClient>(&h.client(), [](APIClient*) {}), [&] {
        ++reads;
        return hints;
    });
    // Preparing the upload calls the provider, on this thread and before anything is sent. The
    // change to the hints below therefore comes too late for this upload.
    auto upload = t.transcribe(RecordedAudio{file, 1.0, "audio/mp4", "voice.m4a"}, DictationLanguage::automatic);
    EXPECT_EQ(reads, 1);
    hints = {"kk"};
    ASSERT_TRUE(upload({}));
    EXPECT_EQ(reads, 1);
    // The blank line before and the line break after show that "en" is the whole content of a
    // field.
    EXPECT_NE(h.server.requests().back().body.find("\r\n\r\nen\r\n"), std::string::npos);
}

TEST(DictationLanguageHints, PutTheChoiceThenTheKeyboardThenTheRest) {
    using L = DictationLanguage;
    using Hints = std::vector<std::string>;
    struct Case {
        L language;
        std::optional<std::string> keyboard;
        Hints expected;
    };
    // The chosen language leads, then the keyboard's if it is one of the three, then the rest in
    // the order ru, kk, en, without repeats. So kk with a "ru" keyboard gives kk, ru, en. An
    // unsupported keyboard such as "de" adds nothing, and neither does "EN", as the comparison
    // minds case.
    for (const auto& c :
         {Case{L::automatic, "en", Hints{"en", "ru", "kk"}}, Case{L::kk, "ru", Hints{"kk", "ru", "en"}},
          Case{L::automatic, "de", Hints{"ru", "kk", "en"}}, Case{L::automatic, std::nullopt, Hints{"ru", "kk", "en"}},
          Case{L::en, "en", Hints{"en", "ru", "kk"}}, Case{L::ru, "kk", Hints{"ru", "kk", "en"}},
          Case{L::automatic, "EN", Hints{"ru", "kk", "en"}}})
        EXPECT_EQ(dictationLanguageHints(c.language, c.keyboard), c.expected)
            << rawValue(c.language) << " " << c.keyboard.value_or("-");
}

TEST(DictationLanguage, OnlyTheFourRawValuesParse) {
    EXPECT_EQ(dictationLanguage("kk"), DictationLanguage::kk);
    EXPECT_EQ(dictationLanguage("auto"), DictationLanguage::automatic);
    // Parsing is exact: another case, a leading space, an empty string or an unsupported language
    // gives no value rather than a default.
    for (const char* raw : {"KK", "", "de", "Auto", " ru"}) EXPECT_EQ(dictationLanguage(raw), std::nullopt) << raw;
    for (auto language : allDictationLanguages) EXPECT_EQ(dictationLanguage(rawValue(language)), language);
}

// An error without a code differs from one with a code, and a finished dictation with empty text
// is still not the idle phase.
TEST(VoiceTypes, EqualityFollowsCasesAndPayloads) {
    EXPECT_EQ(VoicePhase::failed(VoiceError::server()), VoicePhase::failed(VoiceError::server()));
    EXPECT_NE(VoicePhase::failed(VoiceError::server()), VoicePhase::failed(VoiceError::server("X")));
    EXPECT_NE(VoicePhase::finished(""), VoicePhase::idle());
    EXPECT_NE(CaptureInterruption::deviceChanged(true), CaptureInterruption::deviceChanged(false));
    EXPECT_EQ(CaptureInterruption::failed(), CaptureInterruption::failed());
}

}  // namespace
}  // namespace penwise
