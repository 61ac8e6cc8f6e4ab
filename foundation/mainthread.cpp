/*
 * Carries calls from other threads to one main thread. Push puts an item on fQueue under fMutex,
 * signals fCond and fires the wake-up; ProcessPending, on the main thread, takes the queue and
 * hands its items to RunItem. A synchronous caller sleeps on its own SyncState until RunItem or
 * the destructor sets Done. WaitServing alternates between serving the queue and testing the
 * caller's condition, sleeping on fCond in between.
 */
#include "foundation/mainthread.h"

#include "foundation/diag.h"
#include "foundation/exceptions.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace dunel {

// Owned jointly by the blocked caller and the queued item, so it lasts until both have let go;
// Lock covers Done and Error.
struct SyncState {
    std::mutex Lock;
    std::condition_variable Wake;
    bool Done = false;
    std::exception_ptr Error;
};

TMainThreadService::TMainThreadService() : fMainId(std::this_thread::get_id()) {}

TMainThreadService::~TMainThreadService() {
    // Synchronous callers still waiting are released with an error rather
    // than left blocked for ever.
    std::deque<TItem> rest;
    {
        std::lock_guard g(fMutex);
        rest.swap(fQueue);
    }
    for (TItem& item : rest) {
        if (!item.Sync) continue;
        std::lock_guard g(item.Sync->Lock);
        item.Sync->Error = std::make_exception_ptr(EAbort(QStringLiteral("Main thread service stopped")));
        item.Sync->Done = true;
        item.Sync->Wake.notify_all();
    }
}

void TMainThreadService::SetWakeup(std::function<void()> aWakeup) {
    std::lock_guard g(fMutex);
    fWakeup = std::move(aWakeup);
}

void TMainThreadService::Push(TItem aItem) {
    std::function<void()> wakeup;
    {
        std::lock_guard g(fMutex);
        fQueue.push_back(std::move(aItem));
        // Copied so it can be called after the lock is released: a wake-up that came back into the
        // service would block on fMutex, which is not recursive.
        wakeup = fWakeup;
    }
    fCond.notify_all();
    if (wakeup) wakeup();
}

void TMainThreadService::Queue(std::function<void()> aFunc) { Push(TItem{std::move(aFunc), {}, false, nullptr}); }

void TMainThreadService::Queue(std::function<void()> aFunc, std::weak_ptr<const void> aGuard) {
    Push(TItem{std::move(aFunc), std::move(aGuard), true, nullptr});
}

void TMainThreadService::Synchronize(const std::function<void()>& aFunc) {
    // Queueing here would block the only thread that can run the item.
    if (IsMainThread()) {
        aFunc();
        return;
    }
    auto state = std::make_shared<SyncState>();
    Push(TItem{aFunc, {}, false, state});
    std::unique_lock lk(state->Lock);
    // Testing Done covers an item that finished before this wait began, when its notify had no
    // listener.
    state->Wake.wait(lk, [&] { return state->Done; });
    if (state->Error) std::rethrow_exception(state->Error);
}

void TMainThreadService::RunItem(TItem& aItem) {
    if (aItem.Sync) {
        std::exception_ptr err;
        try {
            aItem.Fn();
        } catch (...) {
            err = std::current_exception();
        }
        std::lock_guard g(aItem.Sync->Lock);
        aItem.Sync->Error = err;
        aItem.Sync->Done = true;
        aItem.Sync->Wake.notify_all();
        return;
    }
    // Holds the guarded object until the function returns, so another thread dropping its last
    // reference cannot destroy it in mid-call.
    std::shared_ptr<const void> alive;
    if (aItem.Guarded) {
        alive = aItem.Guard.lock();
        if (!alive) return;
    }
    try {
        aItem.Fn();
    } catch (const std::exception& e) {
        ReportDiag(TDiagLevel::Error, QStringLiteral("MainThread"), ExceptionMessage(e));
    } catch (...) {
        ReportDiag(TDiagLevel::Error, QStringLiteral("MainThread"), QStringLiteral("Unknown exception in a queued call"));
    }
}

