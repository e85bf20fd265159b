#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace penwise {

// Runs work on the main thread. Worker threads post their results here; timers are
// postAfter calls. The live executor is the Qt event loop, tests use a manual one whose
// time only moves when the test says so.
class Executor {
public:
    using Task = std::function<void()>;
    using Duration = std::chrono::milliseconds;

    // Cancels a delayed task that has not run yet. Copies share one flag.
    class Handle {
    public:
        Handle() = default;
        explicit Handle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
        void cancel() const {
            if (cancelled_) cancelled_->store(true);
        }
        bool isCancelled() const { return cancelled_ && cancelled_->load(); }

    private:
        std::shared_ptr<std::atomic<bool>> cancelled_;
    };

    virtual ~Executor() = default;

    // Both may be called from any thread; the task always runs on the executor's thread.
    virtual void post(Task task) = 0;
    virtual Handle postAfter(Duration delay, Task task) = 0;
};

// The live executor: the Qt event loop of the thread that created it.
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
