/*
 * Checks the level meter, the frame limit and the writer that turns captured PCM into an AAC file.
 * The meter and limit are tested on plain numbers. The writer tests feed synthetic sines in taps,
 * finish the file and then mostly compare the returned seconds with what probeAudio decodes. The
 * rest cover how the file is created and what happens when the disk takes no more bytes.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "AppDriver/TempDir.h"
#include "Voice/CaptureWriter.h"
#include "tests/Voice/AudioProbe.h"

namespace penwise {
namespace {

using testing::probeAudio;
using testing::TempDir;
namespace fs = std::filesystem;

// One AAC frame is 1024 samples, 0.064 s at 16 kHz. Durations are compared to within this, since
// the encoder works in whole frames.
constexpr double aacFrame = 1024.0 / 16000.0;

// The level the meter gives for a steady RMS before smoothing.
float levelFor(double rms) { return float(std::clamp(20.0 * std::log10(rms) / 50.0 + 1.0, 0.0, 1.0)); }

std::vector<float> run(LevelMeter& meter, std::vector<float> samples) {
    return meter.process(samples.data(), samples.size());
}

TEST(LevelMeter, MeasuresWindowsOf50msInDecibelsWithAttackAndRelease) {
    LevelMeter meter;
    // At 16 kHz, 800 samples are exactly one 50 ms window, so one level comes back.
    EXPECT_EQ(run(meter, std::vector<float>(800, 0.0f)), std::vector<float>{0.0f});

    // Alternating full-scale samples have RMS 1, which is 0 dB and a target level of 1. A rising
    // level covers 0.6 of the remaining distance per window: 0.6, then 0.6 + 0.6 * 0.4 = 0.84,
    // then 0.84 + 0.6 * 0.16 = 0.936.
    std::vector<float> square(800);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 1.0f : -1.0f;
    LevelMeter rising;
    std::vector<float> levels;
    for (int i = 0; i < 3; ++i)
        for (float l : run(rising, square)) levels.push_back(l);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_NEAR(levels[0], 0.6f, 1e-5);
    EXPECT_NEAR(levels[1], 0.84f, 1e-5);
    EXPECT_NEAR(levels[2], 0.936f, 1e-5);

    // Falling is slower: a quarter of the distance per window, so silence after level 1 gives 0.75
    // and then 0.5625.
    LevelMeter falling;
    falling.smoothed = 1;
    levels = run(falling, std::vector<float>(1600, 0.0f));
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_NEAR(levels[0], 0.75f, 1e-6);
    EXPECT_NEAR(levels[1], 0.5625f, 1e-6);

    LevelMeter quiet;  // -25 dBFS measures 0.5, and the first window reports 0.6 of it
    const float amplitude = float(std::pow(10.0, -25.0 / 20.0));
    levels = run(quiet, std::vector<float>(800, amplitude));
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_NEAR(levels[0], 0.3f, 1e-4);
}

TEST(LevelMeter, CarriesAnUnfinishedWindowOver) {
    LevelMeter meter;
    // 1000 samples complete one window of 800 and leave 200. Another 599 make 799, one short, and
    // the last single sample completes the second window.
    EXPECT_EQ(run(meter, std::vector<float>(1000, 0.5f)).size(), 1u);
    EXPECT_EQ(meter.count, 200);
    EXPECT_EQ(run(meter, std::vector<float>(599, 0.5f)).size(), 0u);
    EXPECT_EQ(run(meter, std::vector<float>(1, 0.5f)).size(), 1u);
}

TEST(MaxFrames, IsTheCeilingAtSixteenKilohertz) {
    EXPECT_EQ(maxFramesFor(40), 640000);
    // 0.00001 s is 0.16 of a frame and rounds up to 1. Negative durations clamp to 0, while NaN
    // and values too large for the integer give its maximum.
    EXPECT_EQ(maxFramesFor(0.00001), 1);
    EXPECT_EQ(maxFramesFor(-3), 0);
    EXPECT_EQ(maxFramesFor(std::nan("")), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(maxFramesFor(1e300), std::numeric_limits<std::int64_t>::max());
}

// Interleaved 16-bit PCM of a sine with the same signal on every channel.
std::vector<std::int16_t> sine(int rate, int channels, std::size_t frames, double amplitude, std::size_t& phase) {
    std::vector<std::int16_t> pcm(frames * std::size_t(channels));
    // The phase belongs to the caller and runs on from call to call, so consecutive taps join into
    // one sine without a jump.
    for (std::size_t f = 0; f < frames; ++f, ++phase) {
        const auto v = std::int16_t(
            std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * 440.0 * double(phase) / rate)));
        for (int c = 0; c < channels; ++c) pcm[f * std::size_t(channels) + std::size_t(c)] = v;
    }
    return pcm;
}

// Collects what the writer reports: levels are appended in order and failures are counted. The
// callbacks capture the fixture, so a writer must not outlive it. The path is read when make is
// called, which lets a test point it elsewhere first, and make gives null when the writer cannot
// be created.
class CaptureWriterTest : public ::testing::Test {
protected:
    std::unique_ptr<CaptureWriter> make(double maxDuration = 40) {
        return CaptureWriter::create(
            file, [this](std::vector<float> l) { levels.insert(levels.end(), l.begin(), l.end()); },
            [this] { ++failures; }, maxDuration);
    }
    // `seconds` of a 48 kHz stereo sine in taps of 100 ms.
    void feed(CaptureWriter& writer, double seconds, double amplitude = 0.5) {
        const PCMFormat format{PCMFormat::Sample::s16, 48000, 2};
        // Durations are rounded to whole taps of 4800 frames, so 0.1 s is one append and 41 s is
        // 410.
        for (int tap = 0; tap < int(std::lround(seconds * 10)); ++tap) {
            auto pcm = sine(48000, 2, 4800, amplitude, phase);
            writer.append(format, pcm.data(), 4800);
        }
    }

    TempDir temp;
    fs::path file = temp.path() / "recording.m4a";
    std::vector<float> levels;
    int failures = 0;
    std::size_t phase = 0;
};

TEST_F(CaptureWriterTest, WritesSixteenKilohertzMonoAACThatDecodesToWhatWasWritten) {
    auto writer = make();
    ASSERT_TRUE(writer);
    // The file must already exist, readable and writable by its owner alone, before any audio is
    // appended.
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const PCMFormat format{PCMFormat::Sample::s16, 48000, 2};
    std::int64_t before = 0;
    for (int tap = 0; tap < 20; ++tap) {
        auto pcm = sine(48000, 2, 4800, 0.5, phase);
        writer->append(format, pcm.data(), 4800);
        const auto now = writer->framesWritten();
        // A tap of 4800 frames at 48 kHz becomes 1600 at 16 kHz. The first tap just sets the base
        // for the differences.
        if (tap > 0) {
            EXPECT_NEAR(double(now - before), 1600.0, 64.0) << tap;
        }
        before = now;
    }
    const double seconds = writer->finish();
    EXPECT_NEAR(seconds, 2.0, 0.01);
    EXPECT_EQ(failures, 0);
    // One level per 50 ms, settling at the formula's value for a sine of amplitude 0.5.
    EXPECT_NEAR(double(levels.size()), 40.0, 1.0);
    ASSERT_FALSE(levels.empty());
    // A sine of amplitude 0.5 has RMS 0.354, about -9 dB, which is level 0.82. After some 40
    // windows the smoothing has converged on it.
    EXPECT_NEAR(levels.back(), levelFor(0.5 / std::sqrt(2.0)), 0.01);

    const auto probe = probeAudio(file);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codec, "aac");
    EXPECT_EQ(probe->sampleRate, 16000);
    EXPECT_EQ(probe->channels, 1);
    EXPECT_NEAR(probe->seconds, seconds, aacFrame);
    EXPECT_NEAR(double(probe->decodedSamples), seconds * 16000, 1024);
    EXPECT_NEAR(probe->rms, 0.5 / std::sqrt(2.0), 0.03);
}

TEST_F(CaptureWriterTest, SilenceMeasuresZero) {
    auto writer = make();
    feed(*writer, 1.0, 0.0);
    EXPECT_GT(writer->finish(), 0.9);
    ASSERT_FALSE(levels.empty());
    for (float l : levels) EXPECT_EQ(l, 0.0f);
}

TEST_F(CaptureWriterTest, NeverHoldsMoreThanTheLimit) {
    auto writer = make(40);
    feed(*writer, 41.0);
    // 41 s would be 656000 frames, but the count stops at 40 * 16000. Appending beyond that is
    // harmless and yields neither frames nor levels.
    EXPECT_EQ(writer->framesWritten(), 640000);
    const auto levelsAtLimit = levels.size();
    feed(*writer, 0.5);
    EXPECT_EQ(levels.size(), levelsAtLimit);
    EXPECT_DOUBLE_EQ(writer->finish(), 40.0);
    const auto probe = probeAudio(file);
    ASSERT_TRUE(probe);
    EXPECT_LE(probe->decodedSamples, 640000);
    EXPECT_GE(probe->decodedSamples, 640000 - 1024);
    EXPECT_NEAR(probe->seconds, 40.0, aacFrame);
}

TEST_F(CaptureWriterTest, AFormatChangeLosesNoAudioOfTheOldFormat) {
    auto writer = make();
    feed(*writer, 1.0);
    // The same input in another format: 44.1 kHz mono float.
    const PCMFormat other{PCMFormat::Sample::f32, 44100, 1};
    std::vector<float> pcm(4410);
    for (int tap = 0; tap < 10; ++tap) {
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(i + std::size_t(tap) * 4410) / 44100));
        writer->append(other, pcm.data(), pcm.size());
    }
    const double seconds = writer->finish();
    // The tolerance of 0.005 s is 80 frames at 16 kHz, so samples still held for the old format
    // have to be written out when the format changes.
    EXPECT_NEAR(seconds, 2.0, 0.005);
    const auto probe = probeAudio(file);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(probe->seconds, seconds, aacFrame);
}

TEST_F(CaptureWriterTest, NeverOpensAFileItDidNotCreate) {
    std::ofstream(file) << "someone else's";
    EXPECT_FALSE(make());
    std::ifstream kept(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");

    // A symbolic link must be refused as well, otherwise the recording would overwrite the file it
    // points to.
    const auto target = temp.path() / "target";
    std::ofstream(target) << "kept";
    const auto link = temp.path() / "link.m4a";
    fs::create_symlink(target, link);
    file = link;
    EXPECT_FALSE(make());
    EXPECT_EQ(fs::file_size(target), 4u);

    file = temp.path() / "fresh.m4a";
    // With an empty umask nothing is masked off, so the 0600 has to come from the writer itself.
    // The old mask is restored before the assertion, which could leave the test early.
    const mode_t old = ::umask(0);
    auto writer = make();
    ::umask(old);
    ASSERT_TRUE(writer);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Writes past this many bytes fail (EFBIG) while it lives: a full disk as the writer meets it.
class FileSizeLimit {
public:
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignoring it makes
    // the write return an error instead. The limit applies to the whole process, so keep the
    // object's scope short.
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        // Lowering just the soft limit lets the destructor raise it again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(CaptureWriterTest, AWriteFailureIsReportedOnceAndFinishesAsNothing) {
    auto writer = make();
    std::size_t levelsBefore = 0;
    {
        FileSizeLimit limit(8 * 1024);
        // 300 taps are 30 s, below the 40 s maximum, so the loop cannot run into the duration
        // limit before the file size limit.
        for (int i = 0; i < 300 && failures == 0; ++i) {
            // Taken before each tap, so after the loop it holds the count from just before the
            // failing one.
            levelsBefore = levels.size();
            feed(*writer, 0.1);
        }
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(levels.size(), levelsBefore);  // the failing call reports no levels
        feed(*writer, 1.0);
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(levels.size(), levelsBefore);
    // The size limit is already lifted here, so the 0 shows that the earlier failure is
    // remembered.
    EXPECT_EQ(writer->finish(), 0.0);
}

TEST_F(CaptureWriterTest, AFailedTrailerIsAFailedRecording) {
    auto writer = make();
    feed(*writer, 1.0);
    // Limiting the file to its present size keeps it from growing, so the failure falls in finish.
    // It is told by the returned 0 alone, without the failure callback.
    FileSizeLimit limit(fs::file_size(file));  // nothing more may be written
    EXPECT_EQ(writer->finish(), 0.0);
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace penwise
