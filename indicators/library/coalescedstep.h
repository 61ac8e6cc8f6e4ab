#pragma once
// A step for the main thread that calls from other threads ask for again
// and again (events of a work process's thread): on the main thread it
// runs at once; from another thread at most one waits queued, and it runs
// once for all the calls made until it starts, so it sees the state of
// when it runs.
//
//   fStep.Request([this](auto aStep) { InMainThread(std::move(aStep)); }, [this] { Update(); });
//
// Threads: Request from any thread. The queue function given must drop the
// step once the owner of this object is gone (an indicator's InMainThread
// does).

#include "foundation/mainthread.h"

#include <atomic>
#include <functional>

namespace dunel {

class TCoalescedStep {
public:
    using TQueue = std::function<void(std::function<void()> aStep)>;

    void Request(const TQueue& aQueue, std::function<void()> aStep) {
        if (MainThread().IsMainThread()) {
            aStep();
            return;
        }
        if (fQueued.exchange(true)) return;
        aQueue([this, step = std::move(aStep)] {
            // Cleared first: a call made while the step runs queues one more.
            fQueued = false;
            step();
        });
    }

private:
    std::atomic<bool> fQueued{false};
};

} // namespace dunel
