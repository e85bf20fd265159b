// Dictation's cost while recording. Per second of 48 kHz stereo input, as the capture thread
// receives it in 100 ms taps: the whole writer (resampling to 16 kHz mono, level metering and
// AAC into an m4a file), and the meter alone. The capture thread's added latency is the time one
// tap spends in the writer before its levels are handed to the main thread (the sound server hands
// the stream over in 20 ms fragments, which bounds the wait before audio is taken).
//
// The goal: under 1% of one core while recording, i.e. under 10 ms of CPU per audio second.
//
// The live capture's whole cost beside the main thread (the connection to the sound server, the
// stream's reading and the writer, on the capture's threads) is measured against a private
// PulseAudio whose microphone is a 48 kHz stereo sine (AppDriver/AudioSession).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <QCoreApplication>

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "AppDriver/AudioSession.h"
#include "Voice/AudioCapture.h"
#include "Voice/CaptureWriter.h"
#include "bench/support/WaitFor.h"

using namespace penwise;

namespace {

// A folder of the benchmark's own, removed at the end.
struct ScratchDir {
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "penwise-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) dir = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    const std::filesystem::path& path() const { return dir; }
    std::filesystem::path dir;
};

constexpr int rate = 48000;
constexpr int tapFrames = 4800;  // 100 ms

// One second of a 440 Hz sine at half scale with a little noise, interleaved stereo.
std::vector<std::int16_t> secondOfInput() {
    std::vector<std::int16_t> pcm(std::size_t(rate) * 2);
    std::uint32_t noise = 12345;
    for (int i = 0; i < rate; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double v =
            0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / rate) + double(int(noise >> 20) - 2048) / 65536.0;
        pcm[std::size_t(i) * 2] = pcm[std::size_t(i) * 2 + 1] = std::int16_t(std::lround(v * 32767));
    }
    return pcm;
}

void BM_WriterPerAudioSecond(benchmark::State& state) {
    ScratchDir dir;
    const auto input = secondOfInput();
    const PCMFormat format{PCMFormat::Sample::s16, rate, 2};
    std::size_t levels = 0;
    auto writer = CaptureWriter::create(
        dir.path() / "bench.m4a", [&](std::vector<float> l) { levels += l.size(); }, [] {}, 1e9);
    if (!writer) {
        state.SkipWithError("the writer could not be created");
        return;
    }
    for (auto _ : state) {
        for (int tap = 0; tap < 10; ++tap)
            writer->append(format, input.data() + std::size_t(tap) * tapFrames * 2, tapFrames);
    }
    writer->finish();
    benchmark::DoNotOptimize(levels);
    state.counters["audio_s"] = benchmark::Counter(double(state.iterations()));
}
BENCHMARK(BM_WriterPerAudioSecond)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_MeterPerAudioSecond(benchmark::State& state) {
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / 16000));
    LevelMeter meter;
    for (auto _ : state) benchmark::DoNotOptimize(meter.process(samples.data(), samples.size()));
}
BENCHMARK(BM_MeterPerAudioSecond)->Unit(benchmark::kMicrosecond);

// Wall time of one 100 ms tap through the writer on the calling thread.
void BM_TapLatency(benchmark::State& state) {
    ScratchDir dir;
    const auto input = secondOfInput();
    const PCMFormat format{PCMFormat::Sample::s16, rate, 2};
    auto writer = CaptureWriter::create(
        dir.path() / "bench.m4a", [](std::vector<float>) {}, [] {}, 1e9);
    if (!writer) {
        state.SkipWithError("the writer could not be created");
        return;
    }
    int tap = 0;
    for (auto _ : state) {
        writer->append(format, input.data() + std::size_t(tap) * tapFrames * 2, tapFrames);
        tap = (tap + 1) % 10;
    }
    writer->finish();
}
BENCHMARK(BM_TapLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

// CPU time, in seconds, of every thread of this process but the main one.
double cpuBesideTheMainThread() {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    double seconds = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == std::to_string(::getpid())) continue;
        std::ifstream in(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto end = text.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) user = std::stoull(field);
            if (i == 15) system = std::stoull(field);
        }
        seconds += double(user + system) / double(ticks);
    }
    return seconds;
}

// CPU time, in seconds, of the calling thread.
double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One iteration: one second of recording from the live microphone. Counters: the capture's CPU
// milliseconds per audio second (threads that end during the run are not counted: the capture's
// threads live as long as the recording), and the main thread's, which takes the levels in and
// waits for the next ones: it should sleep meanwhile.
void BM_LiveCapturePerAudioSecond(benchmark::State& state) {
    penwise::testing::AudioSession audio;
    audio.useInProcess();
    if (!audio.started()) {
        state.SkipWithError(audio.failure().c_str());
        return;
    }
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QtExecutor executor;
    ScratchDir dir;
    AudioCapture capture(executor);
    std::size_t levels = 0;
    std::optional<bool> started;
    capture.start(
        dir.path() / "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a",
        [&](std::expected<void, VoiceError> result) { started = result.has_value(); }, [&](float) { ++levels; }, {},
        1e6);
    // Each wait is bounded by a minute and sleeps until the capture hands something over.
    constexpr auto limit = std::chrono::minutes(1);
    if (!bench::waitFor([&] { return started.has_value(); }, limit)) {
        state.SkipWithError("the recording did not start within a minute");
        return;
    }
    if (!*started) {
        state.SkipWithError("the recording could not start on the private sound server");
        return;
    }
    if (!bench::waitFor([&] { return levels >= 10; }, limit)) {
        state.SkipWithError("no levels from the private sound server within a minute");
        return;
    }
    double cpu = 0, mainCpu = 0;
    for (auto _ : state) {
        const double before = cpuBesideTheMainThread(), mainBefore = threadCpuSeconds();
        const std::size_t wanted = levels + 20;
        if (!bench::waitFor([&] { return levels >= wanted; }, limit)) {
            state.SkipWithError("a second of levels did not come within a minute");
            break;
        }
        cpu += cpuBesideTheMainThread() - before;
        mainCpu += threadCpuSeconds() - mainBefore;
    }
    capture.stop();
    state.counters["capture_cpu_ms_per_audio_s"] = 1000.0 * cpu / double(state.iterations());
    state.counters["main_cpu_ms_per_audio_s"] = 1000.0 * mainCpu / double(state.iterations());
}
BENCHMARK(BM_LiveCapturePerAudioSecond)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
