// The global hot key's path on a private X server: a key press sent with XTEST until our
// handler runs on the main loop, beside two floors on the same server: the bare request/reply
// round trip, and a bare client that grabs a key on its own connection and blocks on its socket.
// Median and 99th percentile over 200 presses each, after 20 presses that warm both paths up
// (the first presses of a process pay for page faults and lazy set-up). Our figures are also
// given as multiples of the bare grabbing client's, measured in the same run. On a machine busy
// with other work, run it under `chrt -f 10` (Xvfb inherits it) so that the scheduler's delays do not
// swamp the 99th percentile of either side.
#include <benchmark/benchmark.h>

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
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "AppDriver/DesktopSession.h"
#include "System/HotKeyCenter.h"
#include "System/KeyboardLayout.h"
#include "System/X11HotKeyGrabber.h"

using namespace penwise;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int presses = 200;
constexpr int warmUp = 20;

// The bare grabbing client's figures, for the ratio printed beside ours.
double bareGrabMedian = 0, bareGrabP99 = 0;

struct Desktop {
    std::unique_ptr<testing::DesktopSession> session;
    std::string error;
    Desktop() {
        session = testing::DesktopSession::start({}, error);
        if (!session) return;
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "penwise_bench_hotkey";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
};

Desktop& desktop() {
    static Desktop d;
    return d;
}

std::pair<double, double> report(benchmark::State& state, std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    return {median, p99};
}

void BM_BareRoundTrip(benchmark::State& state) {
    if (!desktop().session) return state.SkipWithError(desktop().error.c_str());
    xcb_connection_t* c = xcb_connect(desktop().session->display().c_str(), nullptr);
    std::vector<double> micros;
    for (auto _ : state) {
        micros.clear();
        for (int i = 0; i < presses; ++i) {
            const auto start = SteadyClock::now();
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
        }
    }
    report(state, micros);
    xcb_disconnect(c);
}

void BM_HotKeyPressToHandler(benchmark::State& state) {
    if (!desktop().session) return state.SkipWithError(desktop().error.c_str());
    X11HotKeyGrabber grabber;
    HotKeyCenter center(grabber);
    int handled = 0;
    center.onPress = [&] { ++handled; };
    // When the event filter saw the press, to split the path into the X side and our side.
    SteadyClock::time_point filtered;
    auto deliver = grabber.pressed;
    grabber.pressed = [&](std::uint32_t id) {
        filtered = SteadyClock::now();
        deliver(id);
    };
    std::vector<double> toFilter;
    const KeyCombo combo{40, KeyCombo::control | KeyCombo::option};  // Super+Alt+K
    if (!center.register_(combo)) return state.SkipWithError("cannot grab Super+Alt+K");
    const auto layout = KeyboardLayout::current();
    const auto key = *layout->xKeycode(40), super = *layout->xKeycode(59), alt = *layout->xKeycode(58);

    xcb_connection_t* c = xcb_connect(desktop().session->display().c_str(), nullptr);
    auto fake = [&](std::uint8_t type, std::uint32_t code) {
        xcb_test_fake_input(c, type, std::uint8_t(code), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    };
    fake(XCB_KEY_PRESS, super);
    fake(XCB_KEY_PRESS, alt);
    xcb_flush(c);

    QTimer guard;  // wakes the loop now and then, so that a lost press cannot hang the benchmark
    guard.start(std::chrono::milliseconds(200));
    std::vector<double> micros;
    for (auto _ : state) {
        micros.clear();
        for (int i = 0; i < warmUp + presses; ++i) {
            const int before = handled;
            const auto start = SteadyClock::now();
            fake(XCB_KEY_PRESS, key);
            fake(XCB_KEY_RELEASE, key);
            xcb_flush(c);
            while (handled == before) {
                if (SteadyClock::now() - start > std::chrono::seconds(5))
                    return state.SkipWithError("a press did not reach the handler");
                // Sleeps until an event comes, as the application's loop does (the overload
                // with a time limit does not sleep: it spins, and a spinning thread on a busy
                // machine loses whole scheduler ticks).
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
            if (i < warmUp) continue;
            micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
            toFilter.push_back(std::chrono::duration<double, std::micro>(filtered - start).count());
        }
    }
    std::sort(toFilter.begin(), toFilter.end());
    // When the grabber read the press from its socket; the rest is the hand-over to the handler.
    state.counters["read_median_us"] = toFilter[toFilter.size() / 2];
    fake(XCB_KEY_RELEASE, alt);
    fake(XCB_KEY_RELEASE, super);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    const auto [median, p99] = report(state, micros);
    if (bareGrabMedian > 0) {
        state.counters["x_bare_grab_median"] = median / bareGrabMedian;
        state.counters["x_bare_grab_p99"] = p99 / bareGrabP99;
    }
}

// The same press seen by a bare xcb client that holds the grab itself and blocks on its
// socket: what the X side costs without an event loop.
void BM_BareGrabPressToEvent(benchmark::State& state) {
    if (!desktop().session) return state.SkipWithError(desktop().error.c_str());
    const auto layout = KeyboardLayout::current();
    const auto key = *layout->xKeycode(37);  // L, grabbed without modifiers
    xcb_connection_t* grabber = xcb_connect(desktop().session->display().c_str(), nullptr);
    xcb_connection_t* sender = xcb_connect(desktop().session->display().c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(grabber)).data->root;
    if (auto* error = xcb_request_check(grabber, xcb_grab_key_checked(grabber, 1, root, 0, xcb_keycode_t(key),
                                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC))) {
        std::free(error);
        return state.SkipWithError("cannot grab L");
    }
    std::vector<double> micros;
    for (auto _ : state) {
        micros.clear();
        for (int i = 0; i < warmUp + presses; ++i) {
            const auto start = SteadyClock::now();
            xcb_test_fake_input(sender, XCB_KEY_PRESS, std::uint8_t(key), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(sender, XCB_KEY_RELEASE, std::uint8_t(key), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_flush(sender);
            while (true) {
                xcb_generic_event_t* event = xcb_wait_for_event(grabber);
                if (!event) return state.SkipWithError("connection lost");
                const bool press = (event->response_type & 0x7F) == XCB_KEY_PRESS;
                std::free(event);
                if (press) break;
            }
            if (i < warmUp) continue;
            micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
        }
    }
    std::tie(bareGrabMedian, bareGrabP99) = report(state, micros);
    xcb_disconnect(sender);
    xcb_disconnect(grabber);
}

}  // namespace

BENCHMARK(BM_BareRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareGrabPressToEvent)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotKeyPressToHandler)->Iterations(1)->Unit(benchmark::kMillisecond);
