#pragma once
// A step for the main thread that calls from other threads ask for again
// and again (events of a work process's thread): on the main thread it
// runs at once (unless deferred); from another thread (or deferred) at
// most one waits queued, and it runs once for all the calls made until it
// starts, so it sees the state of when it runs. A deferred step asked for
// on the main thread runs after what the asking call goes on to do (the
// other handlers of the same event).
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

    explicit TCoalescedStep(bool aDeferred = false) : fDeferred(aDeferred) {}

    // aQueue must queue also on the main thread when deferred.
    void Request(const TQueue& aQueue, std::function<void()> aStep) {
        if (!fDeferred && MainThread().IsMainThread()) {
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
    const bool fDeferred;
    std::atomic<bool> fQueued{false};
};

} // namespace dunel
