/*
 * Runs real worker threads through the proxy and checks how they start, stop, fail and are freed.
 * The workers report into a TTrace that the test owns, since the thread object is often gone when
 * the result is checked. The test body acts as the main thread: termination handlers and
 * synchronous calls run only while it waits in WaitOnMain or in a stop. Results that such handlers
 * write can therefore be plain variables, while those written by the workers are atomic.
 */
#include "generics/collections/threadproxy.h"

#include "foundation/diag.h"
#include "foundation/mainthread.h"
#include "testing/watchdog.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace dunel;

namespace {

using namespace std::chrono_literals;
constexpr int kMustMs = 20000;

// What the test threads report back; outlives them.
struct TTrace {
    std::atomic<int> loops{0};
    std::atomic<int> syncs{0};
    std::atomic<bool> inSync{false};
    std::atomic<bool> executed{false};
    std::atomic<bool> destroyed{false};
    // Raised by the test to let TSelfReleasing drop its proxy.
    std::atomic<bool> go{false};
    // Written before destroyed, so a test that has seen destroyed can read it.
    std::atomic<bool> destroyedOnMain{false};
};

// Loops until asked to stop; with syncEachLoop it hands a call to the main
// thread synchronously on every loop.
class TWorker : public TThread {
public:
    TWorker(TTrace& aTrace, bool aSyncEachLoop = false) : fTrace(aTrace), fSync(aSyncEachLoop) {}
    ~TWorker() override { fTrace.destroyed = true; }

protected:
    void Execute() override {
        fTrace.executed = true;
        while (!Terminated()) {
            ++fTrace.loops;
            if (fSync) {
                fTrace.inSync = true;
                // Blocks the worker until the main thread has run the call, so a main thread that
                // does not serve calls holds the worker here.
                MainThread().Synchronize([this] { ++fTrace.syncs; });
                fTrace.inSync = false;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

private:
    TTrace& fTrace;
    const bool fSync;
};

using TProxy = TThreadProxy<TWorker>;

// Serves the calls of other threads while it waits; a plain sleep would leave termination handlers
// queued.
bool WaitOnMain(const std::function<bool()>& aDone) { return MainThread().WaitServing(aDone, kMustMs); }

// Turns the outcome of Start into text, so that a test can compare the exact message and a start
// that raises nothing shows up as a mismatch.
QString StartMessage(IThreadProxy<TWorker>& aProxy) {
    try {
        aProxy.Start();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("no error");
}

TEST(ThreadProxy, ThreadNeverStartedIsFreedWithoutRunning) {
    TTrace trace;
    auto proxy = std::make_shared<TProxy>(std::make_unique<TWorker>(trace));
    EXPECT_FALSE(proxy->Started());
    // The proxy was not started, so its release skips Terminate and WaitFor and just deletes the
    // thread.
    proxy.reset();
    EXPECT_TRUE(trace.destroyed);
    EXPECT_FALSE(trace.executed);
}

TEST(ThreadProxy, StopEndsWaitsAndFreesTheThread) {
    TTrace trace;
    std::shared_ptr<IThreadProxy<TWorker>> proxy = std::make_shared<TProxy>(std::make_unique<TWorker>(trace));
    proxy->Start();
    EXPECT_TRUE(proxy->Started());
    // Makes sure the body is running: a Terminate that came before Run tested the flag would skip
    // Execute altogether.
    ASSERT_TRUE(WaitOnMain([&] { return trace.loops > 0; }));
    proxy->Stop();
    EXPECT_FALSE(proxy->Started());
    EXPECT_EQ(proxy->Thread(), nullptr);
    EXPECT_TRUE(trace.destroyed);
    EXPECT_EQ(StartMessage(*proxy), QStringLiteral("Thread not assigned!"));
    proxy->Stop(); // nothing held: nothing happens
}

TEST(ThreadProxy, OwnTerminationHandlerRunsOnTheMainThreadAfterStartedTurnedFalse) {
    TTrace trace;
    auto proxy = std::make_shared<TProxy>(std::make_unique<TWorker>(trace));
    TThread* sender = nullptr;
    bool onMain = false, startedSeen = true;
    int calls = 0;
    // Must be set before Start, which saves this handler and puts the proxy's own in its place;
    // the proxy's then calls the saved one.
    proxy->Thread()->SetOnTerminate([&](TThread* s) {
        ++calls;
        sender = s;
        onMain = MainThread().IsMainThread();
        startedSeen = proxy->Started();
    });
    TWorker* thread = proxy->Thread();
    proxy->Start();
    // Goes to the thread directly, so the proxy learns of the end only through the handler.
    thread->Terminate(); // the thread ends by itself; the handler comes through the main thread
    ASSERT_TRUE(WaitOnMain([&] { return calls > 0; }));
    EXPECT_EQ(sender, thread);
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(startedSeen);
    EXPECT_FALSE(proxy->Started());
    EXPECT_EQ(proxy->Thread(), thread); // ended, still held
    // The handler has already cleared the started state, so this only frees the thread; the count
    // of calls stays at 1.
    proxy->Stop();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(trace.destroyed);
}

TEST(ThreadProxy, SettingAThreadStopsAndFreesTheRunningOne) {
    TTrace oldTrace, newTrace;
    auto proxy = std::make_shared<TProxy>(std::make_unique<TWorker>(oldTrace));
    proxy->Start();
    ASSERT_TRUE(WaitOnMain([&] { return oldTrace.loops > 0; }));
    // Releases the old thread completely before it takes the new one, which is held but not
    // started.
    proxy->SetThread(std::make_unique<TWorker>(newTrace));
    EXPECT_TRUE(oldTrace.destroyed);
    EXPECT_FALSE(proxy->Started());
    EXPECT_FALSE(newTrace.executed);
    proxy->Start();
    ASSERT_TRUE(WaitOnMain([&] { return newTrace.loops > 0; }));
    proxy.reset(); // the destructor stops it as well
    EXPECT_TRUE(newTrace.destroyed);
}

// A main-thread service of the test's own, which counts the calls queued to
// it; the one installed before comes back at the end.
class TCountingMainThread {
public:
    TCountingMainThread() : fPrevious(InstalledMainThreadService()), fService(std::make_shared<TMainThreadService>()) {
        fService->SetWakeup([this] { ++fQueued; });
        // From here on MainThread() calls go to this service, so the object must be made before
        // the thread that is to be counted starts.
        SetMainThreadService(fService);
    }
    ~TCountingMainThread() { SetMainThreadService(fPrevious); }
    int Queued() const { return fQueued.load(); }

private:
    std::shared_ptr<TMainThreadService> fPrevious;
    std::shared_ptr<TMainThreadService> fService;
    std::atomic<int> fQueued{0};
};

TEST(ThreadProxy, StopWhileTheThreadWaitsForTheMainThreadDoesNotDeadlock) {
    TDeadlockWatchdog watchdog("stopping a thread that waits for the main thread");
    // Declared before the proxy and so destroyed after it: the worker is stopped while this
    // service is still installed.
    TCountingMainThread main;
    TTrace trace;
    auto proxy = std::make_shared<TProxy>(std::make_unique<TWorker>(trace, true));
    proxy->Start();
    // Serve one call, then stop pumping: the thread's next Synchronize is
    // queued and blocks it until the stop's wait serves it.
    ASSERT_TRUE(WaitOnMain([&] { return trace.syncs > 0; }));
    // Each served call adds one to syncs. With 1 served, the loop below spins until 2 have been
    // queued, so one call is pending when Stop begins.
    const int before = trace.syncs;
    while (main.Queued() <= before) std::this_thread::yield();
    // The wait inside runs the pending call, which frees the worker to see Terminated and leave
    // its loop; the termination handler is then served by the same wait.
    proxy->Stop();
    EXPECT_GT(trace.syncs, before); // the wait served the pending call
    EXPECT_TRUE(trace.destroyed);
    EXPECT_FALSE(proxy->Started());
}

TEST(ThreadProxy, SecondStartOfARunningThreadIsRefusedAndChangesNothing) {
    TTrace trace;
    auto proxy = std::make_shared<TProxy>(std::make_unique<TWorker>(trace));
    proxy->Start();
    // The proxy passes a second start on to the thread, which raises the error; its handler is not
    // wrapped a second time.
    EXPECT_EQ(StartMessage(*proxy), QStringLiteral("Cannot call Start on a running or suspended thread"));
    EXPECT_TRUE(proxy->Started());
    // Started turns false only if the proxy's handler is still in place, so this also shows that
    // the refused start left it alone.
    proxy->Stop();
    EXPECT_FALSE(proxy->Started());
}

class TFailing : public TThread {
protected:
    void Execute() override { throw EReadError(QStringLiteral("Stream read error")); }
};

TEST(Thread, ExceptionLeavingTheBodyIsReportedAndKept) {
    QStringList reports;
    // The sink is called on the worker thread while the list belongs to the test, hence the lock.
    std::mutex m;
    SetDiagSink([&](TDiagLevel, const QString& module, const QString& text) {
        std::lock_guard g(m);
        reports << module + QStringLiteral(": ") + text;
    });
    bool ended = false;
    auto proxy = std::make_shared<TThreadProxy<TFailing>>(std::make_unique<TFailing>());
    proxy->Thread()->SetOnTerminate([&](TThread*) { ended = true; });
    proxy->Start();
    // Run reports the exception and stores it before it calls the handler, so both can be read
    // once ended is true.
    ASSERT_TRUE(WaitOnMain([&] { return ended; }));
    // The sink refers to locals of this test and must be gone before they are.
    SetDiagSink({});

    std::exception_ptr fatal = proxy->Thread()->FatalException();
    ASSERT_TRUE(fatal);
    EXPECT_THROW(std::rethrow_exception(fatal), EReadError);
    EXPECT_EQ(reports, QStringList{QStringLiteral("Thread: Unhandled exception in a thread: Stream read error")});
}

// Holds the last reference to its own proxy and drops it from its body.
class TSelfReleasing : public TThread {
public:
    explicit TSelfReleasing(TTrace& aTrace) : fTrace(aTrace) {}
    ~TSelfReleasing() override {
        fTrace.destroyedOnMain = MainThread().IsMainThread();
        fTrace.destroyed = true;
    }
    // Forms a cycle, as the proxy owns this thread in turn; it lasts until Execute resets it.
    std::shared_ptr<IThreadProxy<TSelfReleasing>> proxy;

protected:
    void Execute() override {
        fTrace.executed = true;
        while (!fTrace.go) std::this_thread::sleep_for(1ms);
        // Destroys the proxy on this thread. Its release finds itself inside the thread's own
        // work, so it gives up ownership, asks for the stop and sets the thread to free itself;
        // this object stays alive and the loop below ends at once.
        proxy.reset(); // the last reference
        while (!Terminated()) std::this_thread::sleep_for(1ms);
    }

private:
    TTrace& fTrace;
};

TEST(ThreadProxy, ReleasedFromItsOwnThreadTheThreadEndsAndFreesItself) {
    TTrace trace;
    auto proxy = std::make_shared<TThreadProxy<TSelfReleasing>>(std::make_unique<TSelfReleasing>(trace));
    std::atomic<int> handled{0};
    proxy->Thread()->SetOnTerminate([&](TThread*) { ++handled; });
    proxy->Thread()->proxy = proxy;
    proxy->Start();
    // Must come before go is raised; otherwise the worker might not drop the last reference, and
    // the release would happen here on the main thread.
    proxy.reset();
    trace.go = true;
    // Serves the termination handler first; only after it has returned does the worker delete
    // itself.
    ASSERT_TRUE(WaitOnMain([&] { return trace.destroyed.load(); }));
    EXPECT_FALSE(trace.destroyedOnMain);
    // The release put the test's handler back in place of the proxy's, so it still runs, and once.
    EXPECT_EQ(handled, 1);
}

TEST(Thread, WaitForOfANeverStartedThreadReturnsAtOnce) {
    TTrace trace;
    // Lives on the stack without a proxy; with no thread launched, its destructor has nothing to
    // join.
    TWorker worker(trace);
    worker.WaitFor();
    EXPECT_FALSE(trace.executed);
}

} // namespace
