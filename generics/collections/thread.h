#pragma once
// The worker thread class: created suspended, runs Execute after Start,
// polls Terminated to stop, and when its work has ended calls its
// OnTerminate handler on the main thread (synchronously, through the
// main-thread service). An exception that leaves Execute never ends the
// process: it is reported and kept as FatalException.
//
// An object whose Execute uses members of a derived class must be stopped
// (Terminate, WaitFor) before it is destroyed; TThreadProxy does that.

#include "foundation/exceptions.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace dunel {

DUNEL_DECLARE_EXCEPTION(EThread, Exception);

class TThread;
using TThreadNotifyEvent = std::function<void(TThread* aSender)>;

class TThread {
public:
    TThread() = default;
    // A running thread is asked to stop and waited for.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Runs Execute in a new thread; a thread starts once only.
    void Start();
    bool Started() const { return fStarted; }
    // Asks the thread to stop: Execute polls Terminated, and a thread that
    // sleeps until it has work is woken through TerminateRequested.
    void Terminate() {
        fTerminated = true;
        TerminateRequested();
    }
    bool Terminated() const { return fTerminated; }
    // Waits until the thread has ended and its OnTerminate has run. On the
    // main thread the wait serves the calls other threads make to it, so a
    // thread that synchronises with the main thread while being stopped
    // does not deadlock. A thread never started is not waited for.
    void WaitFor();
    // True on the thread that runs Execute.
    bool IsCurrentThread() const { return fThreadId.load() == std::this_thread::get_id(); }

    // Set before Start, or by the thread itself; runs on the main thread
    // with this thread as Sender.
    const TThreadNotifyEvent& OnTerminate() const { return fOnTerminate; }
    void SetOnTerminate(TThreadNotifyEvent aHandler) { fOnTerminate = std::move(aHandler); }

    // The object deletes itself when the thread ends (it must have been made
    // with new, and nobody may wait for it or delete it).
    void SetFreeOnTerminate(bool aValue) { fFreeOnTerminate = aValue; }

    // What left Execute by an exception; null otherwise. Valid after WaitFor.
    std::exception_ptr FatalException() const { return fFatalException; }

protected:
    virtual void Execute() = 0;
    // Called by Terminate, on the terminating thread, after Terminated has
    // become true; a thread that waits for its next work ends the wait here.
    // (During the base's own destruction only the base's version runs.)
    virtual void TerminateRequested() {}

private:
    void Run();
    void DoTerminate();

    std::mutex fLaunch; // orders Start's assignment of fThread before a self-detach
    std::thread fThread;
    std::atomic<std::thread::id> fThreadId{};
    std::atomic<bool> fStarted{false};
    std::atomic<bool> fTerminated{false};
    std::atomic<bool> fFreeOnTerminate{false};
    std::atomic<bool> fEnded{false};
    TThreadNotifyEvent fOnTerminate;
    std::exception_ptr fFatalException;
};

} // namespace dunel
