#pragma once
// The time source of the exchange layer: a monotonic millisecond count, a
// sleep, and the local date-time that a session start sends (and from which
// the cipher's next code index follows). The session and the receive loop
// take all their times from it, so tests can run them on a virtual clock.

#include "foundation/datetime.h"

#include <cstdint>
#include <memory>

namespace dunel {

class IBlockClock {
public:
    virtual ~IBlockClock() = default;
    virtual int64_t NowMs() = 0;
    virtual void Sleep(int32_t aMs) = 0;
    virtual TDateTime LocalNow() = 0;
};

// steady_clock, this_thread::sleep_for and the local time; one shared instance.
std::shared_ptr<IBlockClock> SystemBlockClock();

} // namespace dunel
