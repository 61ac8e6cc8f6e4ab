#include "foundation/threadpool.h"

#include <atomic>
#include <gtest/gtest.h>
#include <set>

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

TEST(ThreadPool, TasksWaitingForTasksDoNotStarveThePool) {
    // More blocking tasks than workers: the pool must grow.
    const int n = 3 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    std::atomic<int> arrived{0};
    std::vector<ITaskPtr> tasks;
    for (int i = 0; i < n; ++i)
        tasks.push_back(TTask::Run([&] {
            ++arrived;
            while (arrived.load() < n) std::this_thread::yield();
        }));
    EXPECT_TRUE(TTask::WaitForAll(tasks, 30000));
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
