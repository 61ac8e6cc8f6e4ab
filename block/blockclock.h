#pragma once
// The time source of the exchange layer: a monotonic millisecond count and a
// sleep. The session and the receive loop take all their waits and time-outs
// from it, so tests can run them on a virtual clock.

#include <cstdint>
#include <memory>

namespace dunel {

class IBlockClock {
public:
    virtual ~IBlockClock() = default;
    virtual int64_t NowMs() = 0;
    virtual void Sleep(int32_t aMs) = 0;
};

// steady_clock and this_thread::sleep_for; one shared instance.
std::shared_ptr<IBlockClock> SystemBlockClock();

} // namespace dunel
