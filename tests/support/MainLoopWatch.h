#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace penwise::testing {

// How long the main thread waited for something other than the next turn of its event loop (a
// timer every 5 ms): the longest time it slept between two turns, from construction until
// longestWait() is asked, that moment included. Time it ran, or was ready to run while a busy
// machine's other threads had the processors, does not count: the kernel's schedule statistics
// of the thread tell them apart, so a check holds at any load.
class MainLoopWatch {
public:
    // A wait of the main thread that a check must not let through: far above the timer's own
    // sleep, far below what a server holding a start would cost.
    static constexpr std::chrono::milliseconds stall{500};

    MainLoopWatch() {
        clock_.start();
        last_ = sample();
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { turn(); });
        timer_.start(5);
    }

    std::chrono::milliseconds longestWait() {
        turn();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(longest_));
    }

private:
    struct Sample {
        qint64 wall = 0;
        qint64 running = 0;  // on a processor
        qint64 ready = 0;    // runnable, waiting for one
    };

    // Read on the main thread, which is the one both the timer and longestWait() run on. Without
    // the statistics (a kernel built without them) all time between turns counts as waiting.
    Sample sample() const {
        Sample s{clock_.nsecsElapsed(), 0, 0};
        std::ifstream("/proc/thread-self/schedstat") >> s.running >> s.ready;
        return s;
    }

    void turn() {
        const Sample now = sample();
        const qint64 waited = (now.wall - last_.wall) - (now.running - last_.running) - (now.ready - last_.ready);
        longest_ = std::max(longest_, waited);
        last_ = now;
    }

    QElapsedTimer clock_;
    QTimer timer_;
    Sample last_;
    qint64 longest_ = 0;  // nanoseconds
};

// Threads of this process.
inline int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

}  // namespace penwise::testing
