#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace penwise {

// Input levels of 16 kHz mono audio: one level per 800 samples (50 ms), the RMS in decibels
// mapped linearly from -50 dBFS (0) to 0 dBFS (1), smoothed with a fast attack (0.6) and a slower
// release (0.25). The window and the smoothed value carry over from one call to the next.
struct LevelMeter {
    int windowFrames = 800;
    float sumOfSquares = 0;
    int count = 0;
    float smoothed = 0;

    // The levels completed by these samples (possibly none).
    std::vector<float> process(const float* samples, std::size_t count);
};

// The layout of captured PCM: interleaved samples at some rate and channel count.
struct PCMFormat {
    enum class Sample { u8, s16, s32, f32 };
    Sample sample = Sample::s16;
    int sampleRate = 0;
    int channels = 0;

    int bytesPerFrame() const;
    bool operator==(const PCMFormat&) const = default;
};

// Turns captured buffers, in whatever format the input has, into one AAC file (16 kHz mono,
// 32 kbit/s, MPEG-4 audio) that never holds more than the limit, and meters what it writes.
// `append` runs on the capture thread, `finish` on the main thread; one mutex guards the
// writer's state, and the callbacks run after it is released, on the thread of `append`.
//
// The encoder (FFmpeg) sits in a module of its own, beside the program, that is loaded when the
// first recording starts: a program that never records does not load FFmpeg.
class CaptureWriter {
public:
    using LevelsCallback = std::function<void(std::vector<float>)>;
    using FailureCallback = std::function<void()>;

    static constexpr int sampleRate = 16000;

    // Creates the file at `path` (which must not exist: created 0600, links not followed) and the
    // encoder. Null when the file or the encoder cannot be made (the encoder's module included);
    // no file is then left behind.
    static std::unique_ptr<CaptureWriter> create(const std::filesystem::path& path, LevelsCallback onLevels,
                                                 FailureCallback onFailure, double maxDuration);
    virtual ~CaptureWriter() = default;

    // Converts, writes and meters one captured buffer of `frames` frames in `format`. After a
    // failure (reported once through onFailure) or after finish() it does nothing.
    virtual void append(const PCMFormat& format, const void* data, std::size_t frames) = 0;
    // Drains the converter and encoder and writes the file's index; the seconds of audio in the
    // file, or 0 when writing failed at any point (then the file is not a usable recording).
    virtual double finish() = 0;

    virtual std::int64_t framesWritten() const = 0;
};

// What the encoder's module exports: a writer over the open file `fd` (which it then owns and
// closes), or null when the encoder cannot be made (the caller removes the file).
extern "C" using MakeCaptureWriter = CaptureWriter*(int fd, CaptureWriter::LevelsCallback* onLevels,
                                                     CaptureWriter::FailureCallback* onFailure, double maxDuration);
inline constexpr char captureModuleName[] = "libpenwise-capture.so";
inline constexpr char captureModuleEntry[] = "penwise_make_capture_writer";

// The most frames a recording of `maxDuration` seconds may hold at 16 kHz: the ceiling, at
// least 0; no limit (the largest value) when it is not a number or too large.
std::int64_t maxFramesFor(double maxDuration);

}  // namespace penwise
