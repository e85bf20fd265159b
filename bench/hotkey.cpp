// The global hot key's path on a private X server: a key press sent with XTEST until our
// handler runs, beside two floors on the same server: the bare request/reply round trip, and a
// bare client that holds a grab of the same kind (the same modifiers held, another key) on its own
// connection and blocks on its socket. The two grabs are pressed in turns in one loop, so that
// both meet the same load on the machine; median and 99th percentile over 1000 presses each, after
// 50 presses that warm both paths up (the first presses of a process pay for page faults and lazy
// set-up). Our figures are also given as multiples of the bare grabbing client's. On a machine
// busy with other work, run it under `chrt -f 10` (Xvfb inherits it) so that the scheduler's
// delays do not swamp the 99th percentile of either side.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppDriver/DesktopSession.h"
#include "System/HotKeyCenter.h"
#include "System/KeyboardLayout.h"
#include "System/X11.h"
#include "System/X11HotKeyGrabber.h"
#include "bench/support/GuiDesktop.h"

using namespace penwise;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int presses = 1000;
constexpr int warmUp = 50;

double micros(SteadyClock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

bench::GuiDesktop& desktop() { return bench::guiDesktop("penwise_bench_hotkey"); }

// The median and the 99th percentile.
std::pair<double, double> percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

void BM_BareRoundTrip(benchmark::State& state) {
    if (!desktop().session) return state.SkipWithError(desktop().error.c_str());
    xcb_connection_t* c = xcb_connect(desktop().session->display().c_str(), nullptr);
    std::vector<double> samples;
    for (auto _ : state) {
        samples.clear();
        for (int i = 0; i < presses; ++i) {
            const auto start = SteadyClock::now();
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            samples.push_back(micros(SteadyClock::now() - start));
        }
    }
    const auto [median, p99] = percentiles(samples);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    xcb_disconnect(c);
}

// Our grabber and center with Super+Alt+K, and beside them the bare grabbing client with
// Super+Alt+L: grabbed on the root window without owner events, as ours, read with
// xcb_wait_for_event. Each press is measured from just before the XTEST request until our handler
// runs, or until the bare client has the press event in hand.
void BM_HotKeyPressToHandler(benchmark::State& state) {
    if (!desktop().session) return state.SkipWithError(desktop().error.c_str());
    const std::string display = desktop().session->display();
    X11HotKeyGrabber grabber;
    HotKeyCenter center(grabber);
    int handled = 0;
    SteadyClock::time_point handledAt, readAt;
    center.onPress = [&] {
        ++handled;
        handledAt = SteadyClock::now();
    };
    // When the grabber had read the press, to split the path into the X side and our side.
    auto deliver = grabber.pressed;
    grabber.pressed = [&](std::uint32_t id) {
        readAt = SteadyClock::now();
        deliver(id);
    };
    const KeyCombo combo{40, KeyCombo::control | KeyCombo::option};  // Super+Alt+K
    if (!center.register_(combo)) return state.SkipWithError("cannot grab Super+Alt+K");
    const auto layout = KeyboardLayout::current();
    const auto key = *layout->xKeycode(40), bareKey = *layout->xKeycode(37);  // K, L
    const auto super = *layout->xKeycode(59), alt = *layout->xKeycode(58);

    xcb_connection_t* bare = xcb_connect(display.c_str(), nullptr);
    const auto masks = x11::modifierMasks(bare);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(bare)).data->root;
    if (auto* error = xcb_request_check(
            bare, xcb_grab_key_checked(bare, 0, root, std::uint16_t(masks.super | masks.alt), xcb_keycode_t(bareKey),
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC))) {
        std::free(error);
        xcb_disconnect(bare);
        return state.SkipWithError("cannot grab Super+Alt+L");
    }

    xcb_connection_t* sender = xcb_connect(display.c_str(), nullptr);
    auto fake = [&](std::uint8_t type, std::uint32_t code) {
        xcb_test_fake_input(sender, type, std::uint8_t(code), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    };
    auto tap = [&](std::uint32_t code) {
        fake(XCB_KEY_PRESS, code);
        fake(XCB_KEY_RELEASE, code);
        xcb_flush(sender);
    };
    fake(XCB_KEY_PRESS, super);
    fake(XCB_KEY_PRESS, alt);
    std::free(xcb_get_input_focus_reply(sender, xcb_get_input_focus(sender), nullptr));

    // Every wait for a press is bounded by a minute (a loaded machine may be slow; what is
    // measured is the time until the press, never this). One that runs out ends the benchmark
    // with an error that says which side waited.
    auto pressBare = [&]() -> std::optional<double> {
        const auto start = SteadyClock::now();
        const auto deadline = start + testing::kWaitLimit;
        tap(bareKey);
        while (true) {
            // It still blocks in xcb_wait_for_event; poll() before it only bounds the wait.
            xcb_generic_event_t* event = xcb_poll_for_queued_event(bare);
            if (!event) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
                pollfd socket{xcb_get_file_descriptor(bare), POLLIN, 0};
                const int ready = left.count() > 0 ? ::poll(&socket, 1, int(left.count())) : 0;
                if (ready == 0) return std::nullopt;
                if (ready < 0) continue;  // a signal
                event = xcb_wait_for_event(bare);
            }
            if (!event) return std::nullopt;
            const bool press = (event->response_type & 0x7F) == XCB_KEY_PRESS;
            std::free(event);
            if (!press) continue;
            const double elapsed = micros(SteadyClock::now() - start);
            // Then, as our grabber does after its handler, it reads what has come meanwhile
            // (the release, if it is there): a release that comes later is read in the next
            // press's time, on both sides.
            while (xcb_generic_event_t* later = xcb_poll_for_event(bare)) std::free(later);
            return elapsed;
        }
    };
    QTimer guard;  // wakes the loop now and then, so that a lost press cannot hang the benchmark
    guard.start(std::chrono::milliseconds(200));
    std::vector<double> toRead;
    auto pressOurs = [&]() -> std::optional<double> {
        const int before = handled;
        const auto start = SteadyClock::now();
        tap(key);
        while (handled == before) {
            if (SteadyClock::now() - start > testing::kWaitLimit) return std::nullopt;
            // Sleeps until an event comes, as the application's loop does (the overload with a
            // time limit does not sleep: it spins, and a spinning thread on a busy machine loses
            // whole scheduler ticks).
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        toRead.push_back(micros(readAt - start));
        return micros(handledAt - start);
    };

    std::vector<double> ours, bareSamples;
    const char* lost = nullptr;  // which wait ran out
    for (auto _ : state) {
        ours.clear();
        bareSamples.clear();
        toRead.clear();
        for (int i = 0; i < warmUp + presses && !lost; ++i) {
            // In turns, and each one first every other time, so that neither always follows the other.
            std::optional<double> a, b;
            if (i % 2 == 0) {
                a = pressOurs();
                b = pressBare();
            } else {
                b = pressBare();
                a = pressOurs();
            }
            if (!a) lost = "our handler got no press within a minute";
            if (!b) lost = "the bare grabbing client got no press within a minute";
            if (lost || i < warmUp) continue;
            ours.push_back(*a);
            bareSamples.push_back(*b);
        }
    }
    fake(XCB_KEY_RELEASE, alt);
    fake(XCB_KEY_RELEASE, super);
    std::free(xcb_get_input_focus_reply(sender, xcb_get_input_focus(sender), nullptr));
    xcb_disconnect(sender);
    xcb_disconnect(bare);
    if (lost) return state.SkipWithError(lost);

    const auto [median, p99] = percentiles(ours);
    const auto [floorMedian, floorP99] = percentiles(bareSamples);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    // When the grabber read the press from its socket; the rest is the hand-over to the handler.
    state.counters["read_median_us"] = percentiles(toRead).first;
    state.counters["bare_grab_median_us"] = floorMedian;
    state.counters["bare_grab_p99_us"] = floorP99;
    state.counters["x_bare_grab_median"] = median / floorMedian;
    state.counters["x_bare_grab_p99"] = p99 / floorP99;
}

}  // namespace

BENCHMARK(BM_BareRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotKeyPressToHandler)->Iterations(1)->Unit(benchmark::kMillisecond);
