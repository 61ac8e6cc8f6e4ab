#include "foundation/mainthread.h"

#include "foundation/diag.h"
#include "foundation/exceptions.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace dunel {

struct SyncState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
};

TMainThreadService::TMainThreadService() : fMainId(std::this_thread::get_id()) {}

TMainThreadService::~TMainThreadService() {
    // Synchronous callers still waiting are released with an error rather
    // than left blocked for ever.
    std::deque<Item> rest;
    {
        std::lock_guard g(fMutex);
        rest.swap(fQueue);
    }
    for (Item& item : rest) {
        if (!item.sync) continue;
        std::lock_guard g(item.sync->m);
        item.sync->error = std::make_exception_ptr(EAbort(QStringLiteral("Main thread service stopped")));
        item.sync->done = true;
        item.sync->cv.notify_all();
    }
}

void TMainThreadService::SetWakeup(std::function<void()> wakeup) {
    std::lock_guard g(fMutex);
    fWakeup = std::move(wakeup);
}

void TMainThreadService::Push(Item item) {
    std::function<void()> wakeup;
    {
        std::lock_guard g(fMutex);
        fQueue.push_back(std::move(item));
        wakeup = fWakeup;
    }
    fCond.notify_all();
    if (wakeup) wakeup();
}

void TMainThreadService::Queue(std::function<void()> fn) { Push(Item{std::move(fn), {}, false, nullptr}); }

void TMainThreadService::Queue(std::function<void()> fn, std::weak_ptr<const void> guard) {
    Push(Item{std::move(fn), std::move(guard), true, nullptr});
}

void TMainThreadService::Synchronize(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    auto state = std::make_shared<SyncState>();
    Push(Item{fn, {}, false, state});
    std::unique_lock lk(state->m);
    state->cv.wait(lk, [&] { return state->done; });
    if (state->error) std::rethrow_exception(state->error);
}

void TMainThreadService::RunItem(Item& item) {
    if (item.sync) {
        std::exception_ptr err;
        try {
            item.fn();
        } catch (...) {
            err = std::current_exception();
        }
        std::lock_guard g(item.sync->m);
        item.sync->error = err;
        item.sync->done = true;
        item.sync->cv.notify_all();
        return;
    }
    std::shared_ptr<const void> alive;
    if (item.guarded) {
        alive = item.guard.lock();
        if (!alive) return;
    }
    try {
        item.fn();
    } catch (const std::exception& e) {
        ReportDiag(TDiagLevel::Error, QStringLiteral("MainThread"), ExceptionMessage(e));
    } catch (...) {
        ReportDiag(TDiagLevel::Error, QStringLiteral("MainThread"), QStringLiteral("Unknown exception in a queued call"));
    }
}

int TMainThreadService::ProcessPending() {
    if (!IsMainThread()) return 0;
    // Only what is queued now: calls queued by these calls wait for the next round.
    std::deque<Item> batch;
    {
        std::lock_guard g(fMutex);
        batch.swap(fQueue);
    }
    int n = 0;
    for (Item& item : batch) {
        RunItem(item);
        ++n;
    }
    return n;
}

void TMainThreadService::Wake() {
    {
        std::lock_guard g(fMutex);
        ++fWakeCount;
    }
    fCond.notify_all();
}

bool TMainThreadService::WaitServing(const std::function<bool()>& done, int timeoutMs) {
    using clock = std::chrono::steady_clock;
    const auto deadline = timeoutMs < 0 ? clock::time_point::max() : clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool main = IsMainThread();
    for (;;) {
        if (main) ProcessPending();
        if (done()) return true;
        const auto now = clock::now();
        if (now >= deadline) return done();
        // Poll as a safety net; a queued call or Wake() ends the wait early.
        const auto slice = std::min<clock::duration>(deadline - now, std::chrono::milliseconds(10));
        std::unique_lock lk(fMutex);
        const uint64_t wakes = fWakeCount;
        fCond.wait_for(lk, slice, [&] { return (main && !fQueue.empty()) || fWakeCount != wakes; });
    }
}

// ---- the process-wide instance ---------------------------------------------------

namespace {
std::mutex gServiceMutex;
std::shared_ptr<TMainThreadService> gService;
} // namespace

void SetMainThreadService(std::shared_ptr<TMainThreadService> service) {
    std::lock_guard g(gServiceMutex);
    gService = std::move(service);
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

TMainThreadService& MainThread() {
    std::lock_guard g(gServiceMutex);
    if (!gService) gService = std::make_shared<TMainThreadService>();
    return *gService;
}

std::shared_ptr<TMainThreadService> InstallQtMainThread() {
    auto service = std::make_shared<TMainThreadService>();
    std::weak_ptr<TMainThreadService> weak = service;
    service->SetWakeup([weak] {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [weak] {
                if (auto s = weak.lock()) s->ProcessPending();
            },
            Qt::QueuedConnection);
    });
    SetMainThreadService(service);
    return service;
}

} // namespace dunel
