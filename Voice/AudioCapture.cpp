#include "Voice/AudioCapture.h"

#include <QDeadlineTimer>
#include <QThread>

#include "Core/Foundation/Module.h"
#include "Voice/CaptureSource.h"
#include "Voice/CaptureWriter.h"

namespace penwise {

namespace {

// The audio module (Qt Multimedia and libpulse), loaded once, when dictation is first used.
MakeCaptureSource* loadAudioModule() {
    static MakeCaptureSource* const make = reinterpret_cast<MakeCaptureSource*>(
        loadModuleEntry(besideProgram(audioModuleName), audioModuleName, audioModuleEntry, Logger("voice")));
    return make;
}

}  // namespace

// A capture thread and its CaptureSource. Calls return at once; the work runs on the thread.
class CaptureWorker {
public:
    CaptureWorker(MakeCaptureSource* make, const std::function<void()>& onInputsChanged) {
        thread_ = std::make_unique<QThread>();
        thread_->setObjectName(QStringLiteral("voice capture"));
        source_ = make(&onInputsChanged);
        source_->moveToThread(thread_.get());
        thread_->start();
    }

    // The thread's objects go on the thread itself; a thread still held by the server after a
    // short grace is left to the end of the process rather than waited for.
    ~CaptureWorker() {
        QMetaObject::invokeMethod(
            source_,
            [source = source_] {
                delete source;
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
        if (!thread_->wait(QDeadlineTimer(std::chrono::seconds(1)))) (void)thread_.release();
    }

    template <class F>
    void run(F work) {
        QMetaObject::invokeMethod(
            source_, [source = source_, work = std::move(work)]() mutable { work(*source); }, Qt::QueuedConnection);
    }

private:
    std::unique_ptr<QThread> thread_;
    CaptureSource* source_ = nullptr;
};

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
    worker_.reset();
    stuck_.clear();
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
    if (!worker_) {
        worker_ = std::make_shared<CaptureWorker>(loadAudioModule(), [this, guard = lifetime_.guard(), &executor = executor_] {
            if (!guard.alive()) return;
            executor.post([this, guard] {
                if (guard.alive()) inputsChanged(sourceID_, false);
            });
        });
    }
    const auto id = ++sourceID_;
    opening_ = true;
    const auto guard = lifetime_.guard();
    std::weak_ptr<CaptureWorker> worker = worker_;
    // Qt finds a restarted server up to 3 s after it lost it; the thread answers before the
    // main thread gives up on it, when it can.
    const QDeadlineTimer deadline(startLimit_ * 3 / 4);
    auto onError = [this, guard, id, &executor = executor_] {
        if (!guard.alive()) return;
        executor.post([this, guard, id] {
            if (guard.alive()) inputsChanged(id, true);
        });
    };
    auto done = [this, guard, id, worker, &executor = executor_](std::expected<std::string, VoiceError> opened) {
        if (!guard.alive()) return;  // a thread left behind may outlive the capture
        executor.post([this, guard, id, worker, opened = std::move(opened)] {
            if (guard.alive()) sourceOpened(id, worker.lock(), opened);
        });
    };
    worker_->run([writer = writer_, deadline, onError = std::move(onError),
                  done = std::move(done)](CaptureSource& source) mutable {
        source.open(std::move(writer), deadline, std::move(onError), std::move(done));
    });
    executor_.postAfter(startLimit_, [this, guard, id] {
        if (guard.alive()) openTimedOut(id);
    });
}

void AudioCapture::sourceOpened(std::int64_t sourceID, const std::shared_ptr<CaptureWorker>& worker,
                                std::expected<std::string, VoiceError> opened) {
    // Nobody waits for a source whose start was given up: a close was queued behind its open.
    if (sourceID != sourceID_ || !opening_ || worker != worker_) return;
    opening_ = false;
    if (!opened) return endStart(opened.error());
    input_ = *opened;
    if (auto started = std::exchange(onStarted_, nullptr)) started({});
}

void AudioCapture::openTimedOut(std::int64_t sourceID) {
    if (sourceID != sourceID_ || !opening_) return;
    log_.notice("the sound server did not start the input in time; leaving its thread behind");
    // The thread is still inside the server's start: a fresh one serves the next start, and this
    // one closes what it opened once it comes back.
    worker_->run([](CaptureSource& source) { source.close(); });
    stuck_.push_back(std::exchange(worker_, nullptr));
    opening_ = false;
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
    if (worker_) worker_->run([](CaptureSource& source) { source.close(); });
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

void AudioCapture::inputsChanged(std::int64_t sourceID, bool sourceFailed) {
    if (sourceID != sourceID_ || !input_ || !writer_ || !worker_) return;
    const auto guard = lifetime_.guard();
    worker_->run([this, guard, sourceID, sourceFailed, input = *input_, &executor = executor_](CaptureSource& source) {
        auto [fresh, stillThere] = source.inputs(input);
        if (!guard.alive()) return;
        executor.post([this, guard, sourceID, sourceFailed, fresh = std::move(fresh), stillThere] {
            if (guard.alive()) handleConfigurationChange(sourceID, sourceFailed, fresh, stillThere);
        });
    });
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
