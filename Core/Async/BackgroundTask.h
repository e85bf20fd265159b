#pragma once

#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>

#include "Async/Executor.h"
#include "Diagnostics/CrashRecorder.h"

namespace penwise {

// One blocking job on its own worker thread. The job receives a stop token; its result is
// handed to `done` on the executor, unless the task was cancelled (or destroyed) first, in
// which case the result is dropped. Destroying the task cancels it and waits for the job.
class BackgroundTask {
public:
    BackgroundTask() = default;
    BackgroundTask(BackgroundTask&&) = default;
    BackgroundTask& operator=(BackgroundTask&& other) {
        if (this != &other) {
            cancel();
            cancelled_ = std::move(other.cancelled_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~BackgroundTask() { cancel(); }

    template <class Work, class Done>
    static BackgroundTask start(Executor& executor, Work work, Done done) {
        BackgroundTask task;
        task.cancelled_ = std::make_shared<std::atomic<bool>>(false);
        task.thread_ = std::jthread([&executor, cancelled = task.cancelled_, work = std::move(work),
                                     done = std::move(done)](std::stop_token stop) mutable {
            CrashRecorder::ThreadGuard crashStack;
            auto result = work(stop);
            if (cancelled->load()) return;
            executor.post([cancelled, done = std::move(done), result = std::move(result)]() mutable {
                if (!cancelled->load()) done(std::move(result));
            });
        });
        return task;
    }

    // Stops the job and drops its result. Safe to call more than once.
    void cancel() {
        if (cancelled_) cancelled_->store(true);
        if (thread_.joinable()) thread_.request_stop();
    }

    bool active() const { return cancelled_ && !cancelled_->load() && thread_.joinable(); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::jthread thread_;
};

}  // namespace penwise
