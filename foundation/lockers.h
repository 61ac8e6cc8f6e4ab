#pragma once
// Lockers, the update bracket, the integer identity provider and the
// delegated progress callback.

#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace dunel {

// A re-entrant lock that knows the thread holding it. A release by any other
// thread is refused and reported instead of corrupting the lock. Usable with
// std::lock_guard / std::unique_lock.
class TRecursiveLock {
public:
    TRecursiveLock();
    ~TRecursiveLock();
    TRecursiveLock(const TRecursiveLock&) = delete;
    TRecursiveLock& operator=(const TRecursiveLock&) = delete;

    void Lock();
    bool TryLock();
    // False (and a report) when the calling thread does not hold the lock.
    bool Unlock();
    bool HeldByCurrentThread() const;
    int Depth() const; // meaningful for the holding thread
    // Whether another thread is waiting in Lock: a holder that keeps taking
    // the lock back gives way to it.
    bool HasWaiters() const { return fWaiting.load() > 0; }
    // Returns once no other thread waits in Lock any more (each waiter has
    // taken the lock in turn); a holder that let go and wants it back waits
    // so, instead of taking it back first.
    void WaitForWaiters() const {
        for (int waiting = fWaiting.load(); waiting > 0; waiting = fWaiting.load()) fWaiting.wait(waiting);
    }

    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

private:
    std::unique_ptr<std::recursive_mutex> fMutex;
    std::atomic<std::thread::id> fOwner{};
    std::atomic<int> fWaiting{0};
    int fDepth = 0;
};

class ILockable {
public:
    virtual ~ILockable() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// Both lockers are recursive locks behind ILockable that count their open
// acquisitions; destroying one that is still held by the destroying thread
// releases it as often as it was taken.
class TCountingLocker : public ILockable {
public:
    ~TCountingLocker() override;
    void Lock() override;
    void Unlock() override;
    int LockCount() const { return fLockCount; }

private:
    TRecursiveLock fLock;
    int fLockCount = 0;
};

class TCriticalSectionLocker : public TCountingLocker {};
class TMonitorLocker : public TCountingLocker {};

using TProc = std::function<void()>;

class IUpdatable {
public:
    virtual ~IUpdatable() = default;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual bool IsUpdating() = 0;
    virtual void Update(const TProc& aProc) = 0;
    virtual void UpdateIfNotUpdating(const TProc& aProc) = 0;
};

// Brackets a scope with BeginUpdate and EndUpdate of any object that has
// them, also when the scope ends with an exception:
//   const TUpdateScope update(*props);
// An EndUpdate that raises passes its exception on when the scope ends
// normally; while another exception leaves the scope, that one goes on.
template <typename T>
class [[nodiscard]] TUpdateScope {
public:
    explicit TUpdateScope(T& aObject) : fObject(aObject) { fObject.BeginUpdate(); }
    ~TUpdateScope() noexcept(false) {
        if (std::uncaught_exceptions() == fUncaught) {
            fObject.EndUpdate();
            return;
        }
        try {
            fObject.EndUpdate();
        } catch (...) {
        }
    }
    TUpdateScope(const TUpdateScope&) = delete;
    TUpdateScope& operator=(const TUpdateScope&) = delete;

private:
    T& fObject;
    const int fUncaught = std::uncaught_exceptions();
};

class TUpdatableObject : public virtual IUpdatable {
public:
    void BeginUpdate() override;
    void EndUpdate() override;
    bool IsUpdating() override;
    void Update(const TProc& aProc) override;
    void UpdateIfNotUpdating(const TProc& aProc) override;

private:
    std::shared_mutex fUpdateSync;
    int fUpdateCount = 0;
};

class IIntegerIdentityProvider {
public:
    virtual ~IIntegerIdentityProvider() = default;
    virtual int32_t GetID() = 0;
};

// Hands out last+1, last+2, … No lock: one provider serves one thread.
class TDefaultIntegerIdentityProvider : public IIntegerIdentityProvider {
public:
    explicit TDefaultIntegerIdentityProvider(int32_t aLastID) : fLastID(aLastID) {}
    int32_t GetID() override { return ++fLastID; }
    int32_t LastID() const { return fLastID; }
    void SetLastID(int32_t aValue) { fLastID = aValue; }

private:
    int32_t fLastID;
};

class IProgressInfo {
public:
    virtual ~IProgressInfo() = default;
    virtual bool Execute(int32_t aPosition, int32_t aMaximum, const QString& aMessage) = 0;
};

using TProgressFunc = std::function<bool(int32_t, int32_t, const QString&)>;

class TDelegatedProgressInfo : public IProgressInfo {
public:
    explicit TDelegatedProgressInfo(TProgressFunc aFunc) : fFunc(std::move(aFunc)) {}
    bool Execute(int32_t aPosition, int32_t aMaximum, const QString& aMessage) override {
        return fFunc(aPosition, aMaximum, aMessage);
    }

private:
    TProgressFunc fFunc;
};

} // namespace dunel
