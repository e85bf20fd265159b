#pragma once

#include <functional>
#include <stop_token>
#include <utility>

#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"

namespace penwise {

// One blocking job on its own worker thread. The job receives a stop token; its result is
// handed to `done` on the executor, unless the task was cancelled (or destroyed) first, in
// which case the result is dropped.
//
// Cancelling (cancel(), replacing the task, destroying it) returns at once: it asks the job to
// stop and ends the task's Lifetime, so that `done` never runs; it does not wait. The job then
// finishes on its own, and its closure is destroyed on its worker thread. So a job takes by
// value (or by shared pointer) what it uses, never its owner, and everything it refers to
// (the executor, the service client) must outlive it: the application's stop, and every test's
// teardown, call joinAll() before those go.
class BackgroundTask {
public:
    BackgroundTask() = default;
    BackgroundTask(BackgroundTask&&) noexcept = default;
    BackgroundTask& operator=(BackgroundTask&& other) noexcept {
        if (this != &other) {
            cancel();
            lifetime_ = std::move(other.lifetime_);
            stop_ = std::exchange(other.stop_, std::stop_source(std::nostopstate));
        }
        return *this;
    }
    ~BackgroundTask() { cancel(); }

    template <class Work, class Done>
    [[nodiscard]] static BackgroundTask start(Executor& executor, Work work, Done done) {
        BackgroundTask task;
        task.stop_ = std::stop_source();
        spawn([&executor, guard = task.lifetime_.guard(), stop = task.stop_.get_token(), work = std::move(work),
               done = std::move(done)]() mutable {
            auto result = work(stop);
            if (!guard.alive()) return;  // nobody wants it; the executor may be going too
            executor.post(guard.bind(
                [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); }));
        });
        return task;
    }

    // Stops the job and drops its result, without waiting. Safe to call more than once.
    void cancel() {
        lifetime_.end();
        stop_.request_stop();
    }

    // Started, and neither cancelled nor moved from.
    bool active() const { return stop_.stop_possible() && !stop_.stop_requested() && !lifetime_.ended(); }

    // Waits until every job started so far (by any task, cancelled or not) has finished and its
    // thread has ended. Called by the application before the executor and the services go, and
    // by test teardown. Called from a job (or from a destructor its closure runs), it waits for
    // every other job.
    static void joinAll();
    // Jobs that have not finished yet.
    static std::size_t runningCount();

private:
    // Runs `job` on a new thread known to joinAll(); the job's closure is destroyed on that
    // thread before the job counts as finished.
    static void spawn(std::move_only_function<void()> job);

    Lifetime lifetime_;
    std::stop_source stop_{std::nostopstate};
};

}  // namespace penwise
