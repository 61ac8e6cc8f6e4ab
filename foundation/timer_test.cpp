/*
 * Exercises the timers of CreateLyxTimer against a real Qt event loop, with the test's thread as
 * the main thread. Callbacks run while a test pumps that loop, so a test can start, replace or
 * stop several timers before the first tick can arrive. Counters that callbacks raise on this
 * thread need no lock; the tests with a worker thread use atomics, a mutex or a join. Where a tick
 * must not come, the test pumps on for a while or waits for another timer's ticks, which shows
 * that the loop was delivering.
 */
#include "foundation/timer.h"

#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/quicklogger.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"
#include "testing/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace dunel;

namespace {

// Two objects of one class with an event method each.
struct TTicking {
    // Tick adds 1 and Other adds 100, so a call of the wrong method shows in the sum.
    int Count = 0;
    void Tick() { ++Count; }
    void Other() { Count += 100; }
};

} // namespace

TEST(Timer, RestartReplacesCallbackIntervalAndRepeat) {
    auto timer = CreateLyxTimer();
    int first = 0, second = 0;
    timer->Run(QStringLiteral("a"), [&] { ++first; }, 0, true);
    // The second Run finds the record by its ID and removes it before anything is pumped, so the
    // first callback never gets a tick.
    timer->Run(QStringLiteral("a"), [&] { ++second; }, 0, false);
    ASSERT_TRUE(PumpUntil([&] { return second > 0; }));
    // At interval 0 a timer still repeating would tick many times in this while.
    PumpFor(50);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1); // single-shot now
    EXPECT_FALSE(timer->Exists(QStringLiteral("a")));
    // A cancel of what never ran is harmless.
    timer->Cancel(QStringLiteral("never"));
    // An empty event matches no record, since SameEvent asks for a record with an event and SameAs
    // for a class on both sides.
    timer->Cancel(TTimerEvent());
}

// The instance's serial is part of the stored ID: with serials 1 and 2 the name "x" gives "1-x"
// and "2-x", so cancelling one leaves the other.
TEST(Timer, SameNameOnTwoInstancesIsTwoTimers) {
    auto t1 = CreateLyxTimer();
    auto t2 = CreateLyxTimer();
    int c1 = 0, c2 = 0;
    t1->Run(QStringLiteral("x"), [&] { ++c1; }, 0, false);
    t2->Run(QStringLiteral("x"), [&] { ++c2; }, 0, false);
    EXPECT_TRUE(t1->Exists(QStringLiteral("x")));
    t1->Cancel(QStringLiteral("x"));
    EXPECT_FALSE(t1->Exists(QStringLiteral("x")));
    EXPECT_TRUE(t2->Exists(QStringLiteral("x")));
    ASSERT_TRUE(PumpUntil([&] { return c2 == 1; }));
    PumpFor(30);
    EXPECT_EQ(c1, 0);
}

TEST(Timer, SingleShotCanRestartItselfFromItsCallback) {
    auto timer = CreateLyxTimer();
    int runs = 0;
    std::vector<bool> existsInside;
    // The lambda refers to proc itself, so proc must live as long as the timer can fire. Run gets
    // a copy, and the function being run is a copy too, so restarting does not destroy it.
    std::function<void()> proc = [&] {
        ++runs;
        // Asked before the restart below: a single-shot record is erased before its callback, so
        // the answer is false on each of the three runs.
        existsInside.push_back(timer->Exists(QStringLiteral("again")));
        if (runs < 3) timer->Run(QStringLiteral("again"), proc, 1, false);
    };
    timer->Run(QStringLiteral("again"), proc, 1, false);
    ASSERT_TRUE(PumpUntil([&] { return runs == 3; }));
    PumpFor(30);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(existsInside, std::vector<bool>({false, false, false}));
    EXPECT_FALSE(timer->Exists(QStringLiteral("again")));
}

