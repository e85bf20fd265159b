// The capture's side that talks to the sound server, built as the module libpenwise-audio.so with
// libpulse, which the program loads when dictation is first used.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "Voice/CaptureSource.h"
#include "Voice/CaptureWriter.h"

namespace penwise {

namespace {

constexpr pa_usec_t fragmentMicroseconds = 20000;  // how much audio the server hands over at a time

bool isMonitor(const pa_source_info& info) {
    return info.monitor_of_sink != PA_INVALID_INDEX || std::string_view(info.name).ends_with(".monitor");
}

// The stream's layout: the input's own where the writer reads it, else 32-bit float, which the
// server converts to.
pa_sample_spec streamSamples(const pa_sample_spec& input) {
    pa_sample_spec samples = input;
    switch (input.format) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_S16NE:
    case PA_SAMPLE_S32NE:
    case PA_SAMPLE_FLOAT32NE:
        break;
    default:
        samples.format = PA_SAMPLE_FLOAT32NE;
    }
    return samples;
}

PCMFormat pcmFormat(const pa_sample_spec& samples) {
    PCMFormat pcm{PCMFormat::Sample::f32, int(samples.rate), int(samples.channels)};
    if (samples.format == PA_SAMPLE_U8) pcm.sample = PCMFormat::Sample::u8;
    if (samples.format == PA_SAMPLE_S16NE) pcm.sample = PCMFormat::Sample::s16;
    if (samples.format == PA_SAMPLE_S32NE) pcm.sample = PCMFormat::Sample::s32;
    return pcm;
}

// One recording's connection and stream. The threaded main loop's thread runs every callback
// with the loop's lock held; the main thread takes that lock only for drain() and the teardown,
// which never wait for the server. Fresh for every recording, so that a restarted server is
// simply connected to anew.
class PulseCaptureSource final : public CaptureSource {
public:
    PulseCaptureSource(std::shared_ptr<CaptureWriter> writer, Events events)
        : writer_(std::move(writer)), events_(std::move(events)) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) {
            reportFailed(VoiceError::recordingFailed());
            return;
        }
        pa_threaded_mainloop_set_name(loop_, "voice capture");
        // Even reading the client configuration happens on the loop's thread.
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(loop_),
            [](pa_mainloop_api*, void* data) { static_cast<PulseCaptureSource*>(data)->connect(); }, this);
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            reportFailed(VoiceError::recordingFailed());
        }
    }

    ~PulseCaptureSource() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        closed_ = true;
        writer_.reset();
        releaseStream();
        // Tells the server goodbye without waiting for it; the loop's thread then only has to
        // leave its poll.
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    void drain() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) readAvailable();
        writer_.reset();
        pa_threaded_mainloop_unlock(loop_);
    }

