#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"
#include "tests/support/ManualExecutor.h"

using namespace penwise;
using namespace std::chrono;
using penwise::testing::ManualExecutor;

TEST(ManualExecutor, RunsTasksInVirtualTimeOrder) {
    ManualExecutor ex;
    const Date start = ex.now();
    std::vector<int> order;
    ex.postAfter(seconds(3), [&] { order.push_back(3); });
    ex.postAfter(milliseconds(700), [&] { order.push_back(1); });
    ex.post([&] { order.push_back(0); });
    auto cancelled = ex.postAfter(seconds(1), [&] { order.push_back(-1); });
    cancelled.cancel();
    ex.advance(seconds(2));
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_EQ(ex.now(), start + seconds(2));
    ex.advance(seconds(600));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));
}

TEST(BackgroundTask, ResultArrivesOnTheExecutor) {
    ManualExecutor ex;
    std::optional<int> result;
    auto task = BackgroundTask::start(
        ex, [](std::stop_token) { return 42; }, [&](int v) { result = v; });
    ASSERT_TRUE(ex.runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, 42);
}

TEST(BackgroundTask, CancelledTaskAppliesNoResult) {
    ManualExecutor ex;
    std::atomic<bool> sawStop = false;
    bool applied = false;
    {
        auto task = BackgroundTask::start(
            ex,
            [&](std::stop_token stop) {
                while (!stop.stop_requested()) std::this_thread::yield();
                sawStop = true;
                return 1;
            },
            [&](int) { applied = true; });
        task.cancel();
    }
    BackgroundTask::joinAll();
    EXPECT_TRUE(sawStop);
    ex.runAll();
    EXPECT_FALSE(applied);
}

namespace {

// A job that blocks until the test lets it go and pays no attention to its stop token, as a
// keyring call or a library call does.
struct BlockingJob {
    std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);

    auto work() {
        return [started = started, released = released, finished = finished](std::stop_token) {
            started->set_value();
            released.wait();
            finished->store(true);
            return 7;
        };
    }
};

// Runs `cancel` on a thread of its own and says whether it returned while `job` still ran. A
// cancellation that waits for the job would wait for ever: the job is let go only afterwards
// (after a minute at the latest, so that a failing test ends).
bool returnsWhileTheJobRuns(BlockingJob& job, std::function<void()> cancel) {
    std::promise<void> returned;
    auto done = returned.get_future();
    std::jthread canceller([&] {
        cancel();
        returned.set_value();
    });
    const bool returnedFirst = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const bool jobStillRunning = !job.finished->load();
    job.release->set_value();
    return returnedFirst && jobStillRunning;
}

}  // namespace

TEST(BackgroundTask, CancellingReturnsWhileTheJobRunsAndDropsItsResult) {
    const std::vector<std::pair<const char*, std::function<void(std::optional<BackgroundTask>&, Executor&)>>> ways = {
        {"cancel", [](std::optional<BackgroundTask>& task, Executor&) { task->cancel(); }},
        {"destroy", [](std::optional<BackgroundTask>& task, Executor&) { task.reset(); }},
        {"replace",
         [](std::optional<BackgroundTask>& task, Executor& ex) {
             *task = BackgroundTask::start(
                 ex, [](std::stop_token) { return 0; }, [](int) {});
         }},
    };
    for (const auto& [name, cancel] : ways) {
        SCOPED_TRACE(name);
        ManualExecutor ex;
        BlockingJob job;
        std::vector<int> applied;
        std::optional<BackgroundTask> task =
            BackgroundTask::start(ex, job.work(), [&](int value) { applied.push_back(value); });
        job.started->get_future().wait();
        EXPECT_TRUE(returnsWhileTheJobRuns(job, [&] { cancel(task, ex); }));
        BackgroundTask::joinAll();
        EXPECT_TRUE(job.finished->load());
        ex.runAll();
        EXPECT_TRUE(applied.empty());  // the cancelled job's result never arrives
        EXPECT_EQ(BackgroundTask::runningCount(), 0u);
    }
}

TEST(BackgroundTask, JoinAllWaitsForJobsWhoseTaskIsGone) {
    ManualExecutor ex;
    BlockingJob job;
    (void)BackgroundTask::start(ex, job.work(), [](int) {});  // dropped at once
    job.started->get_future().wait();
    EXPECT_EQ(BackgroundTask::runningCount(), 1u);
    std::jthread releaser([&] { job.release->set_value(); });
    BackgroundTask::joinAll();
    EXPECT_TRUE(job.finished->load());
    EXPECT_EQ(BackgroundTask::runningCount(), 0u);
    ex.runAll();
}

// A job's closure may hold the last reference to something whose destructor joins every job (a
// test's executor does): destroyed on the job's own thread, it waits for the other jobs only.
TEST(BackgroundTask, AJobsClosureMayJoinTheOtherJobs) {
    struct JoinsWhenDestroyed {
        std::shared_ptr<std::promise<void>> joined = std::make_shared<std::promise<void>>();
        ~JoinsWhenDestroyed() {
            BackgroundTask::joinAll();
            joined->set_value();
        }
    };
    ManualExecutor ex;
    BlockingJob other;
    (void)BackgroundTask::start(ex, other.work(), [](int) {});
    other.started->get_future().wait();
    auto joiner = std::make_shared<JoinsWhenDestroyed>();
    auto joined = joiner->joined->get_future();
    (void)BackgroundTask::start(ex, [joiner = std::move(joiner)](std::stop_token) { return 0; }, [](int) {});
    other.release->set_value();
    // A failure guard, not a speed expectation: a join that waits for its own thread never ends.
    ASSERT_EQ(joined.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    BackgroundTask::joinAll();
    EXPECT_EQ(BackgroundTask::runningCount(), 0u);
    ex.runAll();
}

TEST(Lifetime, BoundWorkRunsOnlyWhileItsOwnerLives) {
    ManualExecutor ex;
    std::vector<int> ran;
    auto owner = std::make_unique<Lifetime>();
    ex.post(owner->bind([&] { ran.push_back(1); }));
    ex.post(owner->bind([&] { ran.push_back(2); }));
    const auto guard = owner->guard();
    ex.runReady();
    ex.post(owner->bind([&] { ran.push_back(3); }));
    owner.reset();
    ex.runAll();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(guard.alive());

    // A moved lifetime hands its guards to the new owner.
    Lifetime first;
    const auto kept = first.guard();
    Lifetime second = std::move(first);
    EXPECT_TRUE(kept.alive());
    EXPECT_TRUE(first.guard().alive());
    second.end();
    EXPECT_FALSE(kept.alive());
    EXPECT_FALSE(Lifetime::Guard().alive());
}

TEST(QtExecutor, RunsPostedAndDelayedTasksOnTheEventLoop) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QtExecutor ex;
    std::vector<int> order;
    std::thread worker([&] { ex.post([&] { order.push_back(1); }); });
    worker.join();
    auto dropped = ex.postAfter(milliseconds(1), [&] { order.push_back(-1); });
    dropped.cancel();
    ex.postAfter(milliseconds(5), [&] {
        order.push_back(2);
        app.quit();
    });
    QTimer::singleShot(5000, &app, [&] { app.exit(1); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