TEST(Timer, EventTimersOfTwoObjectsOfOneClassAreIndependent) {
    auto timer = CreateLyxTimer();
    TTicking a, b;
    const TTimerEvent ea(&a, &TTicking::Tick), eb(&b, &TTicking::Tick), eaOther(&a, &TTicking::Other);
    timer->Run(ea, 1, true);
    timer->Run(eb, 1, true);
    // The long interval keeps this timer in the table without firing, so Other's 100 never reaches
    // a.Count.
    timer->Run(eaOther, 100000, false);
    EXPECT_TRUE(timer->Exists(ea));
    EXPECT_TRUE(timer->Exists(eb));
    EXPECT_TRUE(timer->Exists(eaOther));
    ASSERT_TRUE(PumpUntil([&] { return a.Count >= 2 && b.Count >= 2; }));

    timer->Cancel(ea);
    EXPECT_FALSE(timer->Exists(ea));
    EXPECT_TRUE(timer->Exists(eb));
    EXPECT_TRUE(timer->Exists(eaOther));
    const int aAfterCancel = a.Count, bAfterCancel = b.Count;
    // Two more ticks of b prove that the loop went on, so an unchanged a.Count means the cancel
    // worked and not that nothing ticked.
    ASSERT_TRUE(PumpUntil([&] { return b.Count >= bAfterCancel + 2; }));
    EXPECT_EQ(a.Count, aAfterCancel);

    // Restarting the same object and method replaces, whichever instance runs it.
    auto other = CreateLyxTimer();
    other->Run(eb, 100000, false);
    // Event timers are matched without regard to the owner, so this instance sees the record that
    // the other one has just put in place of its own.
    EXPECT_TRUE(timer->Exists(eb));
    const int bBefore = b.Count;
    PumpFor(30);
    EXPECT_EQ(b.Count, bBefore);
}

TEST(Timer, ThrowingCallbackIsLoggedAndRepeatingTimerGoesOn) {
    auto backend = std::make_shared<TMemoryLogBackend>();
    RegisterLogger(std::make_shared<TLyxQuickLogger>(backend));
    auto timer = CreateLyxTimer();
    int calls = 0;
    timer->Run(QStringLiteral("bad"), [&] {
        ++calls;
        throw std::runtime_error("boom");
    }, 1, true);
    // Three calls need a record that outlives the exception: HandleTimerTick catches it after the
    // callback has left, and the Qt timer keeps ticking.
    ASSERT_TRUE(PumpUntil([&] { return calls >= 3; }));
    EXPECT_TRUE(timer->Exists(QStringLiteral("bad")));
    // The timer stops before the logger is taken away, so no further throw has to be logged after
    // that.
    timer->StopAll();
    RegisterLogger(nullptr);

    const auto lines = backend->Lines();
    // ASSERT rather than EXPECT, because lines[0] below must exist.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].Text, QStringLiteral("[Timer] Ошибка в обработчике таймера: boom"));
    EXPECT_EQ(lines[0].Type, etError);
}

TEST(Timer, StopAllAndDestructionStopOnlyTheirOwnTimers) {
    auto keeper = CreateLyxTimer();
    auto stopped = CreateLyxTimer();
    auto destroyed = CreateLyxTimer();
    int kept = 0, stop = 0, gone = 0;
    keeper->Run(QStringLiteral("t"), [&] { ++kept; }, 1, true);
    stopped->Run(QStringLiteral("t"), [&] { ++stop; }, 1, true);
    stopped->Run(QStringLiteral("u"), [&] { ++stop; }, 1, false);
    destroyed->Run(QStringLiteral("t"), [&] { ++gone; }, 1, true);
    // Both stops come before the first pump, so even the 1 ms timers have had no tick and the
    // counters must stay at exactly 0.
    stopped->StopAll();
    destroyed.reset();
    EXPECT_FALSE(stopped->Exists(QStringLiteral("t")));
    EXPECT_FALSE(stopped->Exists(QStringLiteral("u")));
    ASSERT_TRUE(PumpUntil([&] { return kept >= 3; }));
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(gone, 0);
    stopped->StopAll(); // with nothing running
}

// Start numbers run through all instances. If these three get 1, 2 and 3, CancelLast skips 3,
// which has another owner, and stops 2.
TEST(Timer, CancelLastStopsTheInstancesNewestTimer) {
    auto mine = CreateLyxTimer();
    auto others = CreateLyxTimer();
    mine->Run(QStringLiteral("old"), [] {}, 100000, false);
    mine->Run(QStringLiteral("new"), [] {}, 100000, false);
    others->Run(QStringLiteral("newest"), [] {}, 100000, false);
    mine->CancelLast();
    EXPECT_TRUE(mine->Exists(QStringLiteral("old")));
    EXPECT_FALSE(mine->Exists(QStringLiteral("new")));
    EXPECT_TRUE(others->Exists(QStringLiteral("newest")));
}

