#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Async/Executor.h"
#include "AudioInputs.h"
#include "Foundation/Log.h"
#include "VoiceTypes.h"

class QThread;

namespace penwise {

class CaptureWriter;
class CaptureSource;

// The live capture: the sound server's default input (never a monitor of an output) through
// QAudioSource on a thread of its own with its own event loop, written by a CaptureWriter.
// Levels reach the main thread spaced 50 ms apart as they were recorded. When the inputs change
// it stops only if its input left, the default input changed or the source reported an error;
// before any audio was written it moves once to the new default input and carries on.
// start() and stop() run on the main thread, the executor's thread.
class AudioCapture final : public AudioCapturing {
public:
    explicit AudioCapture(Executor& executor);
    ~AudioCapture() override;

    std::expected<void, VoiceError> start(const std::filesystem::path& url, LevelCallback onLevel,
                                          InterruptionCallback onInterruption, double maxDuration) override;
    double stop() override;

    // The input being recorded, while a capture runs (for diagnostics and tests).
    std::optional<std::string> currentInput() const { return input_; }
    // Whether the capture thread is running.
    bool threadRunning() const;

private:
    std::expected<void, VoiceError> startSource(const AudioInputs::Snapshot* known = nullptr);
    void teardownSource();
    void deliverLevels(std::vector<float> levels, const LevelCallback& callback);
    void handleWriterFailure(std::int64_t recordingID);
    void handleConfigurationChange(std::int64_t sourceID, bool sourceFailed);
    bool ensureThread();

    Executor& executor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<AudioInputs> inputs_;
    CaptureSource* source_ = nullptr;  // lives on the capture thread
    std::shared_ptr<CaptureWriter> writer_;
    InterruptionCallback onInterruption_;
    std::optional<std::string> input_;
    std::int64_t recordingID_ = 0;
    std::int64_t sourceID_ = 0;
    bool restartedAfterChange_ = false;
    double duration_ = 0;
    Logger log_{"voice"};
};

}  // namespace penwise
