#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <QTimer>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "AppDriver/AudioSession.h"
#include "AppDriver/TempDir.h"
#include "Voice/AudioCapture.h"
#include "tests/Voice/AudioProbe.h"
#include "tests/support/MainLoopWatch.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/PumpUntil.h"

namespace penwise {
namespace {

using testing::AudioSession;
using testing::MainLoopWatch;
using testing::probeAudio;
using testing::TempDir;
using testing::threadCount;
namespace fs = std::filesystem;

constexpr double aacFrame = 1024.0 / 16000.0;

// Which inputs have a reader, by name, leaving out the monitor of the test's output.
std::set<std::string> recordedInputs(const AudioSession& audio) {
    std::map<std::string, std::string> names;
    std::istringstream sources(audio.pactl({"list", "short", "sources"}).second);
    for (std::string line; std::getline(sources, line);) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name) names[index] = name;
    }
    std::set<std::string> result;
    std::istringstream outputs(audio.pactl({"list", "short", "source-outputs"}).second);
    for (std::string line; std::getline(outputs, line);) {
        std::istringstream fields(line);
        std::string index, source;
        if (fields >> index >> source && names.contains(source) && !names[source].ends_with(".monitor"))
            result.insert(names[source]);
    }
    return result;
}

float levelFor(double rms) { return float(std::clamp(20.0 * std::log10(rms) / 50.0 + 1.0, 0.0, 1.0)); }

class AudioCaptureTest : public ::testing::Test {
protected:
    explicit AudioCaptureTest(AudioSession::Microphone microphone = AudioSession::Microphone::sine)
        : audio(microphone) {
        audio.useInProcess();
    }

    void SetUp() override { PENWISE_REQUIRE_AUDIO(audio); }

    // Starts and waits for the capture's answer; the main thread runs meanwhile.
    std::expected<void, VoiceError> start(double maxDuration = 40) {
        std::optional<std::expected<void, VoiceError>> answer;
        capture->start(
            file, [&](std::expected<void, VoiceError> started) { answer = started; },
            [this](float level) { levels.push_back(level); },
            [this](CaptureInterruption interruption) { interruptions.push_back(interruption); }, maxDuration);
        if (!pumpUntil([&] { return answer.has_value(); })) return std::unexpected(VoiceError::offline());
        return *answer;
    }
    // The inputs this process records from, as the server lists them (the pacer's and the
    // remapped sources' own readers of the output's monitor left out).
    std::set<std::string> inputsRecorded() const { return recordedInputs(audio); }
    // Runs the event loop until `done` holds (at most a minute of real time).
    bool pumpUntil(const std::function<bool()>& done) { return testing::pumpUntil(done); }
    bool recorded(double seconds) {
        const std::size_t wanted = levels.size() + std::size_t(std::lround(seconds * 20));
        return pumpUntil([&] { return levels.size() >= wanted || !interruptions.empty(); });
    }
    void pactl(std::vector<std::string> args) {
        auto [status, output] = audio.pactl(args);
        ASSERT_EQ(status, 0) << output;
    }
    // Loads the audio and encoder modules (a start into a folder that does not exist fails after
    // loading them, without asking the server), so that what a check measures is not their loading.
    void loadModules() {
        std::optional<std::expected<void, VoiceError>> answer;
        capture->start(
            temp.path() / "missing" / "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a",
            [&](std::expected<void, VoiceError> started) { answer = started; }, {}, {}, 40);
        ASSERT_TRUE(answer && !*answer);
    }
    // Whether a sound client of this process is connected to the server.
    bool connectedToServer() const {
        const auto [status, clients] = audio.pactl({"list", "clients"});
        return status != 0 ||
               clients.find("application.process.id = \"" + std::to_string(::getpid()) + "\"") != std::string::npos;
    }

    AudioSession audio;
    int argc = 0;
    QCoreApplication app{argc, nullptr};
    QtExecutor executor;
    std::unique_ptr<AudioCapture> capture = std::make_unique<AudioCapture>(executor);
    TempDir temp;
    fs::path file = temp.path() / "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a";
    std::vector<float> levels;
    std::vector<CaptureInterruption> interruptions;
};

