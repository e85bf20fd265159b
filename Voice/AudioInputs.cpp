/*
 * Keeps a connection to the PulseAudio server, lists its real inputs and reports when that list or
 * the server's defaults may have changed. A libpulse thread runs the callbacks, while callers take
 * the loop's lock, start a request and sleep in waitFor() until a callback signals them or the
 * time limit passes. connect() returns an object only once the context is ready and the
 * subscription request has ended. A change notice carries no data: current() has to be asked
 * again.
 */
#include "Voice/AudioInputs.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>

namespace penwise {

namespace {

// PulseAudio names the monitor of an output after that output with ".monitor" added; such a source
// records what is being played, not a microphone.
bool isMonitorName(const std::string& name) { return name.ends_with(".monitor"); }

}  // namespace

// The libpulse callbacks hold a raw pointer to this object. It lives on the heap, so its address
// stays the same when the unique_ptr moves from connect() into AudioInputs.
struct AudioInputs::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Runs on the loop's thread, so it must not call current() or connected(): libpulse does not
    // allow its lock to be taken from that thread.
    std::function<void()> onChange;
    bool started = false;

    // Also cleans up after a connect() that stopped halfway, so each handle is checked or known to
    // be set.
    ~Impl() {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        if (context) {
            // Callbacks are removed before disconnecting, because the disconnect itself changes
            // the state and would otherwise reach onChange.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        // The lock has to be released before the stop, which waits for the loop's thread; that
        // thread needs the lock to finish.
        pa_threaded_mainloop_unlock(loop);
        if (started) pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    static void stateChanged(pa_context* context, void* data) {
        auto* self = static_cast<Impl*>(data);
        const auto state = pa_context_get_state(context);
        // Losing the server counts as a change of inputs. During connect() onChange is still
        // empty, so a refused connection only wakes the waiter.
        if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->onChange) self->onChange();
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    // A source event passes when a source is new or removed, but not when it merely changed.
    // Server events pass whatever their kind, as the default source is part of the server's state.
    static void subscribed(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* data) {
        auto* self = static_cast<Impl*>(data);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Sources coming and going, and the server's default; volume changes and the like are not ours.
        const bool sourceListChanged = facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE;
        if ((sourceListChanged || facility == PA_SUBSCRIPTION_EVENT_SERVER) && self->onChange) self->onChange();
    }

    // With the loop locked: waits until `done` holds, at most `serverLimit`; whether it holds.
    // A server that accepted the connection and then stopped answering must not hold us for ever.
    template <class Done>
    bool waitFor(Done done) {
        // Lives on this stack frame, so the timer that points to it is freed, still under the
        // lock, before the function returns.
        struct Expiry {
            pa_threaded_mainloop* loop;
            bool expired = false;
        } expiry{loop};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        timeval when{};
        pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(std::chrono::microseconds(serverLimit).count()));
        pa_time_event* timer = api->time_new(
            api, &when,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
                auto* e = static_cast<Expiry*>(data);
                e->expired = true;
                pa_threaded_mainloop_signal(e->loop, 0);
            },
            &expiry);
        while (!done() && !expiry.expired) pa_threaded_mainloop_wait(loop);
        if (timer) api->time_free(timer);
        // Asked once more instead of returning the timer's flag: an answer that arrived together
        // with the expiry still counts.
        return done();
    }

