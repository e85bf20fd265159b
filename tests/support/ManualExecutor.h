#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "Core/Async/Executor.h"
#include "Core/Foundation/Clock.h"

namespace penwise::testing {

// An executor and clock in virtual time. Tasks run only when the test runs them, in the
// order of their due time and then of posting. Posting is safe from any thread, so results
// of real worker threads arrive here too; `waitForPosts` blocks until one does.
class ManualExecutor final : public Executor, public Clock {
public:
    explicit ManualExecutor(Date start = defaultStart());
    // Waits for every BackgroundTask job to finish first (BackgroundTask::joinAll()), so that
    // none posts to this executor or uses what the test set up after the test has ended.
    ~ManualExecutor() override;

    static Date defaultStart();

    void post(Task task) override;
    Handle postAfter(Duration delay, Task task) override;
    Date now() const override;

    // Runs every task due now, including those that running tasks post for now.
    std::size_t runReady();
    // Moves time forward by `by`, running each task when its time comes.
    void advance(std::chrono::microseconds by);
    // Runs everything, moving time as far as the last task needs.
    void runAll();
    // Waits (in real time, at most `limit`) until a task is due now, then runs what is ready.
    bool waitForPosts(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Keeps running ready tasks until `done` holds, waiting for worker posts as needed.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

    std::size_t pendingCount() const;

private:
    struct Entry {
        Date due;
        std::uint64_t sequence;
        Task task;
        Handle handle;
    };
    bool popDue(Date until, Entry& out);

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    Date now_;
    std::uint64_t sequence_ = 0;
    std::vector<Entry> queue_;
};

}  // namespace penwise::testing
