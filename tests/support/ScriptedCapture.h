#pragma once
// The microphone without a sound card: the capture double of the Voice and App tests (header
// only, since only tests that link penwise_voice include it).

#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "Voice/Types/VoiceTypes.h"

namespace penwise::testing {

// The machine has no microphone in these tests: a capture that writes a real file and reports
// what the test tells it.
class ScriptedCapture final : public AudioCapturing {
public:
    void start(const std::filesystem::path& url, StartCallback started, LevelCallback level,
               InterruptionCallback interruption, double maxDuration) override {
        stop();
        ++starts;
        last = 0;
        urls.push_back(url);
        limits.push_back(maxDuration);
        std::ofstream(url) << "audio";
        running = true;
        onLevel = std::move(level);
        onInterruption = std::move(interruption);
        onStarted = std::move(started);
        if (!holdStart) answerStart();
    }
    // Tells whether the input started (the answer the live capture gives from its thread).
    void answerStart() {
        if (failure) {
            running = false;
            onInterruption = nullptr;
        }
        if (auto callback = std::exchange(onStarted, nullptr))
            callback(failure ? std::expected<void, VoiceError>(std::unexpected(*failure))
                             : std::expected<void, VoiceError>());
    }
    double stop() override {
        ++stops;
        onStarted = nullptr;
        if (running) {
            running = false;
            last = duration;
            onInterruption = nullptr;
        }
        return last;
    }
    // As the live capture does: it stops itself, then reports.
    void interrupt(CaptureInterruption interruption) {
        auto callback = onInterruption;
        stop();
        if (callback) callback(interruption);
    }

    std::optional<VoiceError> failure;
    bool holdStart = false;  // the start is answered by answerStart()
    double duration = 0;     // what the next stop reports
    double last = 0;
    bool running = false;
    int starts = 0;
    int stops = 0;
    std::vector<std::filesystem::path> urls;
    std::vector<double> limits;
    StartCallback onStarted;
    LevelCallback onLevel;
    InterruptionCallback onInterruption;
};

}  // namespace penwise::testing
