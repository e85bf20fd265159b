/*
 * Queues tasks with a due time in virtual time and runs them on whichever thread calls one of the
 * run methods. These all take entries through `popDue`, which also moves the clock, and run each
 * task with `mutex_` released, so a task may post more work or read `now()`. Posts from other
 * threads wake `waitForPosts` through `posted_`.
 */
#include "tests/support/ManualExecutor.h"

#include <algorithm>

#include "Core/Async/BackgroundTask.h"
#include "Core/Foundation/Dates.h"

namespace penwise::testing {

ManualExecutor::ManualExecutor(Date start) : now_(start) {}

ManualExecutor::~ManualExecutor() { BackgroundTask::joinAll(); }

Date ManualExecutor::defaultStart() { return *parseRFC3339Date("2024-05-01T10:00:00Z"); }

void ManualExecutor::post(Task task) { postAfter(Duration::zero(), std::move(task)); }

Executor::Handle ManualExecutor::postAfter(Duration delay, Task task) {
    Handle handle = Handle::started();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Entry{now_ + std::chrono::duration_cast<std::chrono::microseconds>(delay), sequence_++,
                               std::move(task), handle});
    }
    posted_.notify_all();
    return handle;
}

Date ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualExecutor::popDue(Date until, Entry& out) {
    std::lock_guard lock(mutex_);
    auto best = queue_.end();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        // Entries are kept in posting order, not sorted, so each pop scans them all; the sequence
        // number settles equal due times.
        if (it->due > until) continue;
        if (best == queue_.end() || it->due < best->due || (it->due == best->due && it->sequence < best->sequence))
            best = it;
    }
    if (best == queue_.end()) return false;
    out = std::move(*best);
    queue_.erase(best);
    // The clock only moves forward here: an entry already overdue runs at the present time.
    if (out.due > now_) now_ = out.due;
    return true;
}

std::size_t ManualExecutor::runReady() {
    std::size_t ran = 0;
    Entry e;
    while (popDue(now(), e)) {
        if (!e.handle.isCancelled()) {
            e.task();
            ++ran;
        }
    }
    return ran;
}

void ManualExecutor::advance(std::chrono::microseconds by) {
    // With tasks due in 2 s and 5 s, advancing by 5 s runs the first at +2 s; if it posts another
    // with a 1 s delay, that one runs at +3 s, before the second.
    const Date target = now() + by;
    Entry e;
    while (popDue(target, e))
        if (!e.handle.isCancelled()) e.task();
    std::lock_guard lock(mutex_);
    now_ = target;
}

void ManualExecutor::runAll() {
    Entry e;
    while (popDue(Date::max(), e))
        if (!e.handle.isCancelled()) e.task();
}

bool ManualExecutor::waitForPosts(std::chrono::milliseconds limit) {
    {
        std::unique_lock lock(mutex_);
        const bool due = posted_.wait_for(lock, limit, [&] {
            return std::any_of(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.due <= now_; });
        });
        if (!due) return false;
    }
    // The lock's scope has ended by now, since `popDue` takes the same mutex.
    runReady();
    return true;
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    runReady();
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Only the time left is waited for, so repeated posts cannot stretch the limit; `done`
        // gets a last look when it runs out.
        if (left <= std::chrono::milliseconds::zero() || !waitForPosts(left)) return done();
    }
    return true;
}

// Cancelled entries count too until a run method pops and drops them.
std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace penwise::testing
