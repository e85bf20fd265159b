#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "Core/Crash/CrashRecorder.h"

namespace penwise {

// One worker thread that runs jobs one at a time, in the order they were queued: for work
// whose order matters, such as rewriting one file. The thread starts with the first job.
// Destroying the queue finishes the job in progress and runs the queued jobs that must not be
// lost (see AtClose), then stops the thread.
class SerialQueue {
public:
    // What becomes of a job still queued when the queue is destroyed.
    enum class AtClose {
        run,       // it runs
        drop,      // it is dropped: a read whose result nobody will take
        lastOnly,  // only the last queued job of this kind runs: each supersedes the ones before
    };

    SerialQueue() = default;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    ~SerialQueue() {
        std::deque<Job> dropped;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            const auto last =
                std::find_if(jobs_.rbegin(), jobs_.rend(), [](const Job& j) { return j.atClose == AtClose::lastOnly; });
            const Job* kept = last == jobs_.rend() ? nullptr : &*last;
            std::deque<Job> remaining;
            for (auto& job : jobs_)
                (job.atClose == AtClose::run || &job == kept ? remaining : dropped).push_back(std::move(job));
            jobs_ = std::move(remaining);
        }
        wake_.notify_all();
        dropped.clear();  // outside the lock: a job's captures may do work when they go
        if (thread_.joinable()) thread_.join();
    }

    void enqueue(std::function<void()> job, AtClose atClose = AtClose::run) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(Job{std::move(job), atClose});
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_one();
    }

private:
    struct Job {
        std::function<void()> work;
        AtClose atClose = AtClose::run;
    };

    void run() {
        CrashRecorder::ThreadGuard crashStack;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front().work);
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace penwise