    // Runs `op` to its end with the loop locked; an answer that does not come in time is given up
    // (its callback is then never called). Whether it ended.
    bool await(pa_operation* op) {
        if (!op) return false;
        // Ended means no longer running, which includes an operation cancelled by a lost
        // connection. True is therefore no promise that the callback delivered data.
        const bool ended = waitFor([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        // Needed because the callback's data may be on the caller's stack, as the Query in
        // current() is; a late answer would write to a frame that is gone.
        if (!ended) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ended;
    }
};

bool AudioInputs::Snapshot::contains(const std::string& name) const {
    return std::find(inputs.begin(), inputs.end(), name) != inputs.end();
}

AudioInputs::AudioInputs(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioInputs::~AudioInputs() = default;

std::unique_ptr<AudioInputs> AudioInputs::connect(std::function<void()> onChange) {
    auto impl = std::make_unique<Impl>();
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) return nullptr;
    impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "Pen Wise");
    if (!impl->context) return nullptr;
    pa_context_set_state_callback(impl->context, &Impl::stateChanged, impl.get());
    // Never start a sound server of our own: without one there is simply no input.
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    // The thread starts only here, so the setup above needs no lock; from here on the context is
    // touched only with the lock held.
    if (pa_threaded_mainloop_start(impl->loop) < 0) return nullptr;
    impl->started = true;

    pa_threaded_mainloop_lock(impl->loop);
    Impl* held = impl.get();
    // Ends on failure as well as on success, so a refused connection does not use up the time
    // limit. The state is read again below to tell the two apart.
    impl->waitFor([held] {
        return !PA_CONTEXT_IS_GOOD(pa_context_get_state(held->context)) ||
               pa_context_get_state(held->context) == PA_CONTEXT_READY;
    });
    bool ready = pa_context_get_state(impl->context) == PA_CONTEXT_READY;
    if (ready) {
        pa_context_set_subscribe_callback(impl->context, &Impl::subscribed, impl.get());
        ready = impl->await(pa_context_subscribe(
            impl->context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            [](pa_context*, int, void* data) { pa_threaded_mainloop_signal(static_cast<Impl*>(data)->loop, 0); },
            impl.get()));
        // Set after the subscription request is over, so nothing is reported while connecting.
        impl->onChange = std::move(onChange);
    }
    pa_threaded_mainloop_unlock(impl->loop);
    if (!ready) return nullptr;
    return std::unique_ptr<AudioInputs>(new AudioInputs(std::move(impl)));
}

bool AudioInputs::connected() const {
    pa_threaded_mainloop_lock(impl_->loop);
    const bool ready = pa_context_get_state(impl_->context) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(impl_->loop);
    return ready;
}

// Blocks for up to `serverLimit` per request, and there are two. The list is asked for only if the
// first request ended; without a ready connection the snapshot is empty.
AudioInputs::Snapshot AudioInputs::current() {
    struct Query {
        Impl* impl;
        std::string defaultName;
        std::vector<std::string> inputs;
    } query{impl_.get(), {}, {}};

    pa_threaded_mainloop_lock(impl_->loop);
    if (pa_context_get_state(impl_->context) == PA_CONTEXT_READY &&
        impl_->await(pa_context_get_server_info(
            impl_->context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* q = static_cast<Query*>(data);
                // The strings belong to libpulse and last only for the callback, so they are
                // copied here.
                if (info && info->default_source_name) q->defaultName = info->default_source_name;
                pa_threaded_mainloop_signal(q->impl->loop, 0);
            },
            &query))) {
        impl_->await(pa_context_get_source_info_list(
            impl_->context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto* q = static_cast<Query*>(data);
                // Called once per source with `eol` 0, then once with a nonzero `eol` and no
                // source, for the end or an error. Monitors are dropped both by their link to an
                // output and by name.
                if (eol == 0 && info && info->name && info->monitor_of_sink == PA_INVALID_INDEX &&
                    !isMonitorName(info->name))
                    q->inputs.emplace_back(info->name);
                pa_threaded_mainloop_signal(q->impl->loop, 0);
            },
            &query));
    }
    pa_threaded_mainloop_unlock(impl_->loop);

    Snapshot snapshot;
    snapshot.inputs = std::move(query.inputs);
    // The server's default may be a monitor, which the list above leaves out; then no default
    // input is set even if other inputs exist.
    if (!query.defaultName.empty() && snapshot.contains(query.defaultName)) snapshot.defaultInput = query.defaultName;
    return snapshot;
}

}  // namespace penwise