int TMainThreadService::ProcessPending() {
    if (!IsMainThread()) return 0;
    // Only what is queued now: calls queued by these calls wait for the next round.
    std::deque<TItem> batch;
    {
        std::lock_guard g(fMutex);
        // Swapping empties fQueue in one step and lets the lock go, so the calls may use Queue
        // themselves. If one of two calls queues a third, this round returns 2 and leaves the
        // third.
        batch.swap(fQueue);
    }
    int n = 0;
    for (TItem& item : batch) {
        RunItem(item);
        ++n;
    }
    return n;
}

void TMainThreadService::Wake() {
    {
        std::lock_guard g(fMutex);
        // A count, not a flag: each waiter compares it with its own snapshot, so one Wake()
        // reaches them all and nothing has to be reset.
        ++fWakeCount;
    }
    fCond.notify_all();
}

void TMainThreadService::SetLongWait(TLongWait aWait, int aAfterMs) {
    fLongWait = std::move(aWait);
    fLongWaitAfterMs = aAfterMs;
}

bool TMainThreadService::WaitServing(const std::function<bool()>& aDone, int aTimeoutMs) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto deadline = aTimeoutMs < 0 ? clock::time_point::max() : start + std::chrono::milliseconds(aTimeoutMs);
    const bool main = IsMainThread();
    for (;;) {
        if (main) ProcessPending();
        if (aDone()) return true;
        const auto now = clock::now();
        if (now >= deadline) return aDone();
        // Reached only after aDone() has failed, so a threshold of 0 hands over on the first pass
        // of a wait that is not yet done.
        if (main && fLongWait && !fInLongWait && now - start >= std::chrono::milliseconds(fLongWaitAfterMs)) {
            const TLongWait wait = fLongWait;
            fInLongWait = true;
            // Clears the flag on a throw as well as on return; left set, no later wait would be
            // handed over.
            struct TOut {
                bool& In;
                ~TOut() { In = false; }
            } out{fInLongWait};
            return wait(aDone, deadline);
        }
        // Poll as a safety net; a queued call or Wake() ends the wait early.
        const auto slice = std::min<clock::duration>(deadline - now, std::chrono::milliseconds(10));
        std::unique_lock lk(fMutex);
        const uint64_t wakes = fWakeCount;
        // Only the main thread wakes for a filled queue; another thread cannot empty it and would
        // spin.
        fCond.wait_for(lk, slice, [&] { return (main && !fQueue.empty()) || fWakeCount != wakes; });
    }
}

// ---- the process-wide instance ---------------------------------------------------

namespace {
std::mutex gServiceMutex;
std::shared_ptr<TMainThreadService> gService;
} // namespace

void SetMainThreadService(std::shared_ptr<TMainThreadService> aService) {
    std::lock_guard g(gServiceMutex);
    gService = std::move(aService);
}

std::shared_ptr<TMainThreadService> InstalledMainThreadService() {
    std::lock_guard g(gServiceMutex);
    return gService;
}

std::shared_ptr<TMainThreadService> MainThreadServicePtr() {
    std::lock_guard g(gServiceMutex);
    if (!gService) gService = std::make_shared<TMainThreadService>();
    return gService;
}

// The reference carries no ownership; a caller that may outlast a replacement needs
// MainThreadServicePtr.
TMainThreadService& MainThread() {
    std::lock_guard g(gServiceMutex);
    if (!gService) gService = std::make_shared<TMainThreadService>();
    return *gService;
}

std::shared_ptr<TMainThreadService> InstallQtMainThread() {
    auto service = std::make_shared<TMainThreadService>();
    service->SetWakeup([] {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // The queued step carries nothing: Qt frees it on whichever thread
        // lets go of it last, behind its own counting, so no state of ours
        // may live in it. It serves the service installed when it runs.
        QMetaObject::invokeMethod(
            app,
            [] {
                if (const auto s = InstalledMainThreadService()) s->ProcessPending();
            },
            Qt::QueuedConnection);
    });
    SetMainThreadService(service);
    return service;
}

} // namespace dunel
