#pragma once

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Clock.h"

// What the quick bar needs of the clipboard watcher and of the dictation controller, kept to the
// calls it makes. The composition root adapts the live services to these.
namespace penwise::quickbar {

// Text the user copied in another application, as the clipboard watcher offers it.
struct CopiedText {
    std::string text;              // exactly as read, untrimmed
    std::int64_t changeCount = 0;  // the clipboard change that carried it
    Date observedAt;               // when that change was first seen

    bool operator==(const CopiedText&) const = default;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // That copy is never offered again.
    virtual void markHandled(const CopiedText& copied) = 0;
    // Puts `text` on the clipboard as plain text; it is never offered back.
    virtual void copy(const std::string& text) = 0;
};

// Why a dictation failed.
struct VoiceError {
    enum class Kind {
        server,  // the service refused (code kept), answered unreadably, or the session was gone
        permissionDenied,
        permissionRestricted,
        noInputDevice,
        recordingFailed,
        tooShort,
        unavailable,
        limitReached,
        rateLimited,
        offline,
    };
    Kind kind = Kind::server;
    std::optional<std::string> code;  // for `server` only

    bool operator==(const VoiceError&) const = default;
};

struct VoicePhase {
    enum class Kind { idle, requestingPermission, recording, transcribing, finished, failed };
    Kind kind = Kind::idle;
    std::string transcript;           // for `finished`
    std::optional<VoiceError> error;  // for `failed`

    static VoicePhase idle() { return {}; }
    static VoicePhase of(Kind kind) { return {kind, {}, std::nullopt}; }
    static VoicePhase finished(std::string transcript) { return {Kind::finished, std::move(transcript), std::nullopt}; }
    static VoicePhase failed(VoiceError error) { return {Kind::failed, {}, error}; }

    // Permission request, recording or transcription under way.
    bool isBusy() const {
        return kind == Kind::requestingPermission || kind == Kind::recording || kind == Kind::transcribing;
    }
    bool operator==(const VoicePhase&) const = default;
};

// The dictation controller. Lives on the main thread; emits phaseChanged after each change of
// phase. start, stop, cancel and reset return at once; their effects arrive as phase changes.
class Dictation : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~Dictation() override = default;

    virtual VoicePhase phase() const = 0;
    // Records until stopped; `language` is "auto", "ru", "kk" or "en". Ignored while busy.
    virtual void start(const std::string& language) = 0;
    // Ends the recording and sends it for transcription.
    virtual void stop() = 0;
    // Drops any recording or transcription; the phase returns to idle.
    virtual void cancel() = 0;
    // Returns a finished or failed dictation to idle.
    virtual void reset() = 0;

    // What the recording row draws: the latest input levels (0 to 1, oldest first), the seconds
    // recorded so far and the longest recording. Announced by meterChanged.
    virtual std::vector<float> levels() const { return {}; }
    virtual double elapsed() const { return 0; }
    virtual double maxDuration() const { return 40; }

signals:
    void phaseChanged();
    void meterChanged();
};

}  // namespace penwise::quickbar
