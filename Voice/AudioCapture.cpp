#include "AudioCapture.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <thread>

#include "CaptureWriter.h"

namespace penwise {

// The audio source and its reading, on the capture thread. Every member is touched on that thread
// only; the main thread reaches it through blocking invocations.
class CaptureSource final : public QObject {
public:
    using ErrorHandler = std::function<void()>;

    // Opens `input` in its own format and starts reading into `writer`.
    std::expected<void, VoiceError> open(const std::string& input, std::shared_ptr<CaptureWriter> writer,
                                         ErrorHandler onError) {
        const QByteArray id = QByteArray::fromStdString(input);
        QAudioDevice device;
        // Qt learns of a new source from the server on its own; give it a moment to catch up.
        for (int attempt = 0; attempt < 20 && device.isNull(); ++attempt) {
            for (const auto& candidate : QMediaDevices::audioInputs())
                if (candidate.id() == id) device = candidate;
            if (device.isNull()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (device.isNull()) return std::unexpected(VoiceError::noInputDevice());
        const QAudioFormat format = device.preferredFormat();
        if (format.sampleRate() <= 0 || format.channelCount() <= 0) return std::unexpected(VoiceError::noInputDevice());
        PCMFormat pcm{PCMFormat::Sample::s16, format.sampleRate(), format.channelCount()};
        switch (format.sampleFormat()) {
        case QAudioFormat::UInt8:
            pcm.sample = PCMFormat::Sample::u8;
            break;
        case QAudioFormat::Int16:
            pcm.sample = PCMFormat::Sample::s16;
            break;
        case QAudioFormat::Int32:
            pcm.sample = PCMFormat::Sample::s32;
            break;
        case QAudioFormat::Float:
            pcm.sample = PCMFormat::Sample::f32;
            break;
        default:
            return std::unexpected(VoiceError::noInputDevice());
        }

        format_ = pcm;
        writer_ = std::move(writer);
        onError_ = std::move(onError);
        source_ = new QAudioSource(device, format, this);
        connect(source_, &QAudioSource::stateChanged, this, [this](QAudio::State) {
            if (source_ && source_->error() != QAudio::NoError && onError_) {
                auto handler = std::move(onError_);
                onError_ = nullptr;
                handler();
            }
        });
        io_ = source_->start();
        if (!io_ || source_->error() != QAudio::NoError) {
            close();
            return std::unexpected(VoiceError::recordingFailed());
        }
        timer_ = new QTimer(this);
        timer_->setTimerType(Qt::PreciseTimer);
        connect(timer_, &QTimer::timeout, this, [this] { read(); });
        connect(io_, &QIODevice::readyRead, this, [this] { read(); });
        timer_->start(pollInterval);
        return {};
    }

    // Takes what is still buffered, then stops.
    void close() {
        if (timer_) {
            timer_->stop();
            delete timer_;
            timer_ = nullptr;
        }
        if (source_) {
            read();
            io_ = nullptr;
            onError_ = nullptr;
            source_->disconnect(this);
            source_->stop();
            delete source_;
            source_ = nullptr;
        }
        writer_.reset();
        pending_.clear();
    }

    static constexpr std::chrono::milliseconds pollInterval{20};

private:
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

    PCMFormat format_;
    std::shared_ptr<CaptureWriter> writer_;
    ErrorHandler onError_;
    QAudioSource* source_ = nullptr;
    QIODevice* io_ = nullptr;
    QTimer* timer_ = nullptr;
    QByteArray pending_;
};

AudioCapture::AudioCapture(Executor& executor) : executor_(executor) {}

AudioCapture::~AudioCapture() {
    stop();
    *alive_ = false;
    inputs_.reset();
}

bool AudioCapture::threadRunning() const { return thread_ && thread_->isRunning(); }

std::expected<void, VoiceError> AudioCapture::start(const std::filesystem::path& url, LevelCallback onLevel,
                                                    InterruptionCallback onInterruption, double maxDuration) {
    stop();
    ++recordingID_;
    duration_ = 0;
    restartedAfterChange_ = false;

    if (!inputs_) {
        std::weak_ptr<bool> alive = alive_;
        inputs_ = AudioInputs::connect([this, alive, &executor = executor_] {
            executor.post([this, alive] {
                if (auto held = alive.lock(); held && *held) handleConfigurationChange(sourceID_, false);
            });
        });
        if (!inputs_) {
            log_.notice("no sound server: there is no audio input");
            return std::unexpected(VoiceError::noInputDevice());
        }
    }
    const auto snapshot = inputs_->current();
    if (!snapshot.defaultInput) return std::unexpected(VoiceError::noInputDevice());

    std::weak_ptr<bool> alive = alive_;
    const auto recording = recordingID_;
    auto writer = CaptureWriter::create(
        url,
        [&executor = executor_, onLevel](std::vector<float> levels) {
            // Spaced as they were recorded: one level per 50 ms of audio.
            for (std::size_t i = 0; i < levels.size(); ++i)
                executor.postAfter(std::chrono::milliseconds(50 * i), [onLevel, level = levels[i]] {
                    if (onLevel) onLevel(level);
                });
        },
        [this, alive, recording, &executor = executor_] {
            executor.post([this, alive, recording] {
                if (auto held = alive.lock(); held && *held) handleWriterFailure(recording);
            });
        },
        maxDuration);
    if (!writer) return std::unexpected(VoiceError::recordingFailed());
    writer_ = std::move(writer);
    onInterruption_ = std::move(onInterruption);

    if (auto started = startSource(&snapshot); !started) {
        stop();
        return started;
    }
    return {};
}

std::expected<void, VoiceError> AudioCapture::startSource(const AudioInputs::Snapshot* known) {
    AudioInputs::Snapshot fresh;
    if (!known) {
        fresh = inputs_->current();
        known = &fresh;
    }
    if (!known->defaultInput) return std::unexpected(VoiceError::noInputDevice());
    const std::string input = *known->defaultInput;

    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("voice capture"));
    source_ = new CaptureSource();
    source_->moveToThread(thread_.get());
    thread_->start();

    const auto id = ++sourceID_;
    std::weak_ptr<bool> alive = alive_;
    std::expected<void, VoiceError> result;
    QMetaObject::invokeMethod(
        source_,
        [&, writer = writer_] {
            result = source_->open(input, writer, [this, alive, id, &executor = executor_] {
                executor.post([this, alive, id] {
                    if (auto held = alive.lock(); held && *held) handleConfigurationChange(id, true);
                });
            });
        },
        Qt::BlockingQueuedConnection);
    if (!result) {
        teardownSource();
        return result;
    }
    input_ = input;
    return {};
}

void AudioCapture::teardownSource() {
    input_.reset();
    if (!thread_) return;
    if (source_)
        QMetaObject::invokeMethod(
            source_, [this] { source_->close(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete source_;
    source_ = nullptr;
    thread_.reset();
}

double AudioCapture::stop() {
    teardownSource();
    onInterruption_ = nullptr;
    if (writer_) {
        duration_ = writer_->finish();
        writer_.reset();
    }
    return duration_;
}

void AudioCapture::handleWriterFailure(std::int64_t recordingID) {
    if (recordingID != recordingID_ || !writer_) return;
    auto callback = std::move(onInterruption_);
    stop();
    if (callback) callback(CaptureInterruption::failed());
}

void AudioCapture::handleConfigurationChange(std::int64_t sourceID, bool sourceFailed) {
    if (sourceID != sourceID_ || !input_ || !writer_) return;
    const auto snapshot = inputs_ ? inputs_->current() : AudioInputs::Snapshot{};
    // Other devices coming and going do not concern a recording that still has its input.
    if (!sourceFailed && snapshot.contains(*input_) && snapshot.defaultInput == input_) return;
    teardownSource();
    if (snapshot.defaultInput && !restartedAfterChange_ && writer_->framesWritten() <= 0) {
        restartedAfterChange_ = true;
        if (startSource(&snapshot)) {
            log_.notice("audio input changed before any audio was written; recording from the new default");
            return;
        }
    }
    auto callback = std::move(onInterruption_);
    stop();
    if (callback) callback(CaptureInterruption::deviceChanged(snapshot.defaultInput.has_value()));
}

}  // namespace penwise
