#include "AudioCapture.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include "AudioInputs.h"
#include "CaptureWriter.h"

namespace penwise {

namespace {

using Opened = std::function<void(std::expected<std::string, VoiceError>)>;

std::optional<PCMFormat> pcmFormat(const QAudioFormat& format) {
    if (format.sampleRate() <= 0 || format.channelCount() <= 0) return std::nullopt;
    PCMFormat pcm{PCMFormat::Sample::s16, format.sampleRate(), format.channelCount()};
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
        pcm.sample = PCMFormat::Sample::u8;
        return pcm;
    case QAudioFormat::Int16:
        pcm.sample = PCMFormat::Sample::s16;
        return pcm;
    case QAudioFormat::Int32:
        pcm.sample = PCMFormat::Sample::s32;
        return pcm;
    case QAudioFormat::Float:
        pcm.sample = PCMFormat::Sample::f32;
        return pcm;
    default:
        return std::nullopt;
    }
}

}  // namespace

// The capture thread's side: the sound server's inputs, the audio source and its reading. Every
// member is touched on the capture thread only; the main thread reaches it through queued calls
// and hears back through the executor. The server's inputs are watched from here, and Qt
// Multimedia's objects are made here, on a thread that runs as long as the capture.
class CaptureSource final : public QObject {
public:
    explicit CaptureSource(std::function<void()> onInputsChanged) : onInputsChanged_(std::move(onInputsChanged)) {}
    ~CaptureSource() override { close(); }

    // Opens the server's default input in its own format and starts reading into `writer`; `done`
    // gets the input's name or the error, on this thread. Qt learns of a new source (and of a
    // restarted server) on its own: the device is looked for until `deadline`.
    void open(std::shared_ptr<CaptureWriter> writer, QDeadlineTimer deadline, std::function<void()> onError,
              Opened done) {
        close();
        if (!inputs_ || !inputs_->connected()) inputs_ = AudioInputs::connect(onInputsChanged_);
        if (!inputs_) return done(std::unexpected(VoiceError::noInputDevice()));
        const auto snapshot = inputs_->current();
        if (!snapshot.defaultInput) return done(std::unexpected(VoiceError::noInputDevice()));
        tryOpen(++attempt_, *snapshot.defaultInput, std::move(writer), deadline, std::move(onError), std::move(done));
    }

    // The default input now, and whether `input` is still one of the inputs.
    std::pair<std::optional<std::string>, bool> inputs(const std::string& input) {
        if (!inputs_ || !inputs_->connected()) return {std::nullopt, false};
        const auto snapshot = inputs_->current();
        return {snapshot.defaultInput, snapshot.contains(input)};
    }

    // Takes what is still buffered, then stops; a pending open is abandoned.
    void close() {
        ++attempt_;
        releaseSource();
        writer_.reset();
        pending_.clear();
    }

    static constexpr std::chrono::milliseconds pollInterval{20};
    static constexpr std::chrono::milliseconds retryInterval{100};

private:
    void releaseSource() {
        if (timer_) {
            timer_->stop();
            delete timer_;
            timer_ = nullptr;
        }
        if (source_) {
            read();
            auto* source = std::exchange(source_, nullptr);
            io_ = nullptr;
            onError_ = nullptr;
            source->disconnect(this);
            source->stop();
            // Qt's source runs the thread's event loop from its destructor, which would run our own
            // queued calls inside this one: it goes from the event loop instead.
            source->deleteLater();
        }
    }

    void tryOpen(std::uint64_t attempt, const std::string& input, std::shared_ptr<CaptureWriter> writer,
                 QDeadlineTimer deadline, std::function<void()> onError, Opened done) {
        if (attempt != attempt_) return;
        // A device Qt does not list yet, or a start that fails at once, is tried again until the
        // deadline. The waits run this thread's event loop, on which Qt's reconnection runs.
        auto again = [&](VoiceError error) {
            if (deadline.hasExpired()) return done(std::unexpected(error));
            QTimer::singleShot(
                retryInterval, this,
                [=, this, writer = std::move(writer), onError = std::move(onError), done = std::move(done)]() mutable {
                    tryOpen(attempt, input, std::move(writer), deadline, std::move(onError), std::move(done));
                });
        };
        const QByteArray id = QByteArray::fromStdString(input);
        QAudioDevice device;
        for (const auto& candidate : QMediaDevices::audioInputs())
            if (candidate.id() == id) device = candidate;
        if (device.isNull()) return again(VoiceError::noInputDevice());
        const QAudioFormat format = device.preferredFormat();
        const auto pcm = pcmFormat(format);
        if (!pcm) return done(std::unexpected(VoiceError::noInputDevice()));

        format_ = *pcm;
        onError_ = onError;
        source_ = new QAudioSource(device, format);  // not a child: see close()
        connect(source_, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
            // A source that stopped by itself (the server went away) has deleted its device.
            if (state == QAudio::StoppedState) io_ = nullptr;
            if (source_ && source_->error() != QAudio::NoError && onError_) {
                auto handler = std::move(onError_);
                onError_ = nullptr;
                handler();
            }
        });
        // May block for as long as the server takes; the main thread does not wait for it.
        io_ = source_->start();
        if (!io_ || source_->error() != QAudio::NoError) {
            releaseSource();  // this attempt goes on
            return again(VoiceError::recordingFailed());
        }
        writer_ = std::move(writer);
        timer_ = new QTimer(this);
        timer_->setTimerType(Qt::PreciseTimer);
        connect(timer_, &QTimer::timeout, this, [this] { read(); });
        connect(io_, &QIODevice::readyRead, this, [this] { read(); });
        timer_->start(pollInterval);
        done(input);
    }

    void read() {
        if (!io_ || !writer_) return;
        const QByteArray bytes = io_->readAll();
        if (bytes.isEmpty()) return;
        pending_.append(bytes);
        const int frameBytes = format_.bytesPerFrame();
        const qsizetype frames = pending_.size() / frameBytes;
        if (frames == 0) return;
        writer_->append(format_, pending_.constData(), std::size_t(frames));
        pending_.remove(0, frames * frameBytes);
    }

    std::function<void()> onInputsChanged_;
    std::unique_ptr<AudioInputs> inputs_;
    std::uint64_t attempt_ = 0;
    PCMFormat format_;
    std::shared_ptr<CaptureWriter> writer_;
    std::function<void()> onError_;
    QAudioSource* source_ = nullptr;
    QIODevice* io_ = nullptr;
    QTimer* timer_ = nullptr;
    QByteArray pending_;
};

// A capture thread and its CaptureSource. Calls return at once; the work runs on the thread.
class CaptureWorker {
public:
    explicit CaptureWorker(std::function<void()> onInputsChanged) {
        thread_ = std::make_unique<QThread>();
        thread_->setObjectName(QStringLiteral("voice capture"));
        source_ = new CaptureSource(std::move(onInputsChanged));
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
        worker_ = std::make_shared<CaptureWorker>([this, guard = lifetime_.guard(), &executor = executor_] {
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
