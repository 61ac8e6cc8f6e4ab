#pragma once
// Calls to the main thread: Queue (fire and forget), Synchronize (run there
// and wait, exceptions come back to the caller) and WaitServing, with which
// the main thread waits for something while still running the calls that
// other threads make to it, so stopping a thread that synchronises cannot
// deadlock.
//
// One service per process. The shell installs it with a Qt wake-up
// (InstallQtMainThread); tests install it and pump it (ProcessPending).

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace dunel {

class TMainThreadService {
public:
    // The constructing thread becomes the main thread.
    TMainThreadService();
    ~TMainThreadService();

    bool IsMainThread() const { return std::this_thread::get_id() == fMainId; }
    std::thread::id MainThreadId() const { return fMainId; }

    // Runs fn later on the main thread. An exception it raises is reported.
    void Queue(std::function<void()> aFunc);
    // As Queue, but fn is dropped when the guarded object is gone by then.
    void Queue(std::function<void()> aFunc, std::weak_ptr<const void> aGuard);
    // Runs fn on the main thread and waits for it; on the main thread it runs
    // at once. An exception of fn is raised again in the caller.
    void Synchronize(const std::function<void()>& aFunc);

    // Main thread only: runs the calls queued so far; returns how many ran.
    int ProcessPending();
    // Main thread: serves queued and synchronous calls until done() holds or
    // the timeout (ms, negative = none) expires; returns done(). Any other
    // thread simply waits (polling done()).
    bool WaitServing(const std::function<bool()>& aDone, int aTimeoutMs = -1);
    // Wakes a WaitServing so it re-tests its condition at once.
    void Wake();
    // A wait of the main thread (WaitServing) that has gone on for aAfterMs
    // is handed to aWait from then on: the program's close keeps its window
    // served meanwhile and says what it waits for. aWait returns aDone()
    // once it holds, or at aDeadline (max(): none), serving the queued calls
    // meanwhile; it is not handed a wait of its own. Unset: the waits serve
    // the queued calls only. Main thread.
    using TLongWait = std::function<bool(const std::function<bool()>& aDone, std::chrono::steady_clock::time_point aDeadline)>;
    void SetLongWait(TLongWait aWait, int aAfterMs);

    // Called whenever a call is queued (e.g. to post a Qt event).
    void SetWakeup(std::function<void()> aWakeup);

private:
    struct TItem {
        std::function<void()> Fn;
        std::weak_ptr<const void> Guard;
        bool Guarded = false;
        std::shared_ptr<struct SyncState> Sync;
    };
    void Push(TItem aItem);
    void RunItem(TItem& aItem);

    std::thread::id fMainId;
    std::mutex fMutex;
    std::condition_variable fCond;
    std::deque<TItem> fQueue;
    std::function<void()> fWakeup;
    uint64_t fWakeCount = 0;
    // The main thread's.
    TLongWait fLongWait;
    int fLongWaitAfterMs = 0;
    bool fInLongWait = false;
};

// The process-wide service; installing replaces the previous one.
void SetMainThreadService(std::shared_ptr<TMainThreadService> aService);
// The installed service, or null; never makes one (a wait on a worker
// thread must not make its thread the main thread).
std::shared_ptr<TMainThreadService> InstalledMainThreadService();
std::shared_ptr<TMainThreadService> MainThreadServicePtr();
// The installed service; one is made on first use with the calling thread
// as the main thread when none was installed.
TMainThreadService& MainThread();

// Installs a service for the current (main) thread that wakes the Qt event
// loop of the application object whenever a call is queued.
std::shared_ptr<TMainThreadService> InstallQtMainThread();

} // namespace dunel
