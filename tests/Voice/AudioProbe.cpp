/*
 * Decodes a whole recording with FFmpeg so that a test can compare the result with what was meant
 * to be written. The codec, rate, channels and duration come from the container, while the sample
 * count and RMS come from the decoded frames. A file that does not open, holds anything but one
 * stream or has no usable decoder gives nullopt.
 */
#include "tests/Voice/AudioProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>

namespace penwise::testing {

std::optional<AudioProbe> probeAudio(const std::filesystem::path& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::optional<AudioProbe> result;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    double sum = 0;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
        const AVStream* stream = format->streams[0];
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        // A null decoder is allowed here and is ruled out by the next condition, before the codec
        // is opened.
        codec = avcodec_alloc_context3(decoder);
        if (decoder && avcodec_parameters_to_context(codec, stream->codecpar) >= 0 &&
            avcodec_open2(codec, decoder, nullptr) >= 0) {
            AudioProbe probe;
            probe.codec = avcodec_get_name(stream->codecpar->codec_id);
            probe.sampleRate = stream->codecpar->sample_rate;
            probe.channels = stream->codecpar->ch_layout.nb_channels;
            // FFmpeg counts this duration in units of 1 / AV_TIME_BASE second. An unknown duration
            // is a negative marker, reported as 0.
            probe.seconds = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0;
            auto drain = [&] {
                while (avcodec_receive_frame(codec, frame) >= 0) {
                    probe.decodedSamples += frame->nb_samples;
                    // Only planar float adds to the sum, and only its first plane, which is the
                    // whole signal for mono.
                    if (frame->format == AV_SAMPLE_FMT_FLTP)
                        for (int i = 0; i < frame->nb_samples; ++i) {
                            const float v = reinterpret_cast<const float*>(frame->data[0])[i];
                            sum += double(v) * v;
                        }
                }
            };
            while (av_read_frame(format, packet) >= 0) {
                avcodec_send_packet(codec, packet);
                av_packet_unref(packet);
                drain();
            }
            // A null packet puts the decoder into draining, so the frames it still holds come out
            // in the last drain.
            avcodec_send_packet(codec, nullptr);
            drain();
            probe.rms = probe.decodedSamples > 0 ? std::sqrt(sum / double(probe.decodedSamples)) : 0;
            result = probe;
        }
    }
    // Failed probes come through here too. These calls accept null, so a codec that was never
    // allocated needs no branch.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return result;
}

}  // namespace penwise::testing
