/*
 * Exercises the process-wide service, with the test body as the main thread and std::thread
 * workers calling in. Plain queued calls are pumped by ProcessPending; tests with synchronous
 * callers or long waits use WaitServing. The bodies must run on the service's main thread, since
 * ProcessPending does nothing on another.
 */
#include "foundation/exceptions.h"
#include "foundation/mainthread.h"

#include <QCoreApplication>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace dunel;

TEST(MainThread, QueueRunsOnTheMainThreadInOrder) {
    std::vector<int> order;
    std::thread t([&] {
        // i is taken by value, since the loop may have moved on by the time the call runs.
        for (int i = 0; i < 5; ++i) MainThread().Queue([&order, i] {
            EXPECT_TRUE(MainThread().IsMainThread());
            order.push_back(i);
        });
    });
    t.join();
    // Runs a posted wake-up if the installed service has one; ProcessPending then takes whatever
    // is left, so the test holds either way.
    QCoreApplication::processEvents();
    MainThread().ProcessPending();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainThread, GuardedCallIsDroppedOnceTheObjectIsGone) {
    auto obj = std::make_shared<int>(1);
    int ran = 0;
    MainThread().Queue([&] { ++ran; }, obj);
    // Drops the only owner, so the weak guard can no longer be locked.
    obj.reset();
    MainThread().ProcessPending();
    EXPECT_EQ(ran, 0);
    auto alive = std::make_shared<int>(1);
    MainThread().Queue([&] { ++ran; }, alive);
    MainThread().ProcessPending();
    EXPECT_EQ(ran, 1);
}

TEST(MainThread, SynchronizeReturnsErrorsToTheCaller) {
    std::atomic<bool> done{false};
    QString caught;
    std::thread t([&] {
        try {
            MainThread().Synchronize([] { throw EListError("from main"); });
        } catch (const EListError& e) {
            caught = e.Message();
        }
        done = true;
        MainThread().Wake();
    });
    EXPECT_TRUE(MainThread().WaitServing([&] { return done.load(); }, 10000));
    t.join();
    EXPECT_EQ(caught, "from main");
}

TEST(MainThread, WaitingForAThreadThatSynchronisesDoesNotDeadlock) {
    std::atomic<bool> finished{false};
    int value = 0;
    std::thread worker([&] {
        // value needs no atomic: the 20 increments run on the main thread, which also reads it.
        for (int i = 0; i < 20; ++i) MainThread().Synchronize([&] { ++value; });
        finished = true;
        MainThread().Wake();
    });
    EXPECT_TRUE(MainThread().WaitServing([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(value, 20);
}

TEST(MainThread, AnExceptionInAQueuedCallIsReportedNotPropagated) {
    MainThread().Queue([] { throw EListError("ignored"); });
    int after = 0;
    // Shares a batch with the throwing call, so it also shows that the rest of the batch still
    // runs.
    MainThread().Queue([&] { ++after; });
    EXPECT_NO_THROW(MainThread().ProcessPending());
    EXPECT_EQ(after, 1);
}

// A wait that goes on is handed to the long wait (as the program's close
// hands it to its window) with its condition and deadline, once, and not
// again from inside it; a wait done at once and a thread's wait never are.
TEST(MainThread, AWaitThatGoesOnIsHandedToTheLongWait) {
    int handed = 0;
    bool released = false;
    bool deadlineKept = false;
    MainThread().SetLongWait(
        [&](const std::function<bool()>& aDone, std::chrono::steady_clock::time_point aDeadline) {
            ++handed;
            deadlineKept = aDeadline != std::chrono::steady_clock::time_point::max();
            // A wait made while this one serves is not handed on again.
            std::atomic<bool> inner{false};
            std::thread thread([&] {
                inner = true;
                MainThread().Wake();
            });
            // With a threshold of 0 this wait could be handed on at once but for fInLongWait, and
            // handed would pass 1.
            EXPECT_TRUE(MainThread().WaitServing([&] { return inner.load(); }, 60000));
            thread.join();
            released = true;
            return MainThread().WaitServing(aDone);
        },
        0);
    EXPECT_TRUE(MainThread().WaitServing([] { return true; }));
    std::thread([&] { EXPECT_FALSE(MainThread().WaitServing([] { return false; }, 20)); }).join();
    EXPECT_EQ(handed, 0);
    EXPECT_TRUE(MainThread().WaitServing([&] { return released; }, 60000));
    // The callback refers to this test's locals, so it must be gone before they are.
    MainThread().SetLongWait({}, 0);
    EXPECT_EQ(handed, 1);
    EXPECT_TRUE(deadlineKept);
}
