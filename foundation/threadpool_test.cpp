#include "foundation/threadpool.h"

#include "foundation/mainthread.h"
#include "testing/watchdog.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace dunel;

TEST(ThreadPool, TasksRunAndReportStatus) {
    std::atomic<int> sum{0};
    std::vector<ITaskPtr> tasks;
    for (int i = 1; i <= 50; ++i) tasks.push_back(TTask::Run([&sum, i] { sum += i; }));
    EXPECT_TRUE(TTask::WaitForAll(tasks));
    EXPECT_EQ(sum.load(), 1275);
    for (auto& t : tasks) EXPECT_EQ(t->Status(), TTaskStatus::Completed);
}

TEST(ThreadPool, FailuresAreAggregated) {
    auto ok = TTask::Run([] {});
    auto bad1 = TTask::Run([] { throw EListError("one"); });
    auto bad2 = TTask::Run([] { throw EConvertError("two"); });
    try {
        TTask::WaitForAll({ok, bad1, bad2});
        FAIL();
    } catch (const EAggregateException& e) {
        EXPECT_EQ(e.Message(), "One or more errors occurred");
        EXPECT_EQ(e.InnerMessages(), (QStringList{"one", "two"}));
    }
    EXPECT_EQ(bad1->Status(), TTaskStatus::Exception);
    EXPECT_THROW(bad1->Wait(), EAggregateException);
}

// The pool keeps to the machine: a burst of tasks queues instead of making
// a thread each, whatever the tasks do meanwhile.
TEST(ThreadPool, WorkersAreBoundedByTheMachine) {
    TThreadPool pool;
    const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    std::atomic<bool> release{false};
    std::atomic<int> running{0};
    std::vector<ITaskPtr> tasks;
    for (int i = 0; i < 4 * cores; ++i)
        tasks.push_back(pool.Run([&] {
            ++running;
            while (!release) std::this_thread::yield();
        }));
    while (running.load() < cores) std::this_thread::yield();
    EXPECT_LE(pool.WorkerCount(), cores);
    EXPECT_EQ(running.load(), cores);
    release = true;
    EXPECT_TRUE(TTask::WaitForAll(tasks));
    EXPECT_EQ(running.load(), 4 * cores);
    EXPECT_LE(pool.WorkerCount(), cores);
}

// A task that waits for another task lends its place to a helper while it
// waits, so a bounded pool whose workers all wait still runs what they
// wait for; the helpers leave again once the waits are over.
TEST(ThreadPool, TasksWaitingForTasksDoNotStarveABoundedPool) {
    TDeadlockWatchdog watchdog("tasks of a full pool waiting for tasks");
    TThreadPool pool(2, 2);
    std::atomic<int> done{0};
    std::vector<ITaskPtr> outer;
    for (int i = 0; i < 6; ++i)
        outer.push_back(pool.Run([&] {
            // Both kinds of wait: a task's own, and the parallel loop's.
            pool.Run([&] { ++done; })->Wait();
            TParallel::For(pool, 0, 3, [&](int) { ++done; });
        }));
    EXPECT_TRUE(TTask::WaitForAll(outer));
    EXPECT_EQ(done.load(), 6 * 5);
    // The helpers leave once nobody waits (the watchdog catches it if not).
    while (pool.WorkerCount() > 2) std::this_thread::yield();
}

TEST(ThreadPool, CancelBeforeStartAndCurrentTask) {
    TThreadPool pool(1, 1);
    std::atomic<bool> release{false};
    auto blocker = pool.Run([&] { while (!release) std::this_thread::yield(); });
    bool ran = false;
    auto queued = pool.Run([&] { ran = true; });
    queued->Cancel();
    release = true;
    blocker->Wait();
    EXPECT_THROW(queued->Wait(), EOperationCancelled);
    EXPECT_FALSE(ran);
    ITask* seen = nullptr;
    auto self = pool.Run([&] { seen = TTask::CurrentTask(); });
    self->Wait();
    EXPECT_EQ(seen, self.get());
    EXPECT_EQ(TTask::CurrentTask(), nullptr);
}

