#include "block/blockclock.h"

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
};

} // namespace

std::shared_ptr<IBlockClock> SystemBlockClock() {
    static const std::shared_ptr<IBlockClock> clock = std::make_shared<TSystemBlockClock>();
    return clock;
}

} // namespace dunel
