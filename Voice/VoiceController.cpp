/*
 * Runs one dictation at a time through permission, recording, upload and result, as a state
 * machine whose phase decides what each call or callback may do. A start asks for permission,
 * opens the capture and then ticks until the limit, a stop or an interruption; finishRecording
 * either hands the file to a background upload or fails. Answers arriving later carry the
 * generation they were started under and are dropped once it has moved on. A lifetime guard does
 * the same for answers that arrive after destruction. The recording file is deleted on every way
 * out, by the controller or by the upload.
 */
#include "Voice/VoiceController.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "Core/Foundation/Uuid.h"
#include "Voice/RecordingFolder.h"

namespace penwise {

namespace {

constexpr double tickInterval = 0.1;
// Seconds of captured audio, not of elapsed time; shorter recordings are never uploaded.
constexpr double minimumDuration = 0.5;
constexpr auto staleAge = std::chrono::seconds(3600);

void removeFile(const std::filesystem::path& path) {
    std::error_code ignored;
    // The overload with an error code does not throw, which matters because this runs in the
    // destructor and on the worker thread. A file that is already gone is no error.
    std::filesystem::remove(path, ignored);
}

std::string trimmed(const std::string& text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    // A transcript of blanks only becomes an empty string; otherwise "\n hi there " becomes "hi
    // there", with the inner space kept.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

VoiceController::VoiceController(Executor& executor, std::shared_ptr<Transcribing> transcriber, double maxDuration,
                                 Parts parts, QObject* parent)
    : QObject(parent), executor_(executor), transcriber_(std::move(transcriber)), maxDuration_(maxDuration) {
    permission_ = std::move(parts.permission);
    capture_ = std::move(parts.capture);
    clock_ = std::move(parts.clock);
    directory_ = std::move(parts.directory);
    Q_ASSERT(permission_ && capture_ && clock_ && parts.observeSleepAndLock);

    removeStaleRecordings(directory_, std::chrono::system_clock::now(), staleAge);
    systemObservers_ = parts.observeSleepAndLock(lifetime_.bind([this] { handleSleepOrLock(); }));
}

VoiceController::~VoiceController() {
    // Comes first, so that callbacks set off by the steps below no longer reach an object being
    // torn down.
    lifetime_.end();
    ticker_.reset();
    capture_->stop();
    // While transcribing, the file is left alone because the upload may not have read it yet.
    if (filePath_ && phase_.kind != VoicePhase::Kind::transcribing) removeFile(*filePath_);
    // A running upload is let finish on its own thread; it deletes its file itself.
    transcriptionTask_.cancel();
}

void VoiceController::setMaxDuration(double seconds) {
    if (seconds == maxDuration_) return;
    maxDuration_ = seconds;
    emit maxDurationChanged();
}

// The new value is stored before the signal, so directly connected slots already see it and may
// call back into the controller. An equal phase emits nothing.
void VoiceController::setPhase(VoicePhase phase) {
    if (phase == phase_) return;
    phase_ = std::move(phase);
    emit phaseChanged();
}

void VoiceController::setLevels(std::vector<float> levels) {
    if (levels == levels_) return;
    levels_ = std::move(levels);
    emit levelsChanged();
}

void VoiceController::setElapsed(double elapsed) {
    if (elapsed == elapsed_) return;
    elapsed_ = elapsed;
    emit elapsedChanged();
}

void VoiceController::start(DictationLanguage language) {
    // A finished or failed dictation is cleared first, passing through idle; a busy one keeps
    // running and the call is ignored.
    if (phase_.kind == VoicePhase::Kind::finished || phase_.kind == VoicePhase::Kind::failed)
        reset();
    else if (phase_.kind != VoicePhase::Kind::idle)
        return;
    // Marks everything asked from here on as belonging to this dictation. If start makes it 5 and
    // a cancellation makes it 6, a permission answer still carrying 5 changes nothing.
    const auto generation = ++generation_;
    language_ = language;
    setPhase(VoicePhase::requestingPermission());

    switch (permission_->status()) {
    case MicrophoneStatus::authorized:
        return answerPermission(generation, std::nullopt);
    case MicrophoneStatus::denied:
        return answerPermission(generation, VoiceError::permissionDenied());
    case MicrophoneStatus::restricted:
        return answerPermission(generation, VoiceError::permissionRestricted());
    case MicrophoneStatus::notDetermined:
        break;
    }
    const auto alive = lifetime_.guard();
    permission_->request([this, alive, generation](bool granted) {
        // Has to come before any member is touched, since the user may answer after the controller
        // is destroyed.
        if (!alive.alive()) return;
        answerPermission(generation, permissionError(granted));
    });
}

std::optional<VoiceError> VoiceController::permissionError(bool granted) {
    if (granted) return std::nullopt;
    // The callback only says yes or no, so the status is read again to tell a policy restriction
    // from the user's refusal.
    if (permission_->status() == MicrophoneStatus::restricted) return VoiceError::permissionRestricted();
    return VoiceError::permissionDenied();
}

void VoiceController::answerPermission(std::int64_t generation, std::optional<VoiceError> error) {
    if (generation != generation_) return;  // whoever moved the generation has set the phase
    if (error)
        setPhase(VoicePhase::failed(*error));
    else
        beginRecording();
}

void VoiceController::beginRecording() {
    const auto generation = generation_;
    const auto url = directory_ / (Uuid::random().uuidString() + ".m4a");
    if (!prepareRecordingsDirectory(directory_)) return setPhase(VoicePhase::failed(VoiceError::recordingFailed()));

    // The limit holds for this whole recording, whatever changes meanwhile.
    const double limit = maxDuration_;
    const auto alive = lifetime_.guard();
    // The phase stays `requestingPermission` until the capture tells whether the input started;
    // the file is ours from here, so that a cancellation meanwhile removes it.
    filePath_ = url;
    // The capture may answer before this call returns, so filePath_ must already be set:
    // recordingStarted compares it with url and would otherwise drop the answer.
    capture_->start(
        url,
        [this, alive, generation, url, limit](std::expected<void, VoiceError> started) {
            if (alive.alive()) recordingStarted(generation, url, limit, started);
        },
        [this, alive, generation](float level) {
            if (alive.alive()) receiveLevel(level, generation);
        },
        [this, alive, generation](CaptureInterruption interruption) {
            if (alive.alive()) handleInterruption(interruption, generation);
        },
        limit);
}

void VoiceController::recordingStarted(std::int64_t generation, const std::filesystem::path& url, double limit,
                                       std::expected<void, VoiceError> started) {
    // Given up meanwhile: whoever moved the generation has stopped the capture and removed the file.
    if (generation != generation_ || phase_.kind != VoicePhase::Kind::requestingPermission || filePath_ != url) return;
    if (!started) {
        removeRecordingFile();
        return setPhase(VoicePhase::failed(started.error()));
    }
    recordingLimit_ = limit;
    setLevels(std::vector<float>(levelCount, 0.0f));
    setElapsed(0);
    // Time counts from the moment the input started, so waiting for permission or the device does
    // not use up the limit.
    startedAt_ = clock_->now();
    setPhase(VoicePhase::recording());
    ticker_ = clock_->every(tickInterval, lifetime_.bind([this] { tick(); }));
}

void VoiceController::tick() {
    if (phase_.kind != VoicePhase::Kind::recording) return;
    setElapsed(clock_->now() - startedAt_);
    // Checked only on ticks, so a recording can run over by about one interval: with a limit of 40
    // s, a tick at 39.95 s passes and the next, near 40.05 s, ends it. This destroys the ticker
    // from inside its own tick, which the ticker has to allow.
    if (elapsed_ >= recordingLimit_) finishRecording(std::nullopt);
}

void VoiceController::receiveLevel(float level, std::int64_t generation) {
    if (generation != generation_ || phase_.kind != VoicePhase::Kind::recording) return;
    auto next = levels_;
    // A sliding window of fixed length, oldest level first. It relies on recordingStarted having
    // filled levels_, as erasing from an empty vector is undefined.
    next.erase(next.begin());
    // NaN is replaced because clamp would let it through, and a NaN in the list never compares
    // equal, defeating the check in setLevels.
    next.push_back(std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f));
    setLevels(std::move(next));
}

void VoiceController::handleInterruption(CaptureInterruption interruption, std::int64_t generation) {
    if (generation != generation_ || phase_.kind != VoicePhase::Kind::recording) return;
    // Audio captured before the device changed is still used: with 3 s it is transcribed and the
    // reason is dropped, with 0.2 s the dictation fails with that reason. An interruption of the
    // other kind discards the file whatever its length.
    if (interruption.kind == CaptureInterruption::Kind::deviceChanged) {
        finishRecording(interruption.inputAvailable ? VoiceError::recordingFailed() : VoiceError::noInputDevice());
        return;
    }
    if (ticker_) ticker_->cancel();
    ticker_.reset();
    capture_->stop();
    removeRecordingFile();
    setPhase(VoicePhase::failed(VoiceError::recordingFailed()));
}

// Returns true when an upload was started, which tells stop that its callback has to wait.
bool VoiceController::finishRecording(std::optional<VoiceError> reason) {
    if (ticker_) ticker_->cancel();
    ticker_.reset();
    // Closes the file, so it must come before the upload that reads it. The result is the audio
    // actually written, which can be less than the elapsed time.
    const double duration = capture_->stop();
    setElapsed(clock_->now() - startedAt_);
    if (!filePath_) {
        setPhase(VoicePhase::failed(VoiceError::recordingFailed()));
        return false;
    }
    if (duration >= minimumDuration) {
        setPhase(VoicePhase::transcribing());
        RecordedAudio recording{*filePath_, duration, "audio/mp4", "voice.m4a"};
        auto upload = transcriber_->transcribe(recording, language_);
        const auto generation = generation_;
        const auto alive = lifetime_.guard();
        transcriptionTask_ = BackgroundTask::start(
            executor_,
            [upload = std::move(upload), path = recording.filePath](std::stop_token stop) {
                auto outcome = upload ? upload(stop) : TranscriptionOutcome(std::unexpected(VoiceError::offline()));
                // Whatever became of the dictation meanwhile, the recording goes now.
                removeFile(path);
                return outcome;
            },
            [this, alive, generation](TranscriptionOutcome outcome) {
                if (alive.alive()) handleTranscription(std::move(outcome), generation);
            });
        return true;
    }
    // A given reason wins. Without one, no audio after 2 s of recording means the capture failed,
    // while 0.3 s of audio is simply too short.
    VoiceError error = reason ? *reason
                              : (duration == 0 && elapsed_ >= minimumDuration ? VoiceError::recordingFailed()
                                                                              : VoiceError::tooShort());
    removeRecordingFile();
    setPhase(VoicePhase::failed(error));
    return false;
}

void VoiceController::handleTranscription(TranscriptionOutcome outcome, std::int64_t generation) {
    if (generation != generation_ || phase_.kind != VoicePhase::Kind::transcribing) return;
    transcriptionTask_ = BackgroundTask();  // its work has ended: it posted this outcome
    // Only forgotten, not deleted: the worker removed the file before posting the outcome.
    filePath_.reset();
    if (outcome)
        setPhase(VoicePhase::finished(trimmed(*outcome)));
    else
        setPhase(VoicePhase::failed(outcome.error()));
    // Follows the phase change, so that waiting callbacks find the result in place.
    endTranscriptionWait();
}

void VoiceController::endTranscriptionWait() {
    // Moved out before the loop, because a callback may call stop again and add to the member
    // while the old list is being walked.
    auto waiters = std::move(transcriptionWaiters_);
    transcriptionWaiters_.clear();
    for (auto& done : waiters)
        if (done) done();
}

// The callback runs at once unless an upload is under way; then it waits for the result or a
// cancellation. Destroying the controller drops waiting callbacks without calling them.
void VoiceController::stop(std::function<void()> done) {
    switch (phase_.kind) {
    case VoicePhase::Kind::recording:
        if (finishRecording(std::nullopt)) {
            transcriptionWaiters_.push_back(std::move(done));
            return;
        }
        break;
    case VoicePhase::Kind::transcribing:
        if (transcriptionTask_.active()) {
            transcriptionWaiters_.push_back(std::move(done));
            return;
        }
        break;
    case VoicePhase::Kind::requestingPermission:
        cancel();
        break;
    default:
        break;
    }
    if (done) done();
}

void VoiceController::cancel() {
    // Moved on first, so that whatever the steps below set off already counts as stale.
    ++generation_;
    if (ticker_) ticker_->cancel();
    ticker_.reset();
    // Stops the capture before the file is removed, so that nothing is still writing to it.
    capture_->stop();
    transcriptionTask_.cancel();
    removeRecordingFile();
    setPhase(VoicePhase::idle());
    setLevels(std::vector<float>(levelCount, 0.0f));
    setElapsed(0);
    endTranscriptionWait();
}

void VoiceController::reset() {
    // Does nothing when idle, so the generation stays as it is.
    if (phase_.kind != VoicePhase::Kind::idle) cancel();
}

void VoiceController::removeRecordingFile() {
    if (!filePath_) return;
    removeFile(*filePath_);
    filePath_.reset();
}

void VoiceController::handleSleepOrLock() {
    // The unfinished recording is thrown away, not transcribed. An upload already under way
    // continues, since it no longer needs the microphone, and a repeated announcement finds the
    // phase idle and does nothing.
    if (phase_.kind == VoicePhase::Kind::recording || phase_.kind == VoicePhase::Kind::requestingPermission) cancel();
}

}  // namespace penwise
