#include "Core/Async/BackgroundTask.h"

#include "Core/Crash/CrashRecorder.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace penwise {
namespace {

// Set on each worker thread while it runs its job and destroys the job's closure.
thread_local bool onWorkerThread = false;

// Every worker thread of BackgroundTask. A thread that has finished its job moves itself to
// `finished`, to be joined by the next spawn or joinAll (joining it then returns at once).
class Workers {
public:
    ~Workers() { joinAll(); }  // the last chance before the process exits

    void spawn(std::move_only_function<void()> job) {
        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex_);
            done.swap(finished_);
            // The thread cannot reach finish() before it is in `running_`: that needs this lock.
            std::thread thread([this, job = std::move(job)]() mutable {
                onWorkerThread = true;
                {
                    CrashRecorder::ThreadGuard crashStack;  // a stack overflow here is recorded too
                    auto own = std::move(job);
                    own();
                }
                finish();
            });
            const auto id = thread.get_id();
            running_.emplace(id, std::move(thread));
        }
        for (auto& thread : done) thread.join();
    }

    // On a worker thread (a job's closure may hold the last reference to something whose
    // destructor joins, a test's executor say) it waits for every other job, never for itself.
    void joinAll() {
        std::vector<std::thread> done;
        {
            std::unique_lock lock(mutex_);
            const auto self = std::this_thread::get_id();
            allFinished_.wait(lock, [&] {
                return running_.empty() || (onWorkerThread && running_.size() == 1 && running_.contains(self));
            });
            done.swap(finished_);
        }
        for (auto& thread : done) thread.join();
    }

    std::size_t runningCount() const {
        std::lock_guard lock(mutex_);
        return running_.size();
    }

private:
    void finish() {
        std::lock_guard lock(mutex_);
        auto it = running_.find(std::this_thread::get_id());
        if (it != running_.end()) {
            finished_.push_back(std::move(it->second));
            running_.erase(it);
        }
        if (running_.size() <= 1) allFinished_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable allFinished_;
    std::map<std::thread::id, std::thread> running_;
    std::vector<std::thread> finished_;
};

Workers& workers() {
    static Workers instance;
    return instance;
}

}  // namespace

void BackgroundTask::spawn(std::move_only_function<void()> job) { workers().spawn(std::move(job)); }
void BackgroundTask::joinAll() { workers().joinAll(); }
std::size_t BackgroundTask::runningCount() { return workers().runningCount(); }

}  // namespace penwise