TEST(ParallelFor, VisitsEveryIndexOnceAndAggregatesErrors) {
    std::vector<std::atomic<int>> hits(1000);
    TParallel::For(0, 999, [&](int i) { ++hits[static_cast<size_t>(i)]; });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_THROW(TParallel::For(0, 9, [](int i) { if (i % 3 == 0) throw EListError("x"); }), EAggregateException);
    TParallel::For(5, 4, [](int) { FAIL(); });
}

// On the main thread every wait serves the calls that workers make to it, so
// a task that synchronises with the main thread while being waited for
// finishes instead of deadlocking.
TEST(ThreadPool, WaitsOnTheMainThreadServeSynchronousCalls) {
    ASSERT_TRUE(MainThread().IsMainThread());
    TDeadlockWatchdog watchdog("a main-thread wait for a task that synchronises");
    using TWait = std::function<void(const std::function<void()>&)>;
    const std::vector<std::pair<const char*, TWait>> waits = {
        {"ITask::Wait", [](const std::function<void()>& aFn) { TTask::Run(aFn)->Wait(); }},
        {"TTask::WaitForAll", [](const std::function<void()>& aFn) { TTask::WaitForAll({TTask::Run(aFn), TTask::Run(aFn)}); }},
        {"TParallel::For", [](const std::function<void()>& aFn) {
             // The main thread's share waits until a helper has begun, so that
             // the loop's own wait is the one that meets the helper's call.
             std::atomic<bool> helperBegan{false};
             TParallel::For(0, 7, [&](int) {
                 if (!MainThread().IsMainThread()) {
                     helperBegan = true;
                     aFn();
                 } else {
                     while (!helperBegan) std::this_thread::yield();
                 }
             });
         }},
    };
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        std::atomic<int> served{0};
        wait([&] { MainThread().Synchronize([&] { ++served; }); });
        EXPECT_GT(served.load(), 0);
    }
}

// The caller of a loop does the whole share itself when the pool is busy:
// helpers that have not begun by then are called off, not waited for.
TEST(ParallelFor, DoesNotWaitForHelpersABusyPoolHasNotStarted) {
    TDeadlockWatchdog watchdog("a parallel loop on a busy pool");
    TThreadPool pool(2, 2);
    std::atomic<bool> release{false};
    std::atomic<int> busy{0};
    std::vector<ITaskPtr> blockers;
    for (int i = 0; i < 2; ++i)
        blockers.push_back(pool.Run([&] {
            ++busy;
            while (!release) std::this_thread::yield();
        }));
    while (busy.load() < 2) std::this_thread::yield();
    std::atomic<int> visited{0};
    TParallel::For(pool, 0, 9, [&](int) { ++visited; });
    EXPECT_EQ(visited.load(), 10);
    release = true;
    EXPECT_TRUE(TTask::WaitForAll(blockers));
}

// A pool shutting down cancels the helpers it has not started; the loop
// still does all its work on the threads it has, and returns (without an
// error of its own) only when no helper can touch its state any more.
TEST(ParallelFor, ReturnsOnlyWhenNoHelperCanRunAndIgnoresCancelledOnes) {
    TDeadlockWatchdog watchdog("a parallel loop whose pool shuts down");
    auto* pool = new TThreadPool(2, 2);
    std::atomic<bool> release{false};
    for (int i = 0; i < 2; ++i) pool->Run([&] { while (!release) std::this_thread::yield(); }); // hold both workers
    std::atomic<int> visited{0};
    std::thread destroyer;
    auto body = [&](int) {
        // The last index starts the shutdown; the helpers are still queued.
        if (++visited == 10) destroyer = std::thread([pool] { delete pool; });
    };
    EXPECT_NO_THROW(TParallel::For(*pool, 0, 9, body));
    EXPECT_EQ(visited.load(), 10);
    release = true;
    destroyer.join();
}
