/*
 * Runs whole dictations against a test sound server: a VoiceController takes sound from a real
 * AudioCapture, keeps the recording in a temporary folder and hands it to a transcriber. The first
 * test uploads through ServerTranscriber to a stub HTTP server and examines what arrived; the
 * other two use a scripted transcriber, because they are about the microphone failing and coming
 * back. The controller's work goes on in the Qt event loop, so a test starts an action, pumps the
 * loop until the phase or callback it waits for has come, and then checks the result.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "AppDriver/AudioSession.h"
#include "AppDriver/TempDir.h"
#include "Voice/AudioCapture.h"
#include "Voice/ServerTranscriber.h"
#include "Voice/SystemVoice.h"
#include "Voice/VoiceController.h"
#include "tests/Voice/AudioProbe.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/MainLoopWatch.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/ScriptedTranscriber.h"

namespace penwise {
namespace {

using testing::APIClientHarness;
using testing::AudioSession;
using testing::MainLoopWatch;
using testing::ScriptedTranscriber;
using testing::StubResponse;
using testing::TempDir;
namespace fs = std::filesystem;

using testing::pumpUntil;

// One part's body of a multipart upload.
std::string part(const std::string& body, const std::string& name) {
    // Finds the part by its quoted name, closing quote included, so a name that merely begins
    // alike does not match. A part that is not there gives an empty string, which makes the stoll
    // below throw rather than pass.
    const auto header = body.find("name=\"" + name + "\"");
    if (header == std::string::npos) return {};
    const auto start = body.find("\r\n\r\n", header) + 4;
    // The fixed start of the boundary is enough to find the end, so the random rest of it need not
    // be read from the Content-Type header.
    const auto end = body.find("\r\n--PenWise-", start);
    return body.substr(start, end - start);
}

TEST(DictationLive, TheMicrophoneReachesTheServiceAndNoRecordingIsLeft) {
    AudioSession audio;
    audio.useInProcess();
    PENWISE_REQUIRE_AUDIO(audio);
    // QCoreApplication keeps a reference to argc, so argc has to outlive it.
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QtExecutor executor;

    APIClientHarness h;
    h.storeSession();
    // The answer is padded with spaces and a line break on purpose: the finished phase further
    // down must hold the bare "hello world".
    h.server.on("POST", "/api/v1/ai/transcribe", StubResponse::json(200, R"({"text": "  hello world \n"})"));
    // The harness owns the client, so the shared_ptr gets a deleter that does nothing; h is
    // declared earlier and therefore outlives the transcriber.
    auto transcriber = std::make_shared<ServerTranscriber>(
        std::shared_ptr<APIClient>(&h.client(), [](APIClient*) {}),
        [] { return dictationLanguageHints(DictationLanguage::automatic, std::string("en")); });

    TempDir temp;
    VoiceController::Parts parts;
    parts.permission = std::make_shared<SystemMicrophonePermission>();
    parts.capture = std::make_shared<AudioCapture>(executor);
    parts.clock = std::make_shared<SystemVoiceClock>(executor);
    parts.directory = temp.path() / "PenwiseVoice";
    // The handler is dropped and a plain QObject stands for the subscription, so a real sleep or
    // screen lock on the machine cannot end the recording.
    parts.observeSleepAndLock = [](std::function<void()>) { return std::make_unique<QObject>(); };
    VoiceController controller(executor, transcriber, 40, std::move(parts));

    controller.start(DictationLanguage::automatic);
    ASSERT_TRUE(pumpUntil([&] { return controller.phase() != VoicePhase::requestingPermission(); }));
    ASSERT_EQ(controller.phase(), VoicePhase::recording());
    // A second of audio: twenty levels have moved in.
    ASSERT_TRUE(pumpUntil([&] { return controller.levels()[controller.levelCount - 20] > 0.5f; }));
    bool stopped = false;
    controller.stop([&] { stopped = true; });
    ASSERT_TRUE(pumpUntil([&] { return stopped; }));
    EXPECT_EQ(controller.phase(), VoicePhase::finished("hello world"));

    const auto requests = h.server.requests("POST", "/api/v1/ai/transcribe");
    ASSERT_EQ(requests.size(), 1u);
    const auto& body = requests[0].body;
    // With the automatic choice the keyboard's "en" comes first and the remaining languages follow
    // in their own order, ru before kk.
    EXPECT_EQ(part(body, "languages"), "en,ru,kk");
    const long long ms = std::stoll(part(body, "duration_ms"));
    EXPECT_GE(ms, 900);
    const auto uploaded = temp.path() / "uploaded.m4a";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before it is probed.
    std::ofstream(uploaded, std::ios::binary) << part(body, "audio");
    const auto probe = testing::probeAudio(uploaded);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codec, "aac");
    EXPECT_EQ(probe->sampleRate, 16000);
    EXPECT_EQ(probe->channels, 1);
    // AAC packs 1024 samples to a frame, and 16 kHz is 16 samples a millisecond, so the file may
    // differ from the reported duration by one frame: 1024 / 16 = 64 ms.
    EXPECT_NEAR(probe->seconds * 1000.0, double(ms), 1024.0 / 16.0);

    // The uploaded copy lies beside this folder, not in it, so it does not count here. is_empty
    // throws for a missing path, so the check also shows that the folder was made.
    EXPECT_TRUE(fs::is_empty(temp.path() / "PenwiseVoice"));
}

// A suspended microphone: the dictation ends as a failure the bar can show, and the main thread
// runs all the while.
TEST(DictationLive, ASuspendedMicrophoneFailsTheDictationWithoutHoldingTheMainThread) {
    AudioSession audio;
    audio.useInProcess();
    PENWISE_REQUIRE_AUDIO(audio);
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QtExecutor executor;
    auto [status, output] = audio.pactl({"suspend-source", "mic", "1"});
    ASSERT_EQ(status, 0) << output;

    TempDir temp;
    VoiceController::Parts parts;
    parts.permission = std::make_shared<SystemMicrophonePermission>();
    parts.capture = std::make_shared<AudioCapture>(executor);
    parts.clock = std::make_shared<SystemVoiceClock>(executor);
    parts.directory = temp.path() / "PenwiseVoice";
    parts.observeSleepAndLock = [](std::function<void()>) { return std::make_unique<QObject>(); };
    auto transcriber = std::make_shared<ScriptedTranscriber>();
    VoiceController controller(executor, transcriber, 40, std::move(parts));

    // The audio and encoder modules are loaded by a first start (into a folder that does not exist,
    // so that it fails before asking the server): what is watched below is not their loading.
    AudioCapture(executor).start(
        temp.path() / "missing" / "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a", [](std::expected<void, VoiceError>) {},
        {}, {}, 40);
    // Created after the loading above, because its clock runs from construction and would count
    // that time as a stall.
    MainLoopWatch mainLoop;
    controller.start(DictationLanguage::automatic);
    // Checked before the loop has turned: start() has to return while the outcome is still open.
    EXPECT_EQ(controller.phase(), VoicePhase::requestingPermission());
    ASSERT_TRUE(pumpUntil([&] { return !controller.phase().isBusy(); }));
    EXPECT_LT(mainLoop.longestWait(), MainLoopWatch::stall) << "the main thread waited for the sound server";
    EXPECT_EQ(controller.phase(), VoicePhase::failed(VoiceError::recordingFailed()));
    EXPECT_TRUE(fs::is_empty(temp.path() / "PenwiseVoice"));
    EXPECT_TRUE(transcriber->calls.empty()) << "nothing was recorded";
    audio.pactl({"suspend-source", "mic", "0"});
}

// The sound server goes away and comes back: a dictation tried meanwhile finds no microphone, and
// once the server is back (after the user's pause) the next one records and is transcribed.
TEST(DictationLive, OnceTheSoundServerIsBackDictationRecordsAgain) {
    AudioSession audio;
    audio.useInProcess();
    PENWISE_REQUIRE_AUDIO(audio);
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QtExecutor executor;

    TempDir temp;
    VoiceController::Parts parts;
    parts.permission = std::make_shared<SystemMicrophonePermission>();
    parts.capture = std::make_shared<AudioCapture>(executor);
    parts.clock = std::make_shared<SystemVoiceClock>(executor);
    parts.directory = temp.path() / "PenwiseVoice";
    parts.observeSleepAndLock = [](std::function<void()>) { return std::make_unique<QObject>(); };
    auto transcriber = std::make_shared<ScriptedTranscriber>();
    VoiceController controller(executor, transcriber, 40, std::move(parts));
    // Starts a dictation and reports whether sound came in. By the first test's measure of twenty
    // levels to a second, ten levels are about half a second; a phase other than recording ends it
    // early with false.
    auto recordOnce = [&] {
        controller.start(DictationLanguage::automatic);
        if (!pumpUntil([&] { return controller.phase() != VoicePhase::requestingPermission(); })) return false;
        if (controller.phase() != VoicePhase::recording()) return false;
        return pumpUntil([&] { return controller.levels()[controller.levelCount - 10] > 0.5f; });
    };

    ASSERT_TRUE(recordOnce());
    controller.cancel();

    audio.stopServer();
    controller.start(DictationLanguage::automatic);
    ASSERT_TRUE(pumpUntil([&] { return !controller.phase().isBusy(); }));
    EXPECT_EQ(controller.phase(), VoicePhase::failed(VoiceError::noInputDevice()));
    // The user's pause, not a wait for something: the main loop runs meanwhile.
    QElapsedTimer away;
    away.start();
    pumpUntil([&] { return away.elapsed() >= 4000; });

    ASSERT_TRUE(audio.restartServer()) << audio.failure();
    ASSERT_TRUE(recordOnce()) << "no recording once the server is back";
    bool stopped = false;
    controller.stop([&] { stopped = true; });
    // The scripted answer is given by hand, so the dictation must have reached the transcriber
    // before respond() is called.
    ASSERT_TRUE(pumpUntil([&] { return controller.phase() == VoicePhase::transcribing(); }));
    transcriber->respond(std::string("hello again"));
    ASSERT_TRUE(pumpUntil([&] { return stopped; }));
    EXPECT_EQ(controller.phase(), VoicePhase::finished("hello again"));
    // One call for three dictations: the cancelled one and the one without a microphone were not
    // handed over.
    ASSERT_EQ(transcriber->calls.size(), 1u);
    // In seconds: ten levels are about 0.5, and the bound leaves a tenth for timing.
    EXPECT_GE(transcriber->calls[0].recording.duration, 0.4);
}

}  // namespace
}  // namespace penwise
