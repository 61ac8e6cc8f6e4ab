#pragma once
// The time source of the exchange layer: a monotonic millisecond count, a
// sleep, and the local date-time that a session start sends (and from which
// the cipher's next code index follows). The session and the receive loop
// take all their times from it, so tests can run them on a virtual clock.

#include "foundation/datetime.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace dunel {

// A count that moves on every Signal; a waiter notes the count, checks its
// condition, and waits for the count to move, so no signal between the two
// is missed.
class TBlockSignal {
public:
    uint64_t Count();
    void Signal();
    // Returns when the count differs from aSeen or after aMs.
    void WaitForChange(uint64_t aSeen, int32_t aMs);

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    uint64_t fCount = 0;
};

// Moves on after every request a connection thread has run (its callback,
// and so a sensor's completion, has run then).
TBlockSignal& RequestsRanSignal();

class IBlockClock {
public:
    virtual ~IBlockClock() = default;
    virtual int64_t NowMs() = 0;
    virtual void Sleep(int32_t aMs) = 0;
    virtual TDateTime LocalNow() = 0;
    // A pause that ends early when aSignal moves on from aSeen. A clock of
    // its own time (a test's) sleeps 1 ms.
    virtual void WaitForSignal(TBlockSignal& /*aSignal*/, uint64_t /*aSeen*/, int32_t /*aMs*/) { Sleep(1); }
};

// steady_clock, this_thread::sleep_for and the local time; one shared instance.
std::shared_ptr<IBlockClock> SystemBlockClock();

} // namespace dunel
