// The capture thread's side of AudioCapture, built as the module libpenwise-audio.so with Qt
// Multimedia and libpulse, which the program loads when dictation is first used.
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QByteArray>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include "Voice/AudioInputs.h"
#include "Voice/CaptureSource.h"
#include "Voice/CaptureWriter.h"

namespace penwise {

namespace {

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

// The sound server's inputs through libpulse and the audio source through Qt Multimedia. Every
// member is touched on the capture thread only; the main thread reaches it through queued calls
// and hears back through the executor. The server's inputs are watched from here, and Qt
// Multimedia's objects are made here, on a thread that runs as long as the capture.
class ServerCaptureSource final : public CaptureSource {
public:
    explicit ServerCaptureSource(std::function<void()> onInputsChanged)
        : onInputsChanged_(std::move(onInputsChanged)) {}
    ~ServerCaptureSource() override { close(); }

    // Qt learns of a new source (and of a restarted server) on its own: the device is looked for
    // until the deadline.
    void open(std::shared_ptr<CaptureWriter> writer, QDeadlineTimer deadline, std::function<void()> onError,
              Opened done) override {
        close();
        if (!inputs_ || !inputs_->connected()) inputs_ = AudioInputs::connect(onInputsChanged_);
        if (!inputs_) return done(std::unexpected(VoiceError::noInputDevice()));
        const auto snapshot = inputs_->current();
        if (!snapshot.defaultInput) return done(std::unexpected(VoiceError::noInputDevice()));
        tryOpen(++attempt_, *snapshot.defaultInput, std::move(writer), deadline, std::move(onError), std::move(done));
    }

    std::pair<std::optional<std::string>, bool> inputs(const std::string& input) override {
        if (!inputs_ || !inputs_->connected()) return {std::nullopt, false};
        const auto snapshot = inputs_->current();
        return {snapshot.defaultInput, snapshot.contains(input)};
    }

    void close() override {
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

}  // namespace

}  // namespace penwise

extern "C" penwise::CaptureSource* penwise_make_capture_source(
    const std::function<void()>* onInputsChanged) {
    return new penwise::ServerCaptureSource(*onInputsChanged);
}
