#pragma once
// The monitor that the thread-safe collections put in front of their inner
// collection: a re-entrant lock waited for without a time limit, a bracket
// that lends the inner collection out, and a destructor that waits for a
// thread still inside such a bracket.

#include "foundation/diag.h"
#include "foundation/exceptions.h"
#include "foundation/lockers.h"

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace dunel {

// Raised by an unlock from a thread that does not hold the lock; the lock
// stays as it was.
DUNEL_DECLARE_EXCEPTION(EMonitorLockException, Exception);

inline QString MonitorErrNotOwned() { return QStringLiteral("Object lock not owned"); }

template <typename Inner>
class TMonitored {
public:
    explicit TMonitored(std::shared_ptr<Inner> aInner) : fInner(std::move(aInner)) {}
    TMonitored(const TMonitored&) = delete;
    TMonitored& operator=(const TMonitored&) = delete;

    // Waits for the thread that holds the monitor, then lets the inner
    // collection go after the lock is released, so no entry is released
    // under it. A reference lent out by Enter keeps the inner one alive.
    ~TMonitored() {
        std::shared_ptr<Inner> keep;
        {
            std::lock_guard g(fLock);
            keep = std::move(fInner);
        }
    }

    std::shared_ptr<Inner> Enter() {
        fLock.Lock();
        return fInner;
    }

    void Exit() {
        if (!fLock.HeldByCurrentThread()) throw EMonitorLockException(MonitorErrNotOwned());
        fLock.Unlock();
    }

    bool HasWaiters() const { return fLock.HasWaiters(); }
    void WaitForWaiters() const { fLock.WaitForWaiters(); }

    // Runs fn on the inner collection under the monitor; the monitor is left
    // also when fn raises.
    template <typename F>
    decltype(auto) Locked(F&& aFunc) {
        std::lock_guard g(fLock);
        return aFunc(*fInner);
    }

private:
    TRecursiveLock fLock;
    std::shared_ptr<Inner> fInner;
};

// Holds a thread-safe collection's bracket for one scope: the inner
// collection is reachable through it, and the matching unlock runs when the
// scope ends, also by an exception. Made by LockedList / LockedDictionary.
template <typename Inner>
class TLocked {
public:
    TLocked(std::shared_ptr<Inner> aInner, std::function<void()> aRelease) noexcept
        : fInner(std::move(aInner)), fRelease(std::move(aRelease)) {}
    TLocked(const TLocked&) = delete;
    TLocked& operator=(const TLocked&) = delete;
    // Ending the scope on another thread than the one that began it is a
    // fault of the caller: the refusal is reported, not raised from here.
    ~TLocked() {
        fInner.reset();
        try {
            fRelease();
        } catch (const std::exception& e) {
            ReportDiag(TDiagLevel::Error, QStringLiteral("Monitor"), ExceptionMessage(e));
        }
    }

    Inner* operator->() const { return fInner.get(); }
    Inner& operator*() const { return *fInner; }
    const std::shared_ptr<Inner>& Get() const { return fInner; }

private:
    std::shared_ptr<Inner> fInner;
    std::function<void()> fRelease;
};

// The bracket of aOwner (aEnter lends the inner collection out, aExit gives
// it back) as a TLocked for one scope.
template <typename Owner, typename EnterFn, typename ExitFn>
auto MakeLocked(std::shared_ptr<Owner> aOwner, EnterFn aEnter, ExitFn aExit) {
    using Inner = typename std::invoke_result_t<EnterFn, Owner&>::element_type;
    std::function<void()> release = [aOwner, aExit] { aExit(*aOwner); };
    std::shared_ptr<Inner> inner = aEnter(*aOwner);
    return TLocked<Inner>(std::move(inner), std::move(release));
}

} // namespace dunel
