// Showing the quick panel: from the call to the window mapped with the keyboard focus, on a
// private Xvfb + openbox desktop, beside a bare frameless Qt Quick window shown the same way
// (the floor). Each showing starts with another client's window holding the focus.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "AppDriver/DesktopSession.h"
#include "System/PanelWindowSystem.h"
#include "UI/QuickPanelController.h"

namespace {

using penwise::testing::DesktopSession;
using Clock = std::chrono::steady_clock;

constexpr int kShowings = 200;

DesktopSession* desktop() {
    static DesktopSession* session = [] {
        std::string error;
        DesktopSession* s = DesktopSession::shared({}, error);
        if (s == nullptr) {
            std::fprintf(stderr, "no desktop session: %s\n", error.c_str());
            std::exit(1);
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("QT_QUICK_BACKEND", "software");
        static int argc = 1;
        static char name[] = "penwise_bench_panel";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        return s;
    }();
    return session;
}

// Every wait is bounded: one that runs out says what it waited for and ends the program.
[[noreturn]] void giveUp(const char* what) {
    std::fprintf(stderr, "waited %llds for %s; giving up\n",
                 static_cast<long long>(penwise::testing::kWaitLimit.count()), what);
    std::exit(1);
}

std::uint32_t focusHolder() {
    static std::uint32_t id = [] {
        desktop()->spawn({"xlogo", "-geometry", "300x200+40+40"});
        const std::uint32_t window = desktop()->waitForVisibleWindow("xlogo");
        if (window == 0) giveUp("the xlogo window to show");
        return window;
    }();
    return id;
}

template <typename Ready>
void spin(Ready ready, const char* what) {
    const auto deadline = Clock::now() + penwise::testing::kWaitLimit;
    QTimer wake;  // wakes the wait below now and then to look at the clock
    wake.start(100);
    while (!ready()) {
        if (Clock::now() >= deadline) giveUp(what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Runs `show` 200 times, each from the other client's focus, and reports the median and the 99th
// percentile of show → exposed and focused.
template <typename Show, typename Hide>
void measure(benchmark::State& state, QWindow& window, Show show, Hide hide) {
    const std::uint32_t other = focusHolder();
    std::vector<double> ms;
    for (auto _ : state) {
        ms.clear();
        for (int i = 0; i < kShowings; ++i) {
            if (desktop()->run({"xdotool", "windowactivate", "--sync", std::to_string(other)}) != 0)
                giveUp("xlogo to take the focus");
            spin([&] { return QGuiApplication::focusWindow() == nullptr; }, "the focus to leave this program");
            const std::uint32_t time = desktop()->serverTime();
            const auto start = Clock::now();
            show(time);
            spin([&] { return window.isExposed() && QGuiApplication::focusWindow() == &window; },
                 "the shown window to be exposed with the focus");
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            hide();
            spin([&] { return !window.isExposed(); }, "the hidden window to be unexposed");
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_QuickPanelShow(benchmark::State& state) {
    desktop();
    penwise::QuickPanelController controller({});
    measure(
        state, controller.panel(), [&](std::uint32_t time) { controller.show(time); }, [&] { controller.hide(); });
}

void BM_BareQuickWindowShow(benchmark::State& state) {
    desktop();
    QQuickWindow window;
    window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setGeometry(100, 100, 716, 100);
    measure(
        state, window,
        [&](std::uint32_t time) {
            window.show();
            window.raise();
            penwise::panelx11::activate(static_cast<std::uint32_t>(window.winId()), time,
                                        penwise::panelx11::Source::application);
        },
        [&] { window.hide(); });
}

BENCHMARK(BM_BareQuickWindowShow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickPanelShow)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
