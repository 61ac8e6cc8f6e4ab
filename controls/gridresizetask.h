#pragma once
// The background wait behind a grid panel's asynchronous layout: a burst of
// resizes leads to one layout update, a quiet period after the last of them.
//
// Resized (main thread) marks a resize and starts a pool task when none is
// running. The task clears the mark and waits kQuietMs, again and again
// while a resize has marked it meanwhile, then queues aSettled to the main
// thread. A resize that arrives while the task runs only marks it again.
//
// The mark is read and written under a read-write lock from both threads.
// Destruction (main thread) drops a queued step that has not run yet and
// waits, serving the main thread's calls, for a running task.

#include "foundation/clock.h"
#include "foundation/threadpool.h"

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>

namespace dunel {

class TGridResizeTask {
public:
    static constexpr int kQuietMs = 15;

    explicit TGridResizeTask(std::function<void()> aSettled);
    ~TGridResizeTask();
    TGridResizeTask(const TGridResizeTask&) = delete;
    TGridResizeTask& operator=(const TGridResizeTask&) = delete;

    void Resized();
    bool Resizing() const;
    void SetResizing(bool aValue);
    bool Running() const { return fTask && !fTask->IsFinished(); }
    // The clock of the quiet wait (the system's when null); tests give one
    // of their own so that no test depends on timing.
    void SetClock(std::shared_ptr<IClock> aClock) { fClock = ClockOrSystem(std::move(aClock)); }

private:
    void Run(IClock& aClock, const std::weak_ptr<const void>& aAlive);

    mutable std::shared_mutex fResizingSync;
    bool fResizing = false;
    std::atomic<bool> fTerminated{false};
    ITaskPtr fTask;
    std::shared_ptr<IClock> fClock;
    std::function<void()> fSettled;
    // Queued steps run only while this lives.
    std::shared_ptr<int> fAlive = std::make_shared<int>(0);
};

} // namespace dunel
