/*
 * Turns blocks of captured PCM into a mono AAC recording in an MP4-family container. Input goes
 * from append() through process(), which resamples it, to write(), which applies the length limit
 * and measures levels, and on to the Encoder, which cuts whole codec frames and muxes them to the
 * file descriptor. finish() pushes out what the converter and codec still hold, writes the trailer
 * and gives the duration. One mutex guards this state, and the first failure destroys the encoder,
 * so later blocks are ignored and finish() returns 0.
 */
#include "Voice/CaptureWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>


namespace penwise {

namespace {

// These are FFmpeg's interleaved formats, not the planar ones ending in P, which is why process()
// can hand swr_convert a single data pointer whatever the channel count.
AVSampleFormat sampleFormat(PCMFormat::Sample sample) {
    switch (sample) {
    case PCMFormat::Sample::u8:
        return AV_SAMPLE_FMT_U8;
    case PCMFormat::Sample::s16:
        return AV_SAMPLE_FMT_S16;
    case PCMFormat::Sample::s32:
        return AV_SAMPLE_FMT_S32;
    case PCMFormat::Sample::f32:
        return AV_SAMPLE_FMT_FLT;
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // checks switches can point out a newly added sample type.
    return AV_SAMPLE_FMT_NONE;
}

}  // namespace

// The writer over FFmpeg: the file, the converter to 16 kHz mono and the AAC encoder.
class AacCaptureWriter final : public CaptureWriter {
public:
    struct Encoder;
    AacCaptureWriter(std::unique_ptr<Encoder> encoder, LevelsCallback onLevels, FailureCallback onFailure,
                     std::int64_t maxFrames);
    ~AacCaptureWriter() override;

    void append(const PCMFormat& format, const void* data, std::size_t frames) override;
    double finish() override;
    std::int64_t framesWritten() const override;

private:
    // process(), drainConverter() and write() expect mutex_ to be held and encoder_ to be set.
    // They return false on a failure that ends the recording, and add to `levels` instead of
    // calling back, so that append() can deliver after unlocking.
    bool process(const PCMFormat& format, const void* data, std::size_t frames, std::vector<float>& levels);
    bool drainConverter(std::vector<float>& levels);
    bool write(const float* samples, std::size_t count, std::vector<float>& levels);

    // Held during conversion, encoding and file writes too, so finish() waits for an append() in
    // progress and framesWritten() may wait as well.
    mutable std::mutex mutex_;
    std::unique_ptr<Encoder> encoder_;  // file, converter and codec; null after failure or finish
    LevelsCallback onLevels_;
    FailureCallback onFailure_;
    const std::int64_t maxFrames_;
    LevelMeter meter_;
    // Counts mono samples after conversion, not input frames: 480 input frames at 48 kHz add about
    // 160. It includes samples still waiting in Encoder::pending.
    std::int64_t framesWritten_ = 0;
    // Never goes back to false: it keeps append() quiet after the first failure and makes finish()
    // return 0 however often it is called.
    bool failed_ = false;
};

// The file and everything FFmpeg keeps for it. The file is ours (created 0600, no link followed);
// FFmpeg writes it through an AVIOContext over our descriptor.
struct AacCaptureWriter::Encoder {
    int fd = -1;
    int ioError = 0;  // errno of the first failed write or seek
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* converter = nullptr;
    // The input format `converter` was built for; meaningful only while `converter` is set.
    PCMFormat converterInput;
    std::vector<float> pending;  // converted samples waiting for a whole encoder frame
    std::vector<float> scratch;  // converter output
    // Position of the next frame in samples, which is also its timestamp because the codec's time
    // base is 1/sampleRate. With frames of 1024 the timestamps run 0, 1024, 2048.
    std::int64_t nextPts = 0;

    // Frees whatever open() got as far as creating, so it also serves a half-built encoder. It
    // writes no trailer: only close() completes the file.
    ~Encoder() {
        swr_free(&converter);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) avformat_free_context(format);
        if (io) {
            // avio_context_free() does not free the buffer. It is taken from `io` and not from the
            // pointer open() allocated, because FFmpeg may have replaced the buffer since.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) ::close(fd);
    }

