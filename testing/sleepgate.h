#pragma once
// A wait that another thread's code makes (a grid panel's resize task, say)
// held until the test lets it go, so tests follow such code step by step
// without depending on timing.
//
//   TSleepGate gate;
//   panel.SetResizeSleep([&](int) { gate.Sleep(); });
//   ... PumpUntil([&] { return gate.Sleeps() == 1; }); gate.Release();
//
// Every call may come from any thread.

#include <condition_variable>
#include <mutex>

namespace dunel {

class TSleepGate {
public:
    // Counts the wait, then waits until a release lets it go.
    void Sleep() {
        std::unique_lock lock(fMutex);
        ++fSleeps;
        fCond.notify_all();
        fCond.wait(lock, [this] { return fPermits > 0; });
        --fPermits;
    }
    // Lets one wait (now or to come) go.
    void Release() {
        std::lock_guard lock(fMutex);
        ++fPermits;
        fCond.notify_all();
    }
    int Sleeps() {
        std::lock_guard lock(fMutex);
        return fSleeps;
    }

private:
    std::mutex fMutex;
    std::condition_variable fCond;
    int fPermits = 0;
    int fSleeps = 0;
};

} // namespace dunel
