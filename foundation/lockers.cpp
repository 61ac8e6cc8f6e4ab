/*
 * Pairs a recursive mutex with the id of its holder and a depth, so that a release by a thread
 * that does not hold it is refused before the mutex is touched. TCountingLocker adds a count of
 * its own, changed while the lock is held. The update bracket is independent of both: a count
 * behind a shared mutex, which Update raises for the time its procedure runs.
 */
#include "foundation/lockers.h"

#include "foundation/diag.h"

namespace dunel {

namespace {
const QString kLockersModule = QStringLiteral("Lockers");
}

TRecursiveLock::TRecursiveLock() : fMutex(std::make_unique<std::recursive_mutex>()) {}

TRecursiveLock::~TRecursiveLock() {
    const std::thread::id owner = fOwner.load();
    if (owner == std::thread::id()) return;
    if (owner == std::this_thread::get_id()) {
        while (fDepth > 0) Unlock();
        return;
    }
    // Another thread still holds it: destroying the mutex now would be
    // undefined, so it is left to that thread's process lifetime.
    ReportDiag(TDiagLevel::Error, kLockersModule, QStringLiteral("A lock held by another thread was destroyed; its mutex is kept alive"));
    (void)fMutex.release();
}

void TRecursiveLock::Lock() {
    if (!fMutex->try_lock()) {
        ++fWaiting;
        fMutex->lock();
        --fWaiting;
        // WaitForWaiters sleeps on this count, so it is lowered once the mutex is taken and then
        // announced.
        fWaiting.notify_all();
    }
    fOwner.store(std::this_thread::get_id());
    ++fDepth;
}

bool TRecursiveLock::TryLock() {
    if (!fMutex->try_lock()) return false;
    fOwner.store(std::this_thread::get_id());
    ++fDepth;
    return true;
}

bool TRecursiveLock::Unlock() {
    if (fOwner.load() != std::this_thread::get_id()) {
        ReportDiag(TDiagLevel::Error, kLockersModule, QStringLiteral("Unlock refused: the calling thread does not hold the lock"));
        return false;
    }
    // The owner is cleared while the mutex is still held; after the unlock another thread may
    // already have stored its own id, which this store would erase.
    if (--fDepth == 0) fOwner.store(std::thread::id());
    fMutex->unlock();
    return true;
}

// Needs no mutex: a thread's own id is stored and cleared by that thread alone.
bool TRecursiveLock::HeldByCurrentThread() const { return fOwner.load() == std::this_thread::get_id(); }

int TRecursiveLock::Depth() const { return HeldByCurrentThread() ? fDepth : 0; }

// ---- lockers ----------------------------------------------------------------

TCountingLocker::~TCountingLocker() {
    while (fLockCount > 0 && fLock.HeldByCurrentThread()) Unlock();
}

void TCountingLocker::Lock() {
    fLock.Lock();
    ++fLockCount;
}

void TCountingLocker::Unlock() {
    if (!fLock.HeldByCurrentThread()) {
        fLock.Unlock(); // reports the refusal
        return;
    }
    if (--fLockCount < 0) fLockCount = 0;
    fLock.Unlock();
}

// ---- update bracket ------------------------------------------------------------

void TUpdatableObject::BeginUpdate() {
    std::unique_lock g(fUpdateSync);
    ++fUpdateCount;
}

void TUpdatableObject::EndUpdate() {
    std::unique_lock g(fUpdateSync);
    if (--fUpdateCount < 0) fUpdateCount = 0;
}

bool TUpdatableObject::IsUpdating() {
    std::shared_lock g(fUpdateSync);
    return fUpdateCount > 0;
}

void TUpdatableObject::Update(const TProc& aProc) {
    const TUpdateScope update(*this);
    aProc();
}

void TUpdatableObject::UpdateIfNotUpdating(const TProc& aProc) {
    // Inside an open bracket aProc is dropped, not put off: EndUpdate runs nothing.
    if (!IsUpdating()) Update(aProc);
}

} // namespace dunel
