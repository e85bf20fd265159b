#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cmath>
#include <filesystem>

#include "AudioCapture.h"
#include "AudioProbe.h"
#include "AudioSession.h"
#include "TempDir.h"

namespace penwise {
namespace {

using testing::AudioSession;
using testing::probeAudio;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr double aacFrame = 1024.0 / 16000.0;

float levelFor(double rms) { return float(std::clamp(20.0 * std::log10(rms) / 50.0 + 1.0, 0.0, 1.0)); }

class AudioCaptureTest : public ::testing::Test {
protected:
    explicit AudioCaptureTest(AudioSession::Microphone microphone = AudioSession::Microphone::sine)
        : audio(microphone) {
        audio.useInProcess();
    }

    void SetUp() override { PENWISE_REQUIRE_AUDIO(audio); }

    std::expected<void, VoiceError> start(double maxDuration = 40) {
        return capture->start(
            file, [this](float level) { levels.push_back(level); },
            [this](CaptureInterruption interruption) { interruptions.push_back(interruption); }, maxDuration);
    }
    // Runs the event loop until `done` holds (at most 30 s of real time).
    bool pumpUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 30000) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }
    bool recorded(double seconds) {
        const std::size_t wanted = levels.size() + std::size_t(std::lround(seconds * 20));
        return pumpUntil([&] { return levels.size() >= wanted || !interruptions.empty(); });
    }
    void pactl(std::vector<std::string> args) {
        auto [status, output] = audio.pactl(args);
        ASSERT_EQ(status, 0) << output;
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
    EXPECT_EQ(capture->currentInput(), std::optional<std::string>("mic"));
    EXPECT_TRUE(capture->threadRunning());
    ASSERT_TRUE(recorded(1.2));
    const double seconds = capture->stop();
    EXPECT_FALSE(capture->threadRunning());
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
    EXPECT_FALSE(capture->threadRunning());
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
    EXPECT_EQ(capture->currentInput(), std::optional<std::string>("mic"));
    EXPECT_GE(capture->stop(), 0.7);
}

TEST_F(AudioCaptureTest, ANewDefaultBeforeAnyAudioIsFollowedOnce) {
    // An input that delivers nothing (a pipe nobody writes to), so that nothing is written before
    // the change.
    pactl({"load-module", "module-pipe-source", "source_name=quiet", "file=" + (temp.path() / "quiet.fifo").string(),
           "format=s16le", "rate=16000", "channels=1"});
    pactl({"set-default-source", "quiet"});
    ASSERT_TRUE(start());
    EXPECT_EQ(capture->currentInput(), std::optional<std::string>("quiet"));
    pactl({"load-module", "module-remap-source", "source_name=headset", "master=speaker.monitor"});
    pactl({"set-default-source", "headset"});
    ASSERT_TRUE(pumpUntil([&] { return capture->currentInput() == std::optional<std::string>("headset"); }));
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
    EXPECT_FALSE(capture->threadRunning());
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
    EXPECT_FALSE(capture->threadRunning());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(capture->stop(), 0.0);
}

TEST(AudioCaptureWithoutServer, FailsCleanlyWithNothingRunning) {
    TempDir runtime;
    AudioSession::useNoServer(runtime.path().string());
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QtExecutor executor;
    AudioCapture capture(executor);
    const auto file = runtime.path() / "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a";
    const auto started = capture.start(file, {}, {}, 40);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), VoiceError::noInputDevice());
    EXPECT_FALSE(capture.threadRunning());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(capture.stop(), 0.0);
    // No sound server was started on our behalf.
    EXPECT_FALSE(fs::exists(runtime.path() / "nothing-here"));
}

}  // namespace
}  // namespace penwise
