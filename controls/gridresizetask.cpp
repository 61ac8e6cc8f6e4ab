/*
 * Turns a burst of resizes into one callback on the main thread, by letting a pool task sleep in
 * rounds until one passes without a new mark.
 */
#include "controls/gridresizetask.h"

#include "foundation/guard.h"
#include "foundation/mainthread.h"

#include <mutex>

namespace dunel {

TGridResizeTask::TGridResizeTask(std::function<void()> aSettled)
    : fClock(SystemClock()), fSettled(std::move(aSettled)) {}

TGridResizeTask::~TGridResizeTask() {
    fTerminated = true;
    // Dropped first: the serving wait below may run queued calls.
    fAlive.reset();
    // The task reads members through this, so they must outlive it.
    if (fTask) MainThread().WaitServing([this] { return fTask->IsFinished(); });
}

bool TGridResizeTask::Resizing() const {
    std::shared_lock lock(fResizingSync);
    return fResizing;
}

void TGridResizeTask::SetResizing(bool aValue) {
    std::unique_lock lock(fResizingSync);
    fResizing = aValue;
}

void TGridResizeTask::Resized() {
    SetResizing(true);
    if (Running()) return;
    // The task shares ownership of the clock, so SetClock during a run cannot free it mid-sleep.
    fTask = TTask::Run([this, clock = fClock, alive = std::weak_ptr<const void>(fAlive)] {
        RunLogged([&] { Run(*clock, alive); });
    });
}

void TGridResizeTask::Run(IClock& aClock, const std::weak_ptr<const void>& aAlive) {
    do {
        // Cleared before sleeping, or a resize during the sleep would be lost: resizes at 0 and 10
        // ms queue the callback at about 30 ms.
        SetResizing(false);
        aClock.Sleep(kQuietMs);
    } while (Resizing() && !fTerminated);
    if (fTerminated) return;
    // Runs on the main thread only while this object still lives.
    MainThread().Queue(fSettled, aAlive);
}

} // namespace dunel
