#pragma once
// The owner of one worker thread: starts it, knows whether it runs, and
// stops it (ask, wait, free) on Stop, on taking another thread and when the
// proxy itself goes away. Used by the thread that owns it, as a rule the
// main thread; the stop wait there serves the thread's synchronous calls to
// the main thread.

#include "foundation/interfaced.h"
#include "generics/collections/thread.h"

#include <atomic>
#include <memory>
#include <type_traits>

namespace dunel {

template <typename T>
class IThreadProxy {
public:
    virtual ~IThreadProxy() = default;
    // Raises "Thread not assigned!" when no thread is held.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // True from Start until the thread's termination handler has run.
    virtual bool Started() = 0;
    // The held thread (the proxy keeps ownership), or null.
    virtual T* Thread() = 0;
    // Stops and frees the thread held so far, then owns aThread.
    virtual void SetThread(std::unique_ptr<T> aThread) = 0;
};

// The part of the proxy that does not depend on the thread class.
class TThreadProxyCore {
public:
    explicit TThreadProxyCore(std::unique_ptr<TThread> aThread) : fThread(std::move(aThread)) {}
    ~TThreadProxyCore() { Release(); }
    TThreadProxyCore(const TThreadProxyCore&) = delete;
    TThreadProxyCore& operator=(const TThreadProxyCore&) = delete;

    void Start();
    void Stop() { Release(); }
    bool Started() const { return fStarted; }
    TThread* Thread() const { return fThread.get(); }
    void SetThread(std::unique_ptr<TThread> aThread);

private:
    void Release();
    void ThreadTerminated(TThread* aSender);

    std::unique_ptr<TThread> fThread;
    std::atomic<bool> fStarted{false};
    TThreadNotifyEvent fSavedOnTerminate;
};

template <typename T>
class TThreadProxy : public virtual IThreadProxy<T>, public TInterfacedObject {
    static_assert(std::is_base_of_v<TThread, T>, "TThreadProxy holds a TThread");

public:
    explicit TThreadProxy(std::unique_ptr<T> aThread = nullptr) : fCore(std::move(aThread)) {}

    void Start() override { fCore.Start(); }
    void Stop() override { fCore.Stop(); }
    bool Started() override { return fCore.Started(); }
    T* Thread() override { return static_cast<T*>(fCore.Thread()); }
    void SetThread(std::unique_ptr<T> aThread) override { fCore.SetThread(std::move(aThread)); }

private:
    TThreadProxyCore fCore;
};

} // namespace dunel