    // Writes the whole block or fails: a short write continues from where it stopped, and an
    // interrupted call is repeated. The errno is also kept in ioError, so encode(), open() and
    // close() notice a failure even when the FFmpeg call that caused it reports success.
    static int writePacket(void* opaque, std::uint8_t* data, int size) {
        auto* self = static_cast<Encoder*>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(self->fd, data + done, std::size_t(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that returns 0 sets no errno, so it is reported as EIO; otherwise the
                // loop could spin without progress.
                self->ioError = n < 0 ? errno : EIO;
                return AVERROR(self->ioError);
            }
            done += int(n);
        }
        return size;
    }

    // The muxer goes back to fill in sizes it did not know when it wrote the header, so the output
    // has to be seekable.
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<Encoder*>(opaque);
        // AVSEEK_SIZE is a question about the file's size, not a move; the file position must stay
        // where it is.
        if (whence & AVSEEK_SIZE) {
            struct stat info {};
            if (::fstat(self->fd, &info) != 0) return AVERROR(errno);
            return info.st_size;
        }
        // AVSEEK_FORCE is only a hint from FFmpeg and has to be removed, since lseek accepts just
        // the plain whence values.
        const off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
        if (at < 0) {
            self->ioError = errno;
            return AVERROR(errno);
        }
        return at;
    }

    // Owns `descriptor` from its first statement, so on any false return the destructor closes it.
    // The order matters: the codec is opened before its parameters are copied to the stream, and
    // the stream and output must exist before the header is written.
    bool open(int descriptor) {
        fd = descriptor;
        const AVCodec* aac = avcodec_find_encoder_by_name("aac");
        if (!aac) return false;
        if (avformat_alloc_output_context2(&format, nullptr, "ipod", nullptr) < 0 || !format) return false;
        codec = avcodec_alloc_context3(aac);
        if (!codec) return false;
        codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec->sample_rate = sampleRate;
        av_channel_layout_default(&codec->ch_layout, 1);
        codec->bit_rate = 32000;
        codec->time_base = AVRational{1, sampleRate};
        // Containers with this flag keep the codec's setup data in their header instead of in the
        // packets. The codec must know before avcodec_open2(), which produces that data.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(codec, aac, nullptr) < 0) return false;

        stream = avformat_new_stream(format, nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar, codec) < 0) return false;
        stream->time_base = codec->time_base;

        constexpr int bufferSize = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
        if (!buffer) return false;
        io = avio_alloc_context(buffer, bufferSize, 1, this, nullptr, &Encoder::writePacket, &Encoder::seek);
        // Until the context exists the buffer belongs to nobody else, so it is freed here;
        // afterwards the destructor frees it through `io`.
        if (!io) {
            av_free(buffer);
            return false;
        }
        format->pb = io;
        // Tells FFmpeg that `pb` is the caller's, so that it does not try to close it.
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_write_header(format, nullptr) < 0 || ioError) return false;

