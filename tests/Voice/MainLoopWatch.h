#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace penwise::testing {

// How long the main thread held its event loop: the longest gap between two turns of it (a timer
// every 5 ms), from construction until longestGap() is asked, that moment included.
class MainLoopWatch {
public:
    // A stall of the main thread that a check must not let through; far above what a busy
    // machine's scheduler delays a turn by, far below what a server holding a start would cost.
    static constexpr std::chrono::milliseconds stall{1000};

    MainLoopWatch() {
        clock_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { turn(); });
        timer_.start(5);
    }

    std::chrono::milliseconds longestGap() {
        turn();
        return std::chrono::milliseconds(longest_);
    }

private:
    void turn() {
        const qint64 now = clock_.elapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// Threads of this process.
inline int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

}  // namespace penwise::testing
