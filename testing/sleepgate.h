#pragma once
// A wait that another thread's code makes (a grid panel's resize task, say)
// held until the test lets it go, so tests follow such code step by step
// without depending on timing.
//
//   const auto gate = std::make_shared<TSleepGate>();
//   panel.SetResizeClock(gate);
//   ... PumpUntil([&] { return gate->Sleeps() == 1; }); gate->Release();
//
// Every call may come from any thread.

#include "foundation/clock.h"

#include <condition_variable>
#include <mutex>

namespace dunel {

// A clock whose time stands still and whose pauses are held.
class TSleepGate final : public IClock {
public:
    int64_t NowMs() override { return 0; }
    TDateTime LocalNow() override { return 0; }
    // Counts the wait, then waits until a release lets it go.
    void Sleep(int32_t) override {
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