        frame = av_frame_alloc();
        packet = av_packet_alloc();
        return frame && packet;
    }

    // One encoder frame of `n` samples (n == frame size except for the last one), or the flush.
    bool encode(const float* samples, int n) {
        // A null `samples` sends the end-of-stream mark, after which the codec gives out its
        // delayed packets and accepts no more frames.
        int result;
        if (samples) {
            // Unref drops the previous buffer and resets the fields, so format, rate, count and
            // layout are set anew for each frame.
            av_frame_unref(frame);
            frame->format = codec->sample_fmt;
            frame->sample_rate = codec->sample_rate;
            frame->nb_samples = n;
            if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0) return false;
            if (av_frame_get_buffer(frame, 0) < 0) return false;
            // The codec takes planar floats, and mono has one plane, so data[0] holds the entire
            // frame.
            std::memcpy(frame->data[0], samples, sizeof(float) * std::size_t(n));
            frame->pts = nextPts;
            nextPts += n;
            result = avcodec_send_frame(codec, frame);
        } else {
            result = avcodec_send_frame(codec, nullptr);
        }
        if (result < 0) return false;
        while (true) {
            result = avcodec_receive_packet(codec, packet);
            // EAGAIN means the codec wants more input before its next packet, EOF that the flush
            // is complete. Both are normal ends of this loop; one frame may yield no packet at
            // all.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
            if (result < 0) return false;
            // avformat_write_header() may have changed the stream's time base, so timestamps are
            // converted from the codec's.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            result = av_interleaved_write_frame(format, packet);  // takes the packet's data
            if (result < 0 || ioError) return false;
        }
        return true;
    }

    // Adds converted samples; encodes every whole frame.
    bool push(const float* samples, std::size_t n) {
        pending.insert(pending.end(), samples, samples + n);
        // With 300 samples pending and 2000 new ones, frames of 1024 give two encoded frames and
        // leave 252 pending.
        const std::size_t frameSize = codec->frame_size > 0 ? std::size_t(codec->frame_size) : 1024;
        std::size_t offset = 0;
        while (pending.size() - offset >= frameSize) {
            if (!encode(pending.data() + offset, int(frameSize))) return false;
            offset += frameSize;
        }
        // Removed once after the loop, so the remainder is moved only one time however many frames
        // were encoded.
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(offset));
        return true;
    }

    // The last partial frame, the encoder's delay, the index; then the file is closed.
    bool close() {
        if (!pending.empty() && !encode(pending.data(), int(pending.size()))) return false;
        pending.clear();
        // Must come after the partial frame, since nothing can follow the flush, and before the
        // trailer, whose index has to cover these last packets.
        if (!encode(nullptr, 0)) return false;
        if (av_write_trailer(format) < 0) return false;
        avio_flush(io);
        if (ioError || io->error < 0) return false;
        const int descriptor = fd;
        // Cleared before closing, so that the destructor does not close the same number again,
        // which might by then belong to another file. The result of close() counts because some
        // write errors only appear there.
        fd = -1;
        return ::close(descriptor) == 0;
    }
};

AacCaptureWriter::AacCaptureWriter(std::unique_ptr<Encoder> encoder, LevelsCallback onLevels,
                                   FailureCallback onFailure, std::int64_t maxFrames)
    : encoder_(std::move(encoder)),
      onLevels_(std::move(onLevels)),
      onFailure_(std::move(onFailure)),
      maxFrames_(maxFrames) {}

// Defined here, where Encoder is a complete type, as unique_ptr needs to delete it. Without a
// finish() before it, the descriptor is closed but the file gets no trailer.
AacCaptureWriter::~AacCaptureWriter() = default;

std::int64_t AacCaptureWriter::framesWritten() const {
    std::lock_guard lock(mutex_);
    return framesWritten_;
}

void AacCaptureWriter::append(const PCMFormat& format, const void* data, std::size_t frames) {
    std::vector<float> levels;
    bool failedNow = false;
    {
        std::lock_guard lock(mutex_);
        if (failed_ || !encoder_) return;
        if (!process(format, data, frames, levels)) {
            failed_ = true;
            // Closes the descriptor at once instead of waiting for finish().
            encoder_.reset();
            failedNow = true;
            levels.clear();
        }
    }
    // Callbacks run with the mutex released, so one that calls finish() or framesWritten() does
    // not deadlock. A failure is reported at most once, because later calls return at the check
    // above.
    if (failedNow && onFailure_) onFailure_();
    if (!levels.empty() && onLevels_) onLevels_(std::move(levels));
}

