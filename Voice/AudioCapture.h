#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"
#include "Core/Foundation/Log.h"
#include "Voice/Types/VoiceTypes.h"

namespace penwise {

class CaptureSource;
class CaptureWriter;

// The live capture: the sound server's default input (never a monitor of an output) through
// libpulse, written by a CaptureWriter. libpulse sits in the audio module (CaptureSource), loaded at
// the first start; without it a start ends as `recordingFailed` and nothing is created. Each
// recording gets a CaptureSource of its own, with its own connection to the server and its own
// thread, so that a server that was restarted is simply connected to anew. The main thread never
// waits for the server: it hears back through the executor, and letting go of a source (at a stop,
// a failed start or quit) only tells the server goodbye. A start that the server does not complete
// within `startLimit` ends as `recordingFailed` and gives back its thread and connection at once;
// without a reachable server it ends as `noInputDevice`. Levels reach the main thread spaced 50 ms
// apart as they were recorded. When the inputs change it stops only if its input left, the default
// input changed or the stream ended; before any audio was written it moves once to the new default
// input and carries on. start() and stop() run on the main thread, the executor's thread.
class AudioCapture final : public AudioCapturing {
public:
    static constexpr std::chrono::milliseconds defaultStartLimit{6000};

    explicit AudioCapture(Executor& executor, std::chrono::milliseconds startLimit = defaultStartLimit);
    ~AudioCapture() override;

    void start(const std::filesystem::path& url, StartCallback onStarted, LevelCallback onLevel,
               InterruptionCallback onInterruption, double maxDuration) override;
    double stop() override;

private:
    void openSource();
    void sourceOpened(std::int64_t sourceID, std::expected<std::string, VoiceError> opened);
    void openTimedOut(std::int64_t sourceID);
    void endStart(VoiceError error);
    void teardownSource();
    void handleWriterFailure(std::int64_t recordingID);
    void handleConfigurationChange(std::int64_t sourceID, bool sourceFailed, const std::optional<std::string>& fresh,
                                   bool stillThere);

    Executor& executor_;
    const std::chrono::milliseconds startLimit_;
    std::unique_ptr<CaptureSource> source_;  // the current recording's stream
    std::shared_ptr<CaptureWriter> writer_;
    std::filesystem::path url_;  // the file of the current recording
    StartCallback onStarted_;    // set while the first source of a recording is being opened
    InterruptionCallback onInterruption_;
    std::optional<std::string> input_;  // the input being recorded
    std::int64_t recordingID_ = 0;
    std::int64_t sourceID_ = 0;
    bool opening_ = false;
    bool restartedAfterChange_ = false;
    double duration_ = 0;
    Logger log_{"voice"};
    Lifetime lifetime_;  // last: ends first, so that nothing posted runs into a capture being destroyed
};

// Hands one batch of levels (one per 50 ms of audio) to `callback` on the executor's thread, the
// i-th level i × 50 ms from now, so that they arrive spaced as they were recorded. Any thread.
void deliverLevels(Executor& executor, std::vector<float> levels, AudioCapturing::LevelCallback callback);

}  // namespace penwise