TEST_F(AudioCaptureTest, RecordsTheDefaultInputWithLevelsIntoADecodableFile) {
    ASSERT_TRUE(start());
    EXPECT_EQ(inputsRecorded(), std::set<std::string>{"mic"});
    ASSERT_TRUE(recorded(1.2));
    const double seconds = capture->stop();
    EXPECT_TRUE(pumpUntil([&] { return inputsRecorded().empty(); })) << "the input is let go";
    EXPECT_TRUE(interruptions.empty());
    EXPECT_GE(seconds, 1.0);
    EXPECT_EQ(capture->stop(), seconds);  // a second stop gives the same

    // The sine has amplitude 0.5 on both channels: RMS 0.354 after the mix to mono.
    ASSERT_GE(levels.size(), 10u);
    EXPECT_NEAR(levels.back(), levelFor(0.5 / std::sqrt(2.0)), 0.03);
    const auto probe = probeAudio(file);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codec, "aac");
    EXPECT_EQ(probe->sampleRate, 16000);
    EXPECT_EQ(probe->channels, 1);
    EXPECT_NEAR(probe->seconds, seconds, aacFrame);
    EXPECT_NEAR(probe->rms, 0.354, 0.05);
}

TEST_F(AudioCaptureTest, SilenceGivesLevelZero) {
    pactl({"set-source-mute", "mic", "1"});
    ASSERT_TRUE(start());
    ASSERT_TRUE(recorded(0.5));
    capture->stop();
    ASSERT_FALSE(levels.empty());
    for (float level : levels) EXPECT_EQ(level, 0.0f);
}

TEST_F(AudioCaptureTest, LosingTheInputEndsTheRecordingWithWhatWasRecorded) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(recorded(0.6));
    pactl({"unload-module", "module-remap-source"});
    ASSERT_TRUE(pumpUntil([&] { return !interruptions.empty(); }));
    EXPECT_EQ(interruptions, std::vector<CaptureInterruption>{CaptureInterruption::deviceChanged(false)});
    const double seconds = capture->stop();
    EXPECT_GE(seconds, 0.5);
    const auto probe = probeAudio(file);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(probe->seconds, seconds, aacFrame);
    EXPECT_EQ(interruptions.size(), 1u);
}

TEST_F(AudioCaptureTest, OtherDevicesComingAndGoingLeaveTheRecordingAlone) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(recorded(0.3));
    pactl({"load-module", "module-null-sink", "sink_name=other"});
    pactl({"load-module", "module-remap-source", "source_name=other_mic", "master=other.monitor"});
    ASSERT_TRUE(recorded(0.5));
    EXPECT_TRUE(interruptions.empty());
    EXPECT_EQ(inputsRecorded(), std::set<std::string>{"mic"});
    EXPECT_GE(capture->stop(), 0.7);
}

TEST_F(AudioCaptureTest, ANewDefaultBeforeAnyAudioIsFollowedOnce) {
    // An input that delivers nothing (a pipe that this test holds open for writing and never
    // writes to: a pipe source without any writer may make up silence), so that nothing is
    // written before the change.
    const auto fifo = temp.path() / "quiet.fifo";
    pactl({"load-module", "module-pipe-source", "source_name=quiet", "file=" + fifo.string(), "format=s16le",
           "rate=16000", "channels=1"});
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0) << "the server holds the pipe open for reading";
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{writer};
    pactl({"set-default-source", "quiet"});
    ASSERT_TRUE(start());
    EXPECT_EQ(inputsRecorded(), std::set<std::string>{"quiet"});
    EXPECT_TRUE(levels.empty()) << "the quiet input delivered audio";
    pactl({"load-module", "module-remap-source", "source_name=headset", "master=speaker.monitor"});
    pactl({"set-default-source", "headset"});
    ASSERT_TRUE(pumpUntil([&] { return inputsRecorded() == std::set<std::string>{"headset"}; }));
    ASSERT_TRUE(recorded(0.5));
    EXPECT_TRUE(interruptions.empty());

    // Once audio was written, a change of the default ends the recording.
    pactl({"set-default-source", "mic"});
    ASSERT_TRUE(pumpUntil([&] { return !interruptions.empty(); }));
    EXPECT_EQ(interruptions, std::vector<CaptureInterruption>{CaptureInterruption::deviceChanged(true)});
    EXPECT_GE(capture->stop(), 0.4);
}

TEST_F(AudioCaptureTest, AMonitorAsTheDefaultIsNoMicrophoneEither) {
    pactl({"set-default-source", "speaker.monitor"});
    const auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), VoiceError::noInputDevice());
    EXPECT_TRUE(inputsRecorded().empty());
    EXPECT_FALSE(fs::exists(file));
}

