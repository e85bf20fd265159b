#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"
#include "Voice/Types/VoiceTypes.h"

namespace penwise {

// The dictation state machine: asks for the microphone, records the default input into a private
// AAC file while publishing the 40 latest input levels and the elapsed time, stops at the limit,
// on request or when the input goes away, refuses recordings under half a second, hands the file
// to the transcriber and publishes the trimmed transcript or the error as its phase. Lives on the
// main thread; the upload runs on a worker thread. A setter given an equal value emits nothing.
//
// Whether dictation is allowed at all (signed in, feature offered, consent) is the caller's check.
class VoiceController final : public QObject {
    Q_OBJECT

public:
    static constexpr int levelCount = 40;

    // What the controller uses of the machine, all of it required; the application gives the live
    // pieces (App/LiveDependencies), tests their own.
    struct Parts {
        std::shared_ptr<MicrophonePermission> permission;
        std::shared_ptr<AudioCapturing> capture;
        std::shared_ptr<VoiceClock> clock;
        std::filesystem::path directory;  // the recordings folder; empty refuses every recording
        // Subscribes to the system's sleep and screen-lock announcements, calling the given handler.
        std::function<std::unique_ptr<QObject>(std::function<void()>)> observeSleepAndLock;
    };

    VoiceController(Executor& executor, std::shared_ptr<Transcribing> transcriber, double maxDuration, Parts parts,
                    QObject* parent = nullptr);
    ~VoiceController() override;

    const VoicePhase& phase() const { return phase_; }
    const std::vector<float>& levels() const { return levels_; }
    double elapsed() const { return elapsed_; }
    double maxDuration() const { return maxDuration_; }
    // A change applies from the next recording on.
    void setMaxDuration(double seconds);

    // Begins a dictation. Ignored while busy; a finished or failed phase is reset first. Failures
    // become the phase.
    void start(DictationLanguage language);
    // Ends the current step gracefully: a recording is finished and sent, a permission question
    // cancelled. `done` runs on the main thread once the transcription has ended (at once when
    // there is none to wait for).
    void stop(std::function<void()> done = {});
    // Abandons whatever is under way and returns to idle.
    void cancel();
    // cancel() unless idle; the owner calls it after consuming a finished or failed phase.
    void reset();

signals:
    void phaseChanged();
    void levelsChanged();
    void elapsedChanged();
    void maxDurationChanged();

private:
    std::optional<VoiceError> permissionError(bool granted);
    void answerPermission(std::int64_t generation, std::optional<VoiceError> error);
    void beginRecording();
    void recordingStarted(std::int64_t generation, const std::filesystem::path& url, double limit,
                          std::expected<void, VoiceError> started);
    void tick();
    void receiveLevel(float level, std::int64_t generation);
    void handleInterruption(CaptureInterruption interruption, std::int64_t generation);
    bool finishRecording(std::optional<VoiceError> reason);
    void handleTranscription(TranscriptionOutcome outcome, std::int64_t generation);
    void removeRecordingFile();
    void handleSleepOrLock();
    void endTranscriptionWait();

    void setPhase(VoicePhase phase);
    void setLevels(std::vector<float> levels);
    void setElapsed(double elapsed);

    Executor& executor_;
    std::shared_ptr<Transcribing> transcriber_;
    std::shared_ptr<MicrophonePermission> permission_;
    std::shared_ptr<AudioCapturing> capture_;
    std::shared_ptr<VoiceClock> clock_;
    std::filesystem::path directory_;

    VoicePhase phase_;
    std::vector<float> levels_ = std::vector<float>(levelCount, 0.0f);
    double elapsed_ = 0;
    double maxDuration_;
    double recordingLimit_ = 0;  // maxDuration_ as it was when the recording began
    std::int64_t generation_ = 0;
    DictationLanguage language_ = DictationLanguage::automatic;
    std::optional<std::filesystem::path> filePath_;
    double startedAt_ = 0;
    std::unique_ptr<VoiceTicker> ticker_;
    BackgroundTask transcriptionTask_;
    std::vector<std::function<void()>> transcriptionWaiters_;
    std::unique_ptr<QObject> systemObservers_;
    Lifetime lifetime_;  // silences callbacks of captures, timers and uploads once the controller goes
};

}  // namespace penwise