bool AacCaptureWriter::process(const PCMFormat& format, const void* data, std::size_t frames, std::vector<float>& levels) {
    // Input beyond the limit is dropped as a success: reaching the maximum length is not a
    // failure.
    if (framesWritten_ >= maxFrames_ || frames == 0) return true;
    if (format.sampleRate <= 0 || format.channels <= 0) return false;
    auto& e = *encoder_;
    if (e.converter && !(e.converterInput == format)) {
        // The old converter still holds a short tail of audio, which has to be written before
        // anything in the new format. swr_free() then nulls the pointer, so the next block builds
        // a new converter.
        if (!drainConverter(levels)) return false;
        swr_free(&e.converter);
    }
    if (!e.converter) {
        AVChannelLayout in{}, out{};
        av_channel_layout_default(&in, format.channels);
        av_channel_layout_default(&out, 1);
        const int made = swr_alloc_set_opts2(&e.converter, &out, AV_SAMPLE_FMT_FLT, sampleRate, &in,
                                             sampleFormat(format.sample), format.sampleRate, 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (made < 0 || !e.converter) return false;
        // Mono is the mean of the channels: a microphone that offers the same signal on two channels
        // keeps its level, and full-scale input cannot clip.
        std::vector<double> matrix(std::size_t(format.channels), 1.0 / format.channels);
        if (swr_set_matrix(e.converter, matrix.data(), format.channels) < 0) return false;
        if (swr_init(e.converter) < 0) return false;
        e.converterInput = format;
    }
    // FFmpeg counts samples in int, so larger blocks are refused before the casts below.
    if (frames > std::size_t(std::numeric_limits<int>::max() / 2)) return false;
    // An upper bound that includes samples buffered inside the converter; the actual number is
    // what swr_convert() returns.
    const int capacity = swr_get_out_samples(e.converter, int(frames));
    if (capacity < 0) return false;
    e.scratch.resize(std::size_t(capacity) + 1024);
    auto* out = reinterpret_cast<std::uint8_t*>(e.scratch.data());
    const auto* in = static_cast<const std::uint8_t*>(data);
    const int n = swr_convert(e.converter, &out, int(e.scratch.size()), &in, int(frames));
    if (n < 0) return false;
    return write(e.scratch.data(), std::size_t(n), levels);
}

// Null input makes the converter give up its buffered tail, in chunks of up to 4096 samples until
// none are left. It is not fed again afterwards: process() replaces it and finish() destroys the
// encoder.
bool AacCaptureWriter::drainConverter(std::vector<float>& levels) {
    auto& e = *encoder_;
    e.scratch.resize(4096);
    while (true) {
        auto* out = reinterpret_cast<std::uint8_t*>(e.scratch.data());
        const int n = swr_convert(e.converter, &out, int(e.scratch.size()), nullptr, 0);
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write(e.scratch.data(), std::size_t(n), levels)) return false;
    }
}

bool AacCaptureWriter::write(const float* samples, std::size_t count, std::vector<float>& levels) {
    const std::int64_t left = maxFrames_ - framesWritten_;
    if (count == 0 || left < 1) return true;
    // Cuts the block at the limit: with 100 samples left, a block of 160 keeps 100 and drops 60.
    // Levels are measured on the kept part only.
    const std::size_t n = std::min<std::size_t>(count, std::size_t(left));
    if (!encoder_->push(samples, n)) return false;
    framesWritten_ += std::int64_t(n);
    auto measured = meter_.process(samples, n);
    levels.insert(levels.end(), measured.begin(), measured.end());
    return true;
}

// A second call finds no encoder and returns the same result again. Failures here show only as the
// 0 returned, not through onFailure_, and levels from the converter's tail are not delivered.
// 24000 samples at 16 kHz give 1.5 seconds.
double AacCaptureWriter::finish() {
    std::lock_guard lock(mutex_);
    if (!failed_ && encoder_) {
        std::vector<float> discarded;
        if (encoder_->converter && !drainConverter(discarded)) failed_ = true;
        if (!failed_ && !encoder_->close()) failed_ = true;  // a broken trailer is no recording
    }
    encoder_.reset();
    return failed_ ? 0.0 : double(framesWritten_) / double(sampleRate);
}

}  // namespace penwise

// Takes `fd` over: a writer on it, or null (the descriptor then closed).
extern "C" penwise::CaptureWriter* penwise_make_capture_writer(int fd, penwise::CaptureWriter::LevelsCallback* onLevels,
                                                                 penwise::CaptureWriter::FailureCallback* onFailure,
                                                                 double maxDuration) {
    using namespace penwise;
    // FFmpeg speaks on stderr unless told otherwise; our own failures are reported as results.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    auto encoder = std::make_unique<AacCaptureWriter::Encoder>();
    // The callbacks are moved from only after this succeeds; on failure the caller's objects are
    // left untouched.
    if (!encoder->open(fd)) return nullptr;
    return new AacCaptureWriter(std::move(encoder), std::move(*onLevels), std::move(*onFailure),
                                maxFramesFor(maxDuration));
}
