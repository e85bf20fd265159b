#pragma once

#include <QDeadlineTimer>
#include <QObject>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Voice/Types/VoiceTypes.h"

namespace penwise {

class CaptureWriter;

// The capture thread's side of AudioCapture: the sound server's inputs, the audio source and its
// reading. It lives in a module of its own beside the program, with Qt Multimedia and libpulse,
// which AudioCapture loads when dictation is first used: a program that never records loads
// neither. Every call is made on the capture thread, the object's thread.
class CaptureSource : public QObject {
public:
    using Opened = std::function<void(std::expected<std::string, VoiceError>)>;

    // Opens the server's default input in its own format and starts reading into `writer`; `done`
    // gets the input's name or the error, on this thread; `onError` is called once when the
    // source reports an error after it started. The device is looked for until `deadline`.
    virtual void open(std::shared_ptr<CaptureWriter> writer, QDeadlineTimer deadline, std::function<void()> onError,
                      Opened done) = 0;
    // The default input now, and whether `input` is still one of the inputs.
    virtual std::pair<std::optional<std::string>, bool> inputs(const std::string& input) = 0;
    // Takes what is still buffered, then stops; a pending open is abandoned.
    virtual void close() = 0;
};

// What the audio module exports: a source that reports changes of the inputs (on the sound
// server's own thread) to `onInputsChanged`, which it copies.
extern "C" using MakeCaptureSource = CaptureSource*(const std::function<void()>* onInputsChanged);
inline constexpr char audioModuleName[] = "libpenwise-audio.so";
inline constexpr char audioModuleEntry[] = "penwise_make_capture_source";

}  // namespace penwise
