#pragma once

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Core/Foundation/Clock.h"
#include "Voice/Types/VoiceTypes.h"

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

// The dictation vocabulary is the dictation subsystem's own (VoiceTypes.h, no audio code).
using penwise::DictationLanguage;
using penwise::VoiceError;
using penwise::VoicePhase;

// The dictation controller. Lives on the main thread; emits phaseChanged after each change of
// phase. start, stop, cancel and reset return at once; their effects arrive as phase changes.
class Dictation : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~Dictation() override = default;

    virtual VoicePhase phase() const = 0;
    // Records until stopped. Ignored while busy.
    virtual void start(DictationLanguage language) = 0;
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