class MonitorOnlyCaptureTest : public AudioCaptureTest {
protected:
    MonitorOnlyCaptureTest() : AudioCaptureTest(AudioSession::Microphone::monitorOnly) {}
};

TEST_F(MonitorOnlyCaptureTest, WhatTheComputerPlaysIsNoMicrophone) {
    const auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), VoiceError::noInputDevice());
    EXPECT_TRUE(inputsRecorded().empty());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(capture->stop(), 0.0);
}

TEST(AudioCaptureLevels, ABatchReachesTheMainThreadSpacedAsItWasRecorded) {
    using namespace std::chrono_literals;
    testing::ManualExecutor executor;
    std::vector<std::pair<std::chrono::microseconds, float>> seen;
    auto at = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(executor.now() - executor.defaultStart());
    };
    // From the capture thread, as the writer hands them over.
    std::thread([&] {
        deliverLevels(executor, {0.25f, 0.5f, 0.75f}, [&](float level) { seen.emplace_back(at(), level); });
    }).join();
    executor.runReady();
    executor.advance(49ms);
    executor.advance(1ms);
    executor.advance(50ms);
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::chrono::microseconds, float>>{{0ms, 0.25f}, {50ms, 0.5f}, {100ms, 0.75f}}));
    executor.advance(1s);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(AudioCaptureWithoutServer, FailsCleanlyWithNothingRunning) {
    TempDir runtime;
    AudioSession::useNoServer(runtime.path().string());
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QtExecutor executor;
    AudioCapture capture(executor);
    const auto file = runtime.path() / "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a";
    std::optional<std::expected<void, VoiceError>> answer;
    capture.start(
        file, [&](std::expected<void, VoiceError> started) { answer = started; }, {}, {}, 40);
    testing::pumpUntil([&] { return answer.has_value(); });
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), VoiceError::noInputDevice());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(capture.stop(), 0.0);
    // No sound server was started on our behalf.
    EXPECT_FALSE(fs::exists(runtime.path() / "nothing-here"));
}

// A suspended microphone: the server takes the stream and sends nothing for it until it is resumed.
// The main thread keeps running meanwhile, the start ends within its limit, and once the
// microphone is resumed the next recording works.
TEST_F(AudioCaptureTest, ASuspendedInputNeverHoldsTheMainThread) {
    loadModules();
    pactl({"suspend-source", "mic", "1"});
    MainLoopWatch mainLoop;
    std::optional<std::expected<void, VoiceError>> answer;
    capture->start(
        file, [&](std::expected<void, VoiceError> started) { answer = started; },
        [this](float level) { levels.push_back(level); },
        [this](CaptureInterruption interruption) { interruptions.push_back(interruption); }, 40);
    EXPECT_FALSE(answer) << "start returns before the server has answered";
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_LT(mainLoop.longestWait(), MainLoopWatch::stall) << "the main thread waited while the input was started";
    ASSERT_FALSE(*answer) << "a suspended input does not start";
    EXPECT_EQ(answer->error(), VoiceError::recordingFailed());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(interruptions.empty());

    pactl({"suspend-source", "mic", "0"});
    levels.clear();
    ASSERT_TRUE(start());
    ASSERT_TRUE(recorded(0.6));
    EXPECT_TRUE(interruptions.empty());
    EXPECT_GE(capture->stop(), 0.5);
}

// A server that accepts the connection and then answers nothing (stopped): the start gives up at
// its limit, and neither that nor quitting waits for the server or leaves a thread or a connection
// behind.
TEST_F(AudioCaptureTest, AServerThatNeverAnswersHoldsNothing) {
    capture = std::make_unique<AudioCapture>(executor, std::chrono::milliseconds(1500));
    loadModules();
    const int threads = threadCount();
    audio.pauseServer();
    MainLoopWatch mainLoop;
    std::optional<std::expected<void, VoiceError>> answer;
    capture->start(
        file, [&](std::expected<void, VoiceError> started) { answer = started; }, {}, {}, 40);
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_LT(mainLoop.longestWait(), MainLoopWatch::stall) << "the main thread waited for the server";
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), VoiceError::recordingFailed());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(pumpUntil([&] { return threadCount() <= threads; })) << "the start that gave up keeps a thread";

    // Quitting in the middle of such a start leaves nothing running either, at once.
    answer.reset();
    capture->start(
        file, [&](std::expected<void, VoiceError> started) { answer = started; }, {}, {}, 40);
    capture.reset();
    EXPECT_LE(threadCount(), threads) << "quitting left a thread behind";
    EXPECT_FALSE(answer);

    audio.resumeServer();
    EXPECT_TRUE(pumpUntil([&] { return !connectedToServer(); })) << "a connection outlived the capture";
    // And the server, answering again, records for a new capture.
    capture = std::make_unique<AudioCapture>(executor);
    fs::remove(file);
    ASSERT_TRUE(start());
    ASSERT_TRUE(recorded(0.6));
    EXPECT_GE(capture->stop(), 0.5);
}

