#include "Voice/AudioCapture.h"

#include "Core/Foundation/Module.h"
#include "Voice/CaptureSource.h"
#include "Voice/CaptureWriter.h"

namespace penwise {

namespace {

// The audio module (libpulse), loaded once, when dictation is first used.
MakeCaptureSource* loadAudioModule() {
    static MakeCaptureSource* const make = reinterpret_cast<MakeCaptureSource*>(
        loadModuleEntry(besideProgram(audioModuleName), audioModuleName, audioModuleEntry, Logger("voice")));
    return make;
}

}  // namespace

void deliverLevels(Executor& executor, std::vector<float> levels, AudioCapturing::LevelCallback callback) {
    // Spaced as they were recorded: one level per 50 ms of audio.
    for (std::size_t i = 0; i < levels.size(); ++i)
        executor.postAfter(std::chrono::milliseconds(50 * i), [callback, level = levels[i]] {
            if (callback) callback(level);
        });
}

AudioCapture::AudioCapture(Executor& executor, std::chrono::milliseconds startLimit)
    : executor_(executor), startLimit_(startLimit) {}

AudioCapture::~AudioCapture() {
    lifetime_.end();
    stop();
}

void AudioCapture::start(const std::filesystem::path& url, StartCallback onStarted, LevelCallback onLevel,
                         InterruptionCallback onInterruption, double maxDuration) {
    stop();
    ++recordingID_;
    duration_ = 0;
    restartedAfterChange_ = false;

    // Without the audio module there is no way to the sound server: nothing is created.
    if (!loadAudioModule()) {
        if (onStarted) onStarted(std::unexpected(VoiceError::recordingFailed()));
        return;
    }
    const auto recording = recordingID_;
    auto writer = CaptureWriter::create(
        url,
        [&executor = executor_, onLevel](std::vector<float> levels) {
            deliverLevels(executor, std::move(levels), onLevel);
        },
        [this, guard = lifetime_.guard(), recording, &executor = executor_] {
            if (!guard.alive()) return;
            executor.post([this, guard, recording] {
                if (guard.alive()) handleWriterFailure(recording);
            });
        },
        maxDuration);
    if (!writer) {
        if (onStarted) onStarted(std::unexpected(VoiceError::recordingFailed()));
        return;
    }
    writer_ = std::move(writer);
    url_ = url;
    onStarted_ = std::move(onStarted);
    onInterruption_ = std::move(onInterruption);
    openSource();
}

void AudioCapture::openSource() {
    const auto id = ++sourceID_;
    opening_ = true;
    const auto guard = lifetime_.guard();
    // Reported on the source's thread; each answer is taken to the main thread.
    CaptureSource::Events events;
    events.opened = [this, guard, id, &executor = executor_](std::expected<std::string, VoiceError> opened) {
        if (!guard.alive()) return;
        executor.post([this, guard, id, opened = std::move(opened)] {
            if (guard.alive()) sourceOpened(id, opened);
        });
    };
    events.changed = [this, guard, id, &executor = executor_](std::optional<std::string> fresh, bool stillThere,
                                                              bool streamEnded) {
        if (!guard.alive()) return;
        executor.post([this, guard, id, fresh = std::move(fresh), stillThere, streamEnded] {
            if (guard.alive()) handleConfigurationChange(id, streamEnded, fresh, stillThere);
        });
    };
    source_.reset(loadAudioModule()(&writer_, &events));
    executor_.postAfter(startLimit_, [this, guard, id] {
        if (guard.alive()) openTimedOut(id);
    });
}

void AudioCapture::sourceOpened(std::int64_t sourceID, std::expected<std::string, VoiceError> opened) {
    // Nobody waits for a source that was let go of.
    if (sourceID != sourceID_ || !opening_) return;
    opening_ = false;
    if (!opened) return endStart(opened.error());
    input_ = *opened;
    if (auto started = std::exchange(onStarted_, nullptr)) started({});
}

void AudioCapture::openTimedOut(std::int64_t sourceID) {
    if (sourceID != sourceID_ || !opening_) return;
    log_.notice("the sound server did not start the input in time");
    // Letting go of the source hangs up on the server, which may answer whenever it likes.
    teardownSource();
    endStart(VoiceError::recordingFailed());
}

void AudioCapture::endStart(VoiceError error) {
    if (auto started = std::exchange(onStarted_, nullptr)) {
        stop();
        // Nothing was recorded into it: a start that failed leaves no file.
        std::error_code ignored;
        std::filesystem::remove(url_, ignored);
        started(std::unexpected(error));
        return;
    }
    // A move to a new input during a recording failed.
    auto callback = std::exchange(onInterruption_, nullptr);
    stop();
    if (callback) callback(CaptureInterruption::deviceChanged(error != VoiceError::noInputDevice()));
}

void AudioCapture::teardownSource() {
    input_.reset();
    opening_ = false;
    if (!source_) return;
    // What already arrived goes into the file before the writer is finished.
    source_->drain();
    source_.reset();
}

double AudioCapture::stop() {
    teardownSource();
    onStarted_ = nullptr;
    onInterruption_ = nullptr;
    if (writer_) {
        duration_ = writer_->finish();
        writer_.reset();
    }
    return duration_;
}

void AudioCapture::handleWriterFailure(std::int64_t recordingID) {
    if (recordingID != recordingID_ || !writer_) return;
    if (onStarted_) return endStart(VoiceError::recordingFailed());
    auto callback = std::exchange(onInterruption_, nullptr);
    stop();
    if (callback) callback(CaptureInterruption::failed());
}

void AudioCapture::handleConfigurationChange(std::int64_t sourceID, bool sourceFailed,
                                             const std::optional<std::string>& fresh, bool stillThere) {
    if (sourceID != sourceID_ || !input_ || !writer_) return;
    // Other devices coming and going do not concern a recording that still has its input.
    if (!sourceFailed && stillThere && fresh == input_) return;
    teardownSource();
    if (fresh && !restartedAfterChange_ && writer_->framesWritten() <= 0) {
        restartedAfterChange_ = true;
        log_.notice("audio input changed before any audio was written; recording from the new default");
        return openSource();
    }
    auto callback = std::exchange(onInterruption_, nullptr);
    stop();
    if (callback) callback(CaptureInterruption::deviceChanged(fresh.has_value()));
}

}  // namespace penwise
