/*
 * Binds IClock to steady_clock and the thread's real sleep, and implements the counter that lets a
 * waiter notice signals.
 */
#include "foundation/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace dunel {

namespace {

class TSystemClock : public IClock {
public:
    int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Sleep(int32_t aMs) override {
        if (aMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(aMs));
    }
    TDateTime LocalNow() override { return Now(); }
    void WaitForSignal(TWakeSignal& aSignal, uint64_t aSeen, int32_t aMs) override { aSignal.WaitForChange(aSeen, aMs); }
};

} // namespace

uint64_t TWakeSignal::Count() {
    std::lock_guard lock(fLock);
    return fCount;
}

void TWakeSignal::Signal() {
    {
        std::lock_guard lock(fLock);
        ++fCount;
    }
    // Notified after fLock is released, so a woken waiter does not block at once on the lock it
    // needs to read fCount.
    fChanged.notify_all();
}

void TWakeSignal::WaitForChange(uint64_t aSeen, int32_t aMs) {
    std::unique_lock lock(fLock);
    // The count is compared before blocking, so a signal sent after aSeen was read ends the wait
    // at once, and a spurious wake-up does not end it.
    fChanged.wait_for(lock, std::chrono::milliseconds(std::max(aMs, 0)), [&] { return fCount != aSeen; });
}

std::shared_ptr<IClock> SystemClock() {
    static const std::shared_ptr<IClock> clock = std::make_shared<TSystemClock>();
    return clock;
}

bool IsSystemClock(const IClock& aClock) { return &aClock == SystemClock().get(); }

} // namespace dunel