private:
    // On the loop's thread from here on.

    void connect() {
        if (closed_) return;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Pen Wise");
        if (!context_) return reportFailed(VoiceError::recordingFailed());
        pa_context_set_state_callback(
            context_, [](pa_context*, void* data) { static_cast<PulseCaptureSource*>(data)->contextChanged(); }, this);
        // Never start a sound server of our own: without one there is simply no input.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            reportFailed(VoiceError::noInputDevice());
    }

    void contextChanged() {
        switch (pa_context_get_state(context_)) {
        case PA_CONTEXT_READY:
            pa_context_set_subscribe_callback(
                context_,
                [](pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* data) {
                    static_cast<PulseCaptureSource*>(data)->serverEvent(type);
                },
                this);
            drop(pa_context_subscribe(context_,
                                      pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                                      nullptr, nullptr));
            opening(pa_context_get_server_info(
                context_,
                [](pa_context*, const pa_server_info* info, void* data) {
                    static_cast<PulseCaptureSource*>(data)->defaultInputFound(info);
                },
                this));
            return;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // The server is gone (or was never there).
            query_ = {};
            if (!opened_) return reportFailed(VoiceError::noInputDevice());
            return reportChanged(std::nullopt, false, true);
        default:
            return;
        }
    }

    void defaultInputFound(const pa_server_info* info) {
        if (!info || !info->default_source_name || !*info->default_source_name)
            return reportFailed(VoiceError::noInputDevice());
        opening(pa_context_get_source_info_by_name(
            context_, info->default_source_name,
            [](pa_context*, const pa_source_info* source, int eol, void* data) {
                static_cast<PulseCaptureSource*>(data)->defaultInputDescribed(source, eol);
            },
            this));
    }

    void defaultInputDescribed(const pa_source_info* info, int eol) {
        if (stream_ || reported_) return;  // the end of the list after the one entry
        // A default that names no source, or a monitor of an output (what the computer plays),
        // is no microphone.
        if (eol != 0 || !info || !info->name || isMonitor(*info) || !pa_sample_spec_valid(&info->sample_spec))
            return reportFailed(VoiceError::noInputDevice());
        input_ = info->name;
        const pa_sample_spec samples = streamSamples(info->sample_spec);
        format_ = pcmFormat(samples);
        const pa_channel_map* map = pa_channel_map_valid(&info->channel_map) ? &info->channel_map : nullptr;
        stream_ = pa_stream_new(context_, "Dictation", &samples, map);
        if (!stream_) return reportFailed(VoiceError::recordingFailed());
        pa_stream_set_state_callback(
            stream_, [](pa_stream*, void* data) { static_cast<PulseCaptureSource*>(data)->streamChanged(); }, this);
        pa_stream_set_read_callback(
            stream_, [](pa_stream*, size_t, void* data) { static_cast<PulseCaptureSource*>(data)->readAvailable(); },
            this);
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(fragmentMicroseconds, &samples));
        // Never moved to another input by the server: an input that leaves ends the stream.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, input_.c_str(), &attributes, flags) < 0) {
            releaseStream();
            reportFailed(VoiceError::recordingFailed());
        }
    }

    void streamChanged() {
        switch (pa_stream_get_state(stream_)) {
        case PA_STREAM_READY:
            // A suspended input (pactl suspend-source) takes the stream and sends nothing: it has
            // not started until it is resumed, if it is before the main thread gives up on it.
            pa_stream_set_suspended_callback(
                stream_, [](pa_stream*, void* data) { static_cast<PulseCaptureSource*>(data)->suspendedChanged(); },
                this);
            return suspendedChanged();
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            if (!opened_) return reportFailed(VoiceError::recordingFailed());
            return askForInputs(true);
        default:
            return;
        }
    }

    void suspendedChanged() {
        if (opened_ || pa_stream_is_suspended(stream_) != 0) return;
        opened_ = true;
        reportOpened(input_);
    }

    void readAvailable() {
        while (stream_ && writer_) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
            if (data) write(static_cast<const char*>(data), bytes);  // else a hole: nothing was recorded there
            pa_stream_drop(stream_);
        }
    }

    void write(const char* data, std::size_t bytes) {
        const std::size_t frameBytes = std::size_t(format_.bytesPerFrame());
        if (partial_.empty() && bytes % frameBytes == 0) return writer_->append(format_, data, bytes / frameBytes);
        partial_.insert(partial_.end(), data, data + bytes);
        const std::size_t frames = partial_.size() / frameBytes;
        if (frames == 0) return;
        writer_->append(format_, partial_.data(), frames);
        partial_.erase(partial_.begin(), partial_.begin() + std::ptrdiff_t(frames * frameBytes));
    }

    // Sources coming and going, and the server's default; volume changes and the like are not ours.
    void serverEvent(pa_subscription_event_type_t type) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        const bool sourceListChanged = facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE;
        if (opened_ && (sourceListChanged || facility == PA_SUBSCRIPTION_EVENT_SERVER)) askForInputs(false);
    }

    // The default input and the list of inputs, asked one question at a time; a change that comes
    // in while a question runs is asked about again once it has been answered.
    void askForInputs(bool streamEnded) {
        query_.streamEnded = query_.streamEnded || streamEnded;
        if (query_.running) {
            query_.again = true;
            return;
        }
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) return reportChanged(std::nullopt, false, true);
        query_.running = true;
        query_.again = false;
        query_.defaultName.clear();
        query_.inputs.clear();
        asked(pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* self = static_cast<PulseCaptureSource*>(data);
                if (info && info->default_source_name) self->query_.defaultName = info->default_source_name;
                self->asked(pa_context_get_source_info_list(
                    self->context_,
                    [](pa_context*, const pa_source_info* source, int eol, void* data) {
                        static_cast<PulseCaptureSource*>(data)->inputListed(source, eol);
                    },
                    self));
            },
            this));
    }

    // A question that could not be sent counts as a server that is gone.
    void asked(pa_operation* operation) {
        if (operation) return pa_operation_unref(operation);
        query_ = {};
        reportChanged(std::nullopt, false, true);
    }

    void inputListed(const pa_source_info* info, int eol) {
        if (eol == 0) {
            if (info && info->name && !isMonitor(*info)) query_.inputs.emplace_back(info->name);
            return;
        }
        const auto& inputs = query_.inputs;
        const auto has = [&](const std::string& name) { return std::ranges::find(inputs, name) != inputs.end(); };
        std::optional<std::string> defaultInput;
        if (!query_.defaultName.empty() && has(query_.defaultName)) defaultInput = query_.defaultName;
        const bool streamEnded = std::exchange(query_.streamEnded, false);
        const bool again = query_.again;
        query_.running = false;
        reportChanged(defaultInput, has(input_), streamEnded);
        if (again) askForInputs(false);
    }

    // `opened`, once: the input that records, or why none does. The two ways stay apart until the
    // call, which GCC 12's optimiser needs to see which member of the expected value is set.
    void reportOpened(std::string input) {
        if (std::exchange(reported_, true)) return;
        if (events_.opened) events_.opened(std::move(input));
    }
    void reportFailed(VoiceError error) {
        if (std::exchange(reported_, true)) return;
        releaseStream();
        if (events_.opened) events_.opened(std::unexpected(std::move(error)));
    }

    void reportChanged(std::optional<std::string> defaultInput, bool stillThere, bool streamEnded) {
        if (opened_ && !closed_ && events_.changed) events_.changed(std::move(defaultInput), stillThere, streamEnded);
    }

    void releaseStream() {
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // An operation whose answer comes to its callback.
    static void drop(pa_operation* operation) {
        if (operation) pa_operation_unref(operation);
    }

    // A question of the opening that could not be sent: the connection is already lost.
    void opening(pa_operation* operation) {
        if (operation) return pa_operation_unref(operation);
        reportFailed(VoiceError::noInputDevice());
    }

    struct Query {
        bool running = false;
        bool again = false;
        bool streamEnded = false;
        std::string defaultName;
        std::vector<std::string> inputs;
    };

    std::shared_ptr<CaptureWriter> writer_;  // none once drained
    const Events events_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string input_;
    PCMFormat format_;
    std::vector<char> partial_;  // the start of a frame the server split
    Query query_;
    bool reported_ = false;  // `opened` was called
    bool opened_ = false;    // audio flows
    bool closed_ = false;
};

}  // namespace

}  // namespace penwise

extern "C" penwise::CaptureSource* penwise_make_capture_source(const std::shared_ptr<penwise::CaptureWriter>* writer,
                                                               const penwise::CaptureSource::Events* events) {
    return new penwise::PulseCaptureSource(*writer, *events);
}
