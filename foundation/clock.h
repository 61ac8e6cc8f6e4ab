#pragma once
// The program's one time source: a monotonic millisecond count, the local
// wall time, sleeps, and pauses that end early when a signal moves on.
// Everything that waits, paces or stamps a time takes an IClock (the
// system's unless told otherwise), so its tests run on a virtual clock
// instead of real time.
//
//   void TPoller::Run() {
//       while (!Stopped()) {
//           const uint64_t seen = fStop.Count();
//           Poll();
//           fClock->WaitForSignal(fStop, seen, 250); // 250 ms, or until a stop
//       }
//   }
//
// Threads: SystemClock() and a TWakeSignal are used from any thread. A
// TVirtualClock keeps its time in an atomic, so a thread under test may
// sleep on it while the test reads it.

#include "foundation/datetime.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace dunel {

// A count that moves on every Signal; a waiter notes the count, checks its
// condition, and waits for the count to move, so no signal between the two
// is missed.
class TWakeSignal {
public:
    uint64_t Count();
    void Signal();
    // Returns when the count differs from aSeen, or after aMs of real time.
    void WaitForChange(uint64_t aSeen, int32_t aMs);

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    uint64_t fCount = 0;
};

class IClock {
public:
    virtual ~IClock() = default;
    // Monotonic milliseconds from an arbitrary start.
    virtual int64_t NowMs() = 0;
    // The local date-time.
    virtual TDateTime LocalNow() = 0;
    virtual void Sleep(int32_t aMs) = 0;
    // A pause of aMs that ends early once aSignal has moved on from aSeen.
    // A clock of its own time (a test's) cannot be woken by another thread:
    // it pauses for the whole time unless the signal has moved already.
    virtual void WaitForSignal(TWakeSignal& aSignal, uint64_t aSeen, int32_t aMs) {
        if (aSignal.Count() == aSeen) Sleep(aMs);
    }
};

// steady_clock, the thread's sleep and the local time; one shared instance.
std::shared_ptr<IClock> SystemClock();
// Whether aClock is SystemClock(): only real time can be waited on together
// with other wake-ups (such as the main thread's serving wait).
bool IsSystemClock(const IClock& aClock);
// aClock, or the system's when it is null.
inline std::shared_ptr<IClock> ClockOrSystem(std::shared_ptr<IClock> aClock) {
    return aClock ? std::move(aClock) : SystemClock();
}

// A clock for tests: its time moves only when code sleeps on it or the test
// advances it, so waits take no real time and every run sees the same times.
// The local time starts at aLocalStart (by default 2025-06-01 12:00:00, so
// that what depends on it is the same at every run) and moves with it.
class TVirtualClock : public IClock {
public:
    explicit TVirtualClock(TDateTime aLocalStart = LocalBase()) : fLocalStart(aLocalStart) {}

    int64_t NowMs() override { return fNowUs / 1000; }
    void Sleep(int32_t aMs) override {
        if (aMs > 0) fNowUs += int64_t{aMs} * 1000;
    }
    TDateTime LocalNow() override { return IncMilliSecond(fLocalStart, (fNowUs - kStartUs) / 1000); }

    static TDateTime LocalBase() { return EncodeDateTime(2025, 6, 1, 12, 0, 0, 0); }
    int64_t NowUs() const { return fNowUs; }
    void Advance(int64_t aMs) { fNowUs += aMs * 1000; }

private:
    static constexpr int64_t kStartUs = 1'000'000'000; // far from zero, like a real monotonic clock
    const TDateTime fLocalStart;
    std::atomic<int64_t> fNowUs{kStartUs};
};

} // namespace dunel