// The sound server stopped and started again, in each order a user meets: dictation records again
// without restarting the application. As for a user, the server stays away for a few seconds (a
// client that tries to reconnect once, some seconds after the loss, has then given up).
enum class Restart { whileIdle, afterAFailedStart, duringARecording };
constexpr std::chrono::seconds serverAway{4};

class AudioCaptureRestartTest : public AudioCaptureTest, public ::testing::WithParamInterface<Restart> {};

TEST_P(AudioCaptureRestartTest, RecordsAgainOnceTheServerIsBack) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(recorded(0.6));
    EXPECT_GE(capture->stop(), 0.5);
    fs::remove(file);

    switch (GetParam()) {
    case Restart::whileIdle:
        audio.stopServer();
        break;
    case Restart::afterAFailedStart: {
        audio.stopServer();
        const auto started = start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), VoiceError::noInputDevice());
        EXPECT_FALSE(fs::exists(file));
        break;
    }
    case Restart::duringARecording:
        ASSERT_TRUE(start());
        ASSERT_TRUE(recorded(0.3));
        audio.stopServer();
        ASSERT_TRUE(pumpUntil([&] { return !interruptions.empty(); }));
        EXPECT_EQ(interruptions, std::vector<CaptureInterruption>{CaptureInterruption::deviceChanged(false)});
        EXPECT_GT(capture->stop(), 0.0) << "the recording keeps what it had";
        fs::remove(file);
        interruptions.clear();
        break;
    }
    // The user's pause, not a wait for something: the main loop runs meanwhile.
    QElapsedTimer away;
    away.start();
    pumpUntil([&] { return away.elapsed() >= std::chrono::milliseconds(serverAway).count(); });

    ASSERT_TRUE(audio.restartServer()) << audio.failure();
    levels.clear();
    const auto again = start();
    ASSERT_TRUE(again) << "the restarted server is found without restarting the application: " << again.error();
    EXPECT_EQ(inputsRecorded(), std::set<std::string>{"mic"});
    ASSERT_TRUE(recorded(0.6));
    EXPECT_TRUE(interruptions.empty());
    const double seconds = capture->stop();
    EXPECT_GE(seconds, 0.5);
    const auto probe = probeAudio(file);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(probe->seconds, seconds, aacFrame);
    EXPECT_NEAR(probe->rms, 0.354, 0.05);
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, AudioCaptureRestartTest,
                         ::testing::Values(Restart::whileIdle, Restart::afterAFailedStart, Restart::duringARecording),
                         [](const ::testing::TestParamInfo<Restart>& info) {
                             switch (info.param) {
                             case Restart::whileIdle:
                                 return "WhileIdle";
                             case Restart::afterAFailedStart:
                                 return "AfterAFailedStart";
                             case Restart::duringARecording:
                                 return "DuringARecording";
                             }
                             return "";
                         });

// The source reports an error and the server's inputs go with it (pactl cannot end one stream
// alone): the recording ends with what was recorded.
TEST_F(AudioCaptureTest, TheServerGoingAwayEndsTheRecordingWithWhatWasRecorded) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(recorded(0.6));
    audio.stopServer();
    ASSERT_TRUE(pumpUntil([&] { return !interruptions.empty(); }));
    EXPECT_EQ(interruptions, std::vector<CaptureInterruption>{CaptureInterruption::deviceChanged(false)});
    const double seconds = capture->stop();
    EXPECT_GE(seconds, 0.5);
    const auto probe = probeAudio(file);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(probe->seconds, seconds, aacFrame);
}

}  // namespace
}  // namespace penwise
