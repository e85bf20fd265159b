#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <vector>

#include "Async/BackgroundTask.h"
#include "Async/Executor.h"
#include "ManualExecutor.h"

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
    }  // joins the worker
    EXPECT_TRUE(sawStop);
    ex.runAll();
    EXPECT_FALSE(applied);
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
