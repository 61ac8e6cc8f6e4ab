#pragma once
// One shared thread pool: tasks with a status, waiting for all with an
// aggregate error, and a parallel loop. The pool keeps to the machine (as
// many workers as cores); a burst of tasks waits in its queue. A worker
// that waits for a task lends its place to one more worker while it waits,
// so a task that waits for another task cannot starve the pool; that
// worker leaves again when the wait is over.
//
// Every wait made on the main thread (a task's Wait, WaitForAll, the
// parallel loop) goes through the main-thread service's serving wait, so a
// task that synchronises with the main thread meanwhile finishes.

#include "foundation/exceptions.h"

#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dunel {

enum class TTaskStatus { Created, WaitingToRun, Running, Completed, Exception, Canceled };

// Raised by waits when tasks failed; Message() is "One or more errors occurred"
// and InnerMessages() lists the tasks' own messages.
class EAggregateException : public Exception {
public:
    explicit EAggregateException(std::vector<std::exception_ptr> aInner);
    const char* ClassName() const noexcept override { return "EAggregateException"; }
    const std::vector<std::exception_ptr>& InnerExceptions() const { return fInner; }
    QStringList InnerMessages() const;

private:
    std::vector<std::exception_ptr> fInner;
};

class ITask {
public:
    virtual ~ITask() = default;
    virtual uint64_t Id() const = 0;
    virtual TTaskStatus Status() const = 0;
    // Waits for the end (aTimeoutMs < 0: no limit); true when the task ended.
    // A task that failed raises EAggregateException, a cancelled one
    // EOperationCancelled. On the main thread the wait serves calls.
    virtual bool Wait(int aTimeoutMs = -1) = 0;
    // A task not yet started never starts; a running one sees IsCancelRequested.
    virtual void Cancel() = 0;
    virtual bool IsCancelRequested() const = 0;
    virtual std::exception_ptr Error() const = 0;
    bool IsFinished() const {
        const TTaskStatus s = Status();
        return s == TTaskStatus::Completed || s == TTaskStatus::Exception || s == TTaskStatus::Canceled;
    }
};

using ITaskPtr = std::shared_ptr<ITask>;

class TThreadPool {
public:
    // aMinWorkers stay once made (0: the cores); at most aMaxWorkers run
    // tasks at a time (0: the cores), besides the helpers of waiting ones.
    explicit TThreadPool(int aMinWorkers = 0, int aMaxWorkers = 0);
    ~TThreadPool(); // cancels what has not started, waits for what runs
    TThreadPool(const TThreadPool&) = delete;
    TThreadPool& operator=(const TThreadPool&) = delete;

    static TThreadPool& Default();
    // The machine's cores, at least 2.
    static int Cores();

    ITaskPtr Run(std::function<void()> aFunc);
    // A task made now and queued only by Start, for work that is gathered
    // after its handle is handed out. Waiting for it before Start waits for
    // Start too.
    ITaskPtr Prepare(std::function<void()> aFunc);
    // aTask: made by Prepare of this pool; a second Start does nothing.
    void Start(const ITaskPtr& aTask);
    int WorkerCount() const;
    int MaxWorkers() const { return fMaxWorkers; }

private:
    class Task;
    friend class Task;
    void Enqueue(std::shared_ptr<Task> aTask);
    void WorkerLoop();
    // Starts a worker when queued tasks outnumber idle workers and the
    // running ones are fewer than the bound. Under fMutex.
    void GrowIfNeeded();
    // Under fMutex: more workers run than the bound allows (a wait ended).
    bool OverBound() const { return fWorkers - fBlocked > fMaxWorkers; }
    // A worker of this pool is about to wait for a task, and is back.
    void BeginBlocking();
    void EndBlocking();
    // Under fMutex: the calling worker leaves the pool.
    void Leave();

    const int fMinWorkers;
    const int fMaxWorkers;
    mutable std::mutex fMutex;
    std::condition_variable fCond;
    std::deque<std::shared_ptr<Task>> fQueue;
    std::vector<std::thread> fThreads;
    std::vector<std::thread> fLeft; // workers that left, joined later
    int fWorkers = 0;
    int fIdle = 0;
    int fBlocked = 0; // workers waiting for a task
    bool fStopping = false;
};

namespace TTask {
ITaskPtr Run(std::function<void()> aFunc);
// The task the calling thread is running, or null.
ITask* CurrentTask();
// Waits for every task; true when all ended within the timeout. Failures of
// any of them are raised together as one EAggregateException.
bool WaitForAll(const std::vector<ITaskPtr>& aTasks, int aTimeoutMs = -1);
} // namespace TTask

namespace TParallel {
// Calls aBody(i) for every i in [aLow, aHigh], spread over the pool's helper
// tasks and the calling thread; errors of aBody are raised together as
// EAggregateException. Returns only when no helper can touch the loop any
// more: helpers that the pool cancelled before they began (it shuts down)
// leave their share to the others.
void For(int aLow, int aHigh, const std::function<void(int)>& aBody);
void For(TThreadPool& aPool, int aLow, int aHigh, const std::function<void(int)>& aBody);
} // namespace TParallel

} // namespace dunel
