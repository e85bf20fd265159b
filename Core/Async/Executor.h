#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Core/Async/Lifetime.h"

namespace penwise {

// Runs work on the main thread. Worker threads post their results here; timers are
// postAfter calls. The live executor is the Qt event loop, tests use a manual one whose
// time only moves when the test says so.
//
// A posted task runs whatever happened meanwhile: an owner that may be gone by then posts its
// closure wrapped by its Lifetime (`lifetime_.bind(task)`), which drops it.
class Executor {
public:
    using Task = std::function<void()>;
    using Duration = std::chrono::milliseconds;

    // Cancels a delayed task that has not run yet; used on the executor's thread. Copies share
    // one Lifetime: the timer's.
    class Handle {
    public:
        Handle() = default;
        // A handle for a new timer, not cancelled.
        static Handle started() {
            Handle handle;
            handle.timer_ = std::make_shared<Lifetime>();
            return handle;
        }
        void cancel() const {
            if (timer_) timer_->end();
        }
        bool isCancelled() const { return timer_ && timer_->ended(); }
        // `task` wrapped so that it does nothing once the timer is cancelled. The task keeps the
        // timer's Lifetime: a handle nobody keeps cancels nothing.
        Task bind(Task task) const {
            if (!timer_) return task;
            return [timer = timer_, run = timer_->bind(std::move(task))]() mutable { run(); };
        }

    private:
        std::shared_ptr<Lifetime> timer_;
    };

    virtual ~Executor() = default;

    // Both may be called from any thread; the task always runs on the executor's thread, and
    // tasks posted for the same time run in the order they were posted.
    virtual void post(Task task) = 0;
    virtual Handle postAfter(Duration delay, Task task) = 0;
};

// The live executor: the Qt event loop of the thread that created it. It must outlive every
// worker that may post to it: the application's stop calls BackgroundTask::joinAll() first.
class QtExecutor final : public Executor {
public:
    QtExecutor();
    ~QtExecutor() override;
    void post(Task task) override;
    Handle postAfter(Duration delay, Task task) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace penwise
