#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace penwise {

// The one error of dictation: capture start, transcription and the controller's phase.
struct VoiceError {
    enum class Kind {
        server,                // the service refused (code kept), its answer was unreadable, or no session
        permissionDenied,      // the user refused microphone access
        permissionRestricted,  // access is restricted by policy
        noInputDevice,         // no usable default input, or it went away while recording
        recordingFailed,       // folder, file, converter or audio system failed; nothing recorded
        tooShort,              // too little audio, or the service said so
        unavailable,           // the service offers no transcription
        limitReached,          // the account's voice allowance is used up
        rateLimited,           // the service asks to slow down
        offline,               // no connection, or the request was cancelled
    };

    Kind kind = Kind::recordingFailed;
    std::optional<std::string> code;  // only for `server`

    static VoiceError server(std::optional<std::string> code = std::nullopt) { return {Kind::server, std::move(code)}; }
    static VoiceError permissionDenied() { return {Kind::permissionDenied, {}}; }
    static VoiceError permissionRestricted() { return {Kind::permissionRestricted, {}}; }
    static VoiceError noInputDevice() { return {Kind::noInputDevice, {}}; }
    static VoiceError recordingFailed() { return {Kind::recordingFailed, {}}; }
    static VoiceError tooShort() { return {Kind::tooShort, {}}; }
    static VoiceError unavailable() { return {Kind::unavailable, {}}; }
    static VoiceError limitReached() { return {Kind::limitReached, {}}; }
    static VoiceError rateLimited() { return {Kind::rateLimited, {}}; }
    static VoiceError offline() { return {Kind::offline, {}}; }

    bool operator==(const VoiceError&) const = default;
};

std::string_view voiceErrorName(VoiceError::Kind kind);
std::ostream& operator<<(std::ostream& out, const VoiceError& error);

// Where a dictation stands. `requestingPermission`, `recording` and `transcribing` are busy.
struct VoicePhase {
    enum class Kind { idle, requestingPermission, recording, transcribing, finished, failed };

    Kind kind = Kind::idle;
    std::string text;                 // `finished`: the transcript, trimmed; may be empty
    std::optional<VoiceError> error;  // `failed`

    static VoicePhase idle() { return {}; }
    static VoicePhase of(Kind kind) { return {kind, {}, {}}; }
    static VoicePhase requestingPermission() { return {Kind::requestingPermission, {}, {}}; }
    static VoicePhase recording() { return {Kind::recording, {}, {}}; }
    static VoicePhase transcribing() { return {Kind::transcribing, {}, {}}; }
    static VoicePhase finished(std::string text) { return {Kind::finished, std::move(text), {}}; }
    static VoicePhase failed(VoiceError error) { return {Kind::failed, {}, std::move(error)}; }

    bool isBusy() const {
        return kind == Kind::requestingPermission || kind == Kind::recording || kind == Kind::transcribing;
    }
    bool operator==(const VoicePhase&) const = default;
};

// "idle", "requestingPermission", "recording", "transcribing", "finished", "failed".
std::string_view voicePhaseName(VoicePhase::Kind kind);
std::ostream& operator<<(std::ostream& out, const VoicePhase& phase);

// The user's dictation language. `automatic` is stored as "auto" and sends no preferred language.
enum class DictationLanguage { automatic, ru, kk, en };

inline constexpr DictationLanguage allDictationLanguages[] = {DictationLanguage::automatic, DictationLanguage::ru,
                                                              DictationLanguage::kk, DictationLanguage::en};
// "auto", "ru", "kk", "en".
std::string_view rawValue(DictationLanguage language);
// Exactly one of the four raw values (case-sensitive); none for anything else.
std::optional<DictationLanguage> dictationLanguage(std::string_view raw);

// One finished recording, handed to transcription.
struct RecordedAudio {
    std::filesystem::path filePath;  // an AAC ".m4a" file in the recordings folder
    double duration = 0;            // seconds of audio in the file
    std::string contentType;        // "audio/mp4"
    std::string fileName;           // "voice.m4a"
    bool operator==(const RecordedAudio&) const = default;
};

// Why a running capture stopped itself.
struct CaptureInterruption {
    enum class Kind { deviceChanged, failed };
    Kind kind = Kind::failed;
    bool inputAvailable = false;  // `deviceChanged`: whether a default input exists after the change

    static CaptureInterruption deviceChanged(bool inputAvailable) { return {Kind::deviceChanged, inputAvailable}; }
    static CaptureInterruption failed() { return {Kind::failed, false}; }
    bool operator==(const CaptureInterruption&) const = default;
};

enum class MicrophoneStatus { notDetermined, authorized, denied, restricted };

using TranscriptionOutcome = std::expected<std::string, VoiceError>;

// Turns a recording into text with the service.
class Transcribing {
public:
    // The upload itself: blocking, run on a worker thread; a stop request ends it as `offline`.
    using Upload = std::function<TranscriptionOutcome(std::stop_token)>;
    virtual ~Transcribing() = default;
    // Called on the main thread, where whatever the upload needs from there (the language hints)
    // is read; returns the upload, which reads the file and sends it.
    virtual Upload transcribe(const RecordedAudio& recording, DictationLanguage language) = 0;
};

// Records the default audio input into a file. Called on the main thread only, and never waits
// for the sound server.
class AudioCapturing {
public:
    using StartCallback = std::function<void(std::expected<void, VoiceError>)>;
    using LevelCallback = std::function<void(float)>;
    using InterruptionCallback = std::function<void(CaptureInterruption)>;
    virtual ~AudioCapturing() = default;
    // Stops whatever runs, then begins recording into a new file at `url` (it must not exist).
    // `onStarted` tells once whether the recording began, within a bounded time, possibly before
    // start returns; after a failure nothing is running. A stop() before that answer drops it.
    // `onLevel` gets one level in 0...1 per 50 ms of audio; `onInterruption` is called at most
    // once per capture, after the capture stopped itself. All run on the main thread.
    virtual void start(const std::filesystem::path& url, StartCallback onStarted, LevelCallback onLevel,
                       InterruptionCallback onInterruption, double maxDuration) = 0;
    // Finishes and closes the file; the seconds of audio written, 0 when writing failed. Without
    // a running capture it returns the last value again (0 once a start has begun since).
    virtual double stop() = 0;
};

// Microphone authorisation.
class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;
    virtual MicrophoneStatus status() = 0;
    // Asks the user when the system allows asking; `done` gets whether access is granted, on the
    // main thread (possibly before request returns).
    virtual void request(std::function<void(bool)> done) = 0;
};

// Stops a repeating tick; destroying it stops the tick too.
class VoiceTicker {
public:
    virtual ~VoiceTicker() = default;
    // No tick runs after this returns.
    virtual void cancel() = 0;
};

// Monotonic time and the recording's tick.
class VoiceClock {
public:
    virtual ~VoiceClock() = default;
    // Monotonic seconds (never the wall clock).
    virtual double now() = 0;
    // Runs `tick` on the main thread every `interval` seconds, each wait starting after the
    // previous tick, until the ticker is cancelled or destroyed.
    virtual std::unique_ptr<VoiceTicker> every(double interval, std::function<void()> tick) = 0;
};

}  // namespace penwise
