/*
 * Runs the exchange layer on the machine's monotonic clock and gives threads a counted signal: a
 * waiter compares the count it noted earlier with the current one, and both sides touch the count
 * under fLock.
 */
#include "block/blockclock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace dunel {

namespace {

class TSystemBlockClock : public IBlockClock {
public:
    int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Sleep(int32_t aMs) override {
        if (aMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(aMs));
    }
    TDateTime LocalNow() override { return Now(); }
    void WaitForSignal(TBlockSignal& aSignal, uint64_t aSeen, int32_t aMs) override { aSignal.WaitForChange(aSeen, aMs); }
};

} // namespace

uint64_t TBlockSignal::Count() {
    std::lock_guard lock(fLock);
    return fCount;
}

void TBlockSignal::Signal() {
    {
        std::lock_guard lock(fLock);
        ++fCount;
    }
    // Notifying after the lock is released lets a woken waiter take fLock without first blocking
    // on this thread.
    fChanged.notify_all();
}

void TBlockSignal::WaitForChange(uint64_t aSeen, int32_t aMs) {
    std::unique_lock lock(fLock);
    // The count is tested before sleeping, so an earlier move returns at once; a negative aMs
    // becomes 0.
    fChanged.wait_for(lock, std::chrono::milliseconds(std::max(aMs, 0)), [&] { return fCount != aSeen; });
}

TBlockSignal& RequestsRanSignal() {
    static TBlockSignal signal;
    return signal;
}

std::shared_ptr<IBlockClock> SystemBlockClock() {
    static const std::shared_ptr<IBlockClock> clock = std::make_shared<TSystemBlockClock>();
    return clock;
}

} // namespace dunel
