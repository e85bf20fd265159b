#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Voice/Types/VoiceTypes.h"

namespace penwise {

class CaptureWriter;

// One recording's stream from the sound server's default input, read into a CaptureWriter. It
// lives in a module of its own beside the program, with libpulse, which AudioCapture loads when
// dictation is first used: a program that never records loads neither. Each source has its own
// connection to the server and its own thread (libpulse's threaded main loop), on which all the
// talking to the server and the writing happens; nothing in it ever waits for the server. Its
// calls are made on the main thread and return at once.
class CaptureSource {
public:
    struct Events {
        // Once: the input's name when audio flows, or why it cannot (`noInputDevice` without a
        // server or without a real default input, `recordingFailed` when the server refuses the
        // stream or ends it before it ran).
        std::function<void(std::expected<std::string, VoiceError>)> opened;
        // After it opened, each time the server's inputs change or the stream ends: the default
        // input now (none when the server is gone or the default is not a real input), whether
        // the recorded input is still there, and whether the stream itself ended.
        std::function<void(std::optional<std::string> defaultInput, bool stillThere, bool streamEnded)> changed;
    };

    // Stops reading and lets go of the server at once: a server that does not answer holds
    // neither the caller nor a thread.
    virtual ~CaptureSource() = default;
    // Writes everything that has reached this process into the writer, then stops reading.
    virtual void drain() = 0;
};

// What the audio module exports: a source that starts opening the server's default input at
// once, reporting on its own thread to `events` (which it copies); `writer` is shared.
extern "C" using MakeCaptureSource =
    CaptureSource * (const std::shared_ptr<CaptureWriter>* writer, const CaptureSource::Events* events);
inline constexpr char audioModuleName[] = "libpenwise-audio.so";
inline constexpr char audioModuleEntry[] = "penwise_make_capture_source";

}  // namespace penwise