TEST(Timer, StartedOnAWorkerThreadFiresOnTheMainThread) {
    auto timer = CreateLyxTimer();
    // A default id stands for no thread, so any other value tells that the callback has run.
    std::thread::id ranOn;
    bool existedAfterRun = false;
    std::atomic<bool> started{false};
    std::thread worker([&] {
        timer->Run(QStringLiteral("w"), [&] { ranOn = std::this_thread::get_id(); }, 1, false);
        existedAfterRun = timer->Exists(QStringLiteral("w"));
        started = true;
    });
    // Run on the worker hands its work to this thread and waits for it. Joining first would leave
    // both threads waiting for each other, so the calls are served until the worker is through.
    MainThread().WaitServing([&] { return started.load(); }, 10000);
    worker.join();
    EXPECT_TRUE(existedAfterRun);
    ASSERT_TRUE(PumpUntil([&] { return ranOn != std::thread::id(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Cancel, StopAll and destruction from another thread return only when no
// callback of the timer runs, and none starts afterwards: the callback's
// owner may be freed right after.
TEST(Timer, StoppedFromAWorkerNoCallbackRunsOnceTheCallReturns) {
    TDeadlockWatchdog watchdog("stopping a timer from a worker thread");
    using TStop = std::function<void(std::shared_ptr<ILyxTimer>&)>;
    // Each stop takes the pointer by reference, so that "destruction" can reset the only one there
    // is and so destroy the instance on the worker.
    const std::vector<std::pair<const char*, TStop>> stops = {
        {"Cancel", [](std::shared_ptr<ILyxTimer>& aTimer) { aTimer->Cancel(QStringLiteral("busy")); }},
        {"StopAll", [](std::shared_ptr<ILyxTimer>& aTimer) { aTimer->StopAll(); }},
        {"destruction", [](std::shared_ptr<ILyxTimer>& aTimer) { aTimer.reset(); }},
    };
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        auto timer = CreateLyxTimer();
        std::mutex lock;
        std::condition_variable changed;
        bool inside = false, stopping = false, done = false;
        int calls = 0;
        // Starts as true, so the check below fails unless the worker has really stored its
        // finding.
        bool runningAfterStop = true;
        int callsAtStop = 0;
        timer->Run(QStringLiteral("busy"), [&] {
            std::unique_lock g(lock);
            inside = true;
            ++calls;
            changed.notify_all();
            // Busy on the main thread while the worker stops the timer: it
            // stays until the stop has returned, which a stop that waits for
            // it never does meanwhile; then it stays a while only.
            changed.wait(g, [&] { return stopping; });
            // If the stop returned too early, the worker would get the mutex during this wait and
            // find inside still true. A stop that waits properly lets the 50 ms run out.
            changed.wait_for(g, std::chrono::milliseconds(50), [&] { return done; });
            inside = false;
        }, 1, true);
        // A structured binding cannot be captured by reference in C++17, hence the copy of stop.
        std::thread worker([&, stop = stop] {
            {
                // The lock ends with this block, before the stop is called: the callback needs the
                // mutex to leave its wait, and the stop waits for the callback.
                std::unique_lock g(lock);
                changed.wait(g, [&] { return inside; });
                stopping = true;
                changed.notify_all();
            }
            stop(timer);
            std::lock_guard g(lock);
            runningAfterStop = inside;
            callsAtStop = calls;
            done = true;
            changed.notify_all();
        });
        // This loop runs the callback on the main thread. The condition is tested between events,
        // when the callback has let go of the mutex.
        const bool finished = PumpUntil([&] {
            std::lock_guard g(lock);
            return done;
        });
        // Joined before the ASSERT, which may leave the test: destroying a joinable thread ends
        // the process.
        worker.join();
        ASSERT_TRUE(finished);
        EXPECT_FALSE(runningAfterStop);
        PumpFor(20); // a timer left running would tick meanwhile
        std::lock_guard g(lock);
        // A stop from the worker leaves the Qt timer itself alive. Its next tick finds no record
        // and kills it without a call, so the count stays.
        EXPECT_EQ(calls, callsAtStop);
    }
}
