#pragma once

#include <chrono>
#include <functional>

namespace penwise::bench {

// Runs the event loop until `done` holds or `limit` has passed; true when `done` held. `done` is
// asked each time the loop has handled what came and is about to sleep, so the thread sleeps
// between events: QCoreApplication::processEvents with a time limit never sleeps, and a loop
// around it spins a whole core during the very measurement it waits for.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace penwise::bench
