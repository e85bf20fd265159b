// Dictation's cost while recording. Per second of 48 kHz stereo input, as the capture thread
// receives it in 100 ms taps: the whole writer (resampling to 16 kHz mono, level metering and
// AAC into an m4a file), and the meter alone. The capture thread's added latency is the time one
// tap spends in the writer before its levels are handed to the main thread (the thread reads
// every 20 ms, which bounds the wait before a tap is taken).
//
// The goal: under 1% of one core while recording, i.e. under 10 ms of CPU per audio second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "Voice/CaptureWriter.h"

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

}  // namespace
