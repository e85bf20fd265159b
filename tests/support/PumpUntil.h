#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace penwise::testing {

// Runs the event loop until `done` holds, or for `limit` of real time (false then). The loop
// sleeps until an event comes and looks again at least every 10 ms, for what no event of this
// thread announces (another thread's work). It never spins: a processEvents with a time limit
// returns at once when nothing is queued, and a loop around it keeps a processor busy, which on a
// loaded machine is taken from the programs a test waits for.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (clock.elapsed() >= limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace penwise::testing
