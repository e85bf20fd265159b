#include "Core/Async/BackgroundTask.h"

#include "Core/Crash/CrashRecorder.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace penwise {
namespace {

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

    void joinAll() {
        std::vector<std::thread> done;
        {
            std::unique_lock lock(mutex_);
            allFinished_.wait(lock, [&] { return running_.empty(); });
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
        if (running_.empty()) allFinished_.notify_all();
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
