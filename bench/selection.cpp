// How long quitting waits for the clipboard's readers while an owner still holds them, on a
// private X server: from the end of the event loop (QCoreApplication::exit, which brings
// aboutToQuit) until every worker has been joined, as the application's stop joins them, with a
// read of the paste source (SystemPasteText) or of the pasteboard (SystemPasteboard) under way
// against an owner that trickles its text by INCR (4 bytes every 200 ms: some 11 s for the whole),
// one that keeps its answer, and one whose transfer a read gave up for a new owner and still
// drains. The goal is the reader's leave grace (x11::SelectionReader::leaveGrace, 1 s) plus a
// little, under 2 s, whatever the owner does; median and longest of a few rounds each. A round in
// which the owner finished, or the read reached its own bound, before the join ended fails the
// benchmark: the end waited for the owner.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppDriver/DesktopSession.h"
#include "AppDriver/Subprocess.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "System/SystemPasteText.h"
#include "System/SystemPasteboard.h"
#include "bench/support/GuiDesktop.h"
#include "bench/support/WaitFor.h"

using namespace penwise;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int rounds = 5;
// The reads' own bound: far beyond the leave grace, and past the trickled transfer's end, so that
// only the leave can end a read before its owner has finished.
constexpr std::chrono::seconds readBound{60};

bench::GuiDesktop& desktop() { return bench::guiDesktop("penwise_bench_selection"); }

const std::string& trickledText() {
    static const std::string text = [] {
        std::string t;
        while (t.size() < 220) t += "The parcel will arrive on Thursday morning. ";
        return t;
    }();
    return text;
}

enum class Reader { pasteSource, pasteboard };
enum class Owner { trickles, keepsItsAnswer, drainedAfterAHandOver };

struct Scene {
    Reader reader;
    Owner owner;
};

// Starts the owner, a read of it, and waits until the read is where the scene wants it; the
// reader (kept in `keep`) stays until the join. Empty, or what went wrong.
std::string setUp(const Scene& scene, Executor& executor, std::unique_ptr<testing::Subprocess>& owner,
                  std::shared_ptr<void>& keep) {
    std::vector<std::string> argv{PENWISE_CLIPBOARD_OWNER, "--stay", "--text", trickledText()};
    if (scene.owner == Owner::keepsItsAnswer) {
        argv.push_back("--hold");  // with --stay, no line ever lets it go
    } else {
        argv.insert(argv.end(), {"--trickle", "200"});
    }
    if (scene.owner == Owner::drainedAfterAHandOver) argv.insert(argv.end(), {"--on-text", "handover"});

    std::int64_t before = 0;
    std::shared_ptr<SystemPasteboard> pasteboard;
    if (scene.reader == Reader::pasteboard) {
        pasteboard = std::make_shared<SystemPasteboard>(executor, readBound);
        before = pasteboard->changeCount();
        keep = pasteboard;
    }
    owner = std::make_unique<testing::Subprocess>(argv, testing::Subprocess::Options{.captureOutput = true});
    const auto is = [](std::string expected) {
        return [expected](const std::string& line) { return line == expected; };
    };
    if (!owner->waitForLine(is("ready"), testing::kWaitLimit)) return "the owner did not take the clipboard";

    // Told when the read is given up or done, which may come after this returns.
    const auto gaveUp = std::make_shared<bool>(false);
    if (pasteboard) {
        if (!bench::waitFor([&] { return pasteboard->changeCount() != before; }, testing::kWaitLimit))
            return "the pasteboard was not told of the owner";
        if (pasteboard->contentReady([gaveUp] { *gaveUp = true; })) return "the content was in at once";
    } else {
        auto source = std::make_shared<SystemPasteText>(executor, readBound);
        source->readText(PasteTextSource::Selection::clipboard, [](std::optional<std::string>) {});
        keep = source;
    }
    const char* asked = scene.owner == Owner::keepsItsAnswer ? "request TARGETS" : "request UTF8_STRING";
    if (!owner->waitForLine(is(asked), testing::kWaitLimit)) return std::string("the owner got no ") + asked;
    // The read gives the transfer up once the pasteboard has heard of the new owner.
    if (scene.owner == Owner::drainedAfterAHandOver && !bench::waitFor([&] { return *gaveUp; }, testing::kWaitLimit))
        return "the read was not given up for the new owner";
    return {};
}

void BM_QuitToWorkersJoined(benchmark::State& state, Scene scene) {
    if (!desktop().session) return state.SkipWithError(desktop().error.c_str());
    QtExecutor executor;
    std::vector<double> samples;
    std::string failure;
    for (auto _ : state) {
        for (int round = 0; round < rounds && failure.empty(); ++round) {
            std::unique_ptr<testing::Subprocess> owner;
            std::shared_ptr<void> reader;
            failure = setUp(scene, executor, owner, reader);
            if (!failure.empty()) break;

            SteadyClock::time_point quitAt;
            QTimer::singleShot(0, QCoreApplication::instance(), [&] {
                quitAt = SteadyClock::now();
                QCoreApplication::exit(0);
            });
            QCoreApplication::exec();
            BackgroundTask::joinAll();
            samples.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - quitAt).count());

            const auto lines = owner->lines();
            if (std::find(lines.begin(), lines.end(), "ended") != lines.end())
                failure = "the end waited until the owner had ended its transfer";
            else if (samples.back() >= std::chrono::duration<double, std::milli>(readBound).count())
                failure = "the end waited until the read's own bound";
            owner->terminate();
            reader.reset();
            QCoreApplication::processEvents();  // the reads' results, which nobody takes
        }
    }
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["longest_ms"] = samples.back();
}

}  // namespace

BENCHMARK_CAPTURE(BM_QuitToWorkersJoined, paste_source_owner_trickles, Scene{Reader::pasteSource, Owner::trickles})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuitToWorkersJoined, paste_source_owner_keeps_its_answer,
                  Scene{Reader::pasteSource, Owner::keepsItsAnswer})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuitToWorkersJoined, pasteboard_owner_trickles, Scene{Reader::pasteboard, Owner::trickles})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuitToWorkersJoined, pasteboard_owner_keeps_its_answer,
                  Scene{Reader::pasteboard, Owner::keepsItsAnswer})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuitToWorkersJoined, pasteboard_read_given_up_still_drained,
                  Scene{Reader::pasteboard, Owner::drainedAfterAHandOver})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
