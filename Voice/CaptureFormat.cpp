/*
 * Holds the plain arithmetic of a recording: the bytes in a PCM frame, the smoothed input levels,
 * and the limit in frames.
 */
#include "Voice/CaptureWriter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace penwise {

int PCMFormat::bytesPerFrame() const {
    const int bytes = sample == Sample::u8 ? 1 : sample == Sample::s16 ? 2 : 4;
    return bytes * channels;
}

std::vector<float> LevelMeter::process(const float* samples, std::size_t n) {
    std::vector<float> levels;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = samples[i];
        sumOfSquares += v * v;
        if (++count < windowFrames) continue;
        const float rms = std::sqrt(sumOfSquares / float(windowFrames));
        float level = 0;
        // Zero has no finite logarithm and a NaN would stay in the smoothed value for good, so
        // both give level 0. An RMS of 0.1 is -20 dB: -20 / 50 + 1 = 0.6.
        if (rms > 0 && std::isfinite(rms)) level = std::clamp(20.0f * std::log10(rms) / 50.0f + 1.0f, 0.0f, 1.0f);
        smoothed += (level - smoothed) * (level > smoothed ? 0.6f : 0.25f);
        levels.push_back(smoothed);
        sumOfSquares = 0;
        count = 0;
    }
    return levels;
}

std::int64_t maxFramesFor(double maxDuration) {
    const double frames = std::ceil(maxDuration * CaptureWriter::sampleRate);
    // Tested before the cast, which is undefined for NaN or a value beyond the integer's range.
    if (std::isnan(frames) || frames >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (frames <= 0) return 0;
    return static_cast<std::int64_t>(frames);
}

}  // namespace penwise
