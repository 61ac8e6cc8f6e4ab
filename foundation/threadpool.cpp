/*
 * Runs closures on worker threads that are made on demand and leave when idle or surplus. A
 * closure becomes a Task, passes through Start and Enqueue into the queue, and is executed by a
 * WorkerLoop, while waiters sleep on the task's own condition. The pool's mutex guards the queue,
 * the thread lists and the counters; a task's mutex guards its status and error. Where both are
 * held, the pool's is taken first. WaitForAll and the parallel loop are built on Run, Cancel and
 * Wait alone.
 */
#include "foundation/threadpool.h"

#include "foundation/mainthread.h"

#include <chrono>

namespace dunel {

EAggregateException::EAggregateException(std::vector<std::exception_ptr> aInner)
    : Exception(QStringLiteral("One or more errors occurred")), fInner(std::move(aInner)) {}

// An exception_ptr can be read only by rethrowing it, so each one is thrown and caught here. The
// list keeps the order of fInner, with one entry for each error; the pointers must not be null.
QStringList EAggregateException::InnerMessages() const {
    QStringList out;
    for (const auto& p : fInner) {
        try {
            std::rethrow_exception(p);
        } catch (const std::exception& e) {
            out << ExceptionMessage(e);
        } catch (...) {
            out << QStringLiteral("Unknown exception");
        }
    }
    return out;
}

namespace {
// A plain pointer is enough: WorkerLoop holds a shared_ptr to the task for as long as Execute
// runs.
thread_local ITask* tCurrentTask = nullptr;
// The pool whose worker the calling thread is, or null.
thread_local TThreadPool* tWorkerPool = nullptr;
std::atomic<uint64_t> gNextTaskId{1};
// Workers of one pool, the helpers of waiting ones included.
constexpr int kMaxThreads = 256;

// A failed task's error as its waiters get it: one aggregate, also when
// the task itself raised one (a batch of deliveries with several errors).
[[noreturn]] void RaiseTaskError(const std::exception_ptr& aError) {
    try {
        std::rethrow_exception(aError);
    } catch (const EAggregateException&) {
        throw;
    } catch (...) {
    }
    throw EAggregateException({aError});
}
} // namespace

// The status moves from Created through WaitingToRun and Running to Completed or Exception;
// Canceled can be reached only from the first two. The end states are final, so an error can be
// raised again for every later waiter.
class TThreadPool::Task : public ITask {
public:
    explicit Task(std::function<void()> aFunc) : fFn(std::move(aFunc)), fId(gNextTaskId++) {}

    uint64_t Id() const override { return fId; }
    TTaskStatus Status() const override {
        std::lock_guard g(fMutex);
        return fStatus;
    }
    bool IsCancelRequested() const override { return fCancel.load(); }
    std::exception_ptr Error() const override {
        std::lock_guard g(fMutex);
        return fError;
    }

    void Cancel() override {
        // Set before the status is looked at, so a running task gets the request too, though its
        // status stays Running and its closure has to poll for it.
        fCancel = true;
        {
            std::lock_guard g(fMutex);
            if (fStatus != TTaskStatus::Created && fStatus != TTaskStatus::WaitingToRun) return;
            fStatus = TTaskStatus::Canceled;
            fCond.notify_all();
        }
        WakeMainWaiter();
    }

    bool Wait(int aTimeoutMs) override {
        auto finished = [this] {
            return fStatus == TTaskStatus::Completed || fStatus == TTaskStatus::Exception || fStatus == TTaskStatus::Canceled;
        };
        const std::shared_ptr<TMainThreadService> main = InstalledMainThreadService();
        if (main && main->IsMainThread()) {
            // Serving: the task may be waiting for a Synchronize of ours.
            fMainWaiting = true;
            const bool ended = main->WaitServing([&] {
                std::lock_guard g(fMutex);
                return finished();
            }, aTimeoutMs);
            if (!ended) return false;
        }
        std::unique_lock lk(fMutex);
        if (!finished()) {
            // A worker that waits lends its place to another meanwhile.
            TThreadPool* pool = tWorkerPool;
            if (pool) {
                // The task's mutex is released before the pool's is taken, since Enqueue cancels a
                // task while holding the pool's and the opposite order could deadlock. The task
                // may end in this gap; the waits below test the status before sleeping.
                lk.unlock();
                pool->BeginBlocking();
                lk.lock();
            }
            bool ended = true;
            if (aTimeoutMs < 0) fCond.wait(lk, finished);
            else ended = fCond.wait_for(lk, std::chrono::milliseconds(aTimeoutMs), finished);
            if (pool) {
                lk.unlock();
                pool->EndBlocking();
                lk.lock();
            }
            if (!ended) return false;
        }
        if (fStatus == TTaskStatus::Exception) RaiseTaskError(fError);
        if (fStatus == TTaskStatus::Canceled) throw EOperationCancelled(QStringLiteral("Operation cancelled"));
        return true;
    }

    // True when the task was made and not yet queued (nor cancelled).
    bool MarkQueued() {
        std::lock_guard g(fMutex);
        if (fStatus != TTaskStatus::Created) return false;
        fStatus = TTaskStatus::WaitingToRun;
        return true;
    }

    void Execute() {
        {
            std::lock_guard g(fMutex);
            // A cancelled task stays in the queue until a worker takes it out, and is dropped
            // here.
            if (fStatus != TTaskStatus::WaitingToRun && fStatus != TTaskStatus::Created) return;
            fStatus = TTaskStatus::Running;
        }
        ITask* previous = tCurrentTask;
        tCurrentTask = this;
        std::exception_ptr err;
        try {
            fFn();
        } catch (...) {
            err = std::current_exception();
        }
        tCurrentTask = previous;
        fFn = nullptr; // release what the closure holds before waiters resume
        {
            std::lock_guard g(fMutex);
            fError = err;
            fStatus = err ? TTaskStatus::Exception : TTaskStatus::Completed;
            fCond.notify_all();
        }
        WakeMainWaiter();
    }

private:
    // A main-thread wait polls; it is woken at once when the task ends.
    void WakeMainWaiter() {
        if (!fMainWaiting) return;
        if (const std::shared_ptr<TMainThreadService> main = InstalledMainThreadService()) main->Wake();
    }

    std::function<void()> fFn;
    const uint64_t fId;
    mutable std::mutex fMutex;
    std::condition_variable fCond;
    TTaskStatus fStatus = TTaskStatus::Created;
    std::exception_ptr fError;
    std::atomic<bool> fCancel{false};
    std::atomic<bool> fMainWaiting{false};
};

// hardware_concurrency may return 0 when the number is unknown; the result is then 2.
int TThreadPool::Cores() { return static_cast<int>(std::max(2u, std::thread::hardware_concurrency())); }

// No thread is made here; GrowIfNeeded does that as tasks arrive. fMaxWorkers reads fMinWorkers,
// so the latter must stay declared first. The maximum is raised to the minimum if it is lower: (4,
// 2) gives 4 and 4.
TThreadPool::TThreadPool(int aMinWorkers, int aMaxWorkers)
    : fMinWorkers(aMinWorkers > 0 ? aMinWorkers : Cores()),
      fMaxWorkers(std::max(aMaxWorkers > 0 ? aMaxWorkers : Cores(), fMinWorkers)) {}

// Must not run on one of the pool's own workers, as a thread cannot join itself. The queue and
// threads are taken out under the lock but joined without it, because workers need the lock to see
// fStopping. Waiters of tasks still queued get EOperationCancelled.
TThreadPool::~TThreadPool() {
    std::deque<std::shared_ptr<Task>> rest;
    std::vector<std::thread> threads;
    {
        std::lock_guard g(fMutex);
        fStopping = true;
        rest.swap(fQueue);
        threads.swap(fThreads);
        for (auto& t : fLeft) threads.push_back(std::move(t));
        fLeft.clear();
    }
    fCond.notify_all();
    for (auto& t : rest) t->Cancel();
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

TThreadPool& TThreadPool::Default() {
    static TThreadPool pool;
    return pool;
}

int TThreadPool::WorkerCount() const {
    std::lock_guard g(fMutex);
    return fWorkers;
}

ITaskPtr TThreadPool::Run(std::function<void()> aFunc) {
    ITaskPtr task = Prepare(std::move(aFunc));
    Start(task);
    return task;
}

ITaskPtr TThreadPool::Prepare(std::function<void()> aFunc) { return std::make_shared<Task>(std::move(aFunc)); }

void TThreadPool::Start(const ITaskPtr& aTask) {
    // The cast is unchecked, so another implementation of ITask must not be passed; null is
    // ignored. MarkQueued lets one caller through even when two threads start the same task at
    // once.
    auto task = std::static_pointer_cast<Task>(aTask);
    if (task && task->MarkQueued()) Enqueue(std::move(task));
}

void TThreadPool::Enqueue(std::shared_ptr<Task> aTask) {
    std::vector<std::thread> left;
    {
        std::lock_guard g(fMutex);
        if (fStopping) {
            aTask->Cancel();
            return;
        }
        fQueue.push_back(std::move(aTask));
        GrowIfNeeded();
        left.swap(fLeft);
    }
    fCond.notify_one();
    // Workers that left have released the lock for good: joining is short.
    for (auto& t : left) t.join();
}

void TThreadPool::GrowIfNeeded() {
    // Idle workers are compared with the queue's length, not with zero, because a notified worker
    // counts as idle until it wakes. With one idle worker, a first task adds no thread, but a
    // second queued before it wakes does. Blocked workers do not count towards the bound: with a
    // maximum of 2 and one of two workers waiting, a third may start.
    if (fIdle >= static_cast<int>(fQueue.size()) || fWorkers - fBlocked >= fMaxWorkers || fWorkers >= kMaxThreads) return;
    ++fWorkers;
    // The caller holds fMutex, which the new thread needs first, so its entry is in fThreads
    // before Leave could look for it.
    fThreads.emplace_back([this] { WorkerLoop(); });
}

void TThreadPool::BeginBlocking() {
    std::lock_guard g(fMutex);
    ++fBlocked;
    GrowIfNeeded();
}

void TThreadPool::EndBlocking() {
    std::lock_guard g(fMutex);
    // With a maximum of 2, three workers and one of them waiting, 3 - 1 is within the bound; after
    // the wait 3 - 0 exceeds it and one has to leave.
    --fBlocked;
    // One worker too many now: an idle one leaves at once, else the next
    // that finishes its task.
    if (OverBound()) fCond.notify_all();
}

void TThreadPool::Leave() {
    for (auto it = fThreads.begin(); it != fThreads.end(); ++it) {
        if (it->get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, and destroying a joinable std::thread ends the program,
            // so the handle is parked for the next Enqueue or the destructor.
            fLeft.push_back(std::move(*it));
            fThreads.erase(it);
            break;
        }
    }
    --fWorkers;
}

void TThreadPool::WorkerLoop() {
    using namespace std::chrono_literals;
    tWorkerPool = this;
    std::unique_lock lk(fMutex);
    for (;;) {
        // Checked before the next task is taken, so a surplus worker leaves even while tasks are
        // queued.
        if (!fStopping && OverBound()) {
            Leave();
            return;
        }
        ++fIdle;
        const bool got = fCond.wait_for(lk, 30s, [&] { return fStopping || !fQueue.empty() || OverBound(); });
        --fIdle;
        if (fStopping && fQueue.empty()) break;
        if (!fStopping && OverBound()) {
            Leave();
            return;
        }
        if (!got) {
            // Idle long enough: workers above the minimum leave.
            if (fWorkers > fMinWorkers) {
                Leave();
                return;
            }
            continue;
        }
        auto task = std::move(fQueue.front());
        fQueue.pop_front();
        lk.unlock();
        task->Execute();
        // Dropped before locking again, so that a task whose last reference this is gets destroyed
        // outside the pool's lock.
        task.reset();
        lk.lock();
    }
    // The destructor already owns the thread handles here, so only the count is lowered.
    --fWorkers;
}

namespace TTask {

ITaskPtr Run(std::function<void()> aFunc) { return TThreadPool::Default().Run(std::move(aFunc)); }

ITask* CurrentTask() { return tCurrentTask; }

bool WaitForAll(const std::vector<ITaskPtr>& aTasks, int aTimeoutMs) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(aTimeoutMs < 0 ? 0 : aTimeoutMs);
    std::vector<std::exception_ptr> errors;
    bool all = true;
    for (const auto& t : aTasks) {
        if (!t) continue;
        int left = -1;
        if (aTimeoutMs >= 0) {
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            // All tasks share one deadline: of 100 ms, a first wait of 60 leaves 40 for the
            // second. Once it has passed, the remaining tasks are still checked with 0, so errors
            // of finished ones are collected.
            left = rest > 0 ? static_cast<int>(rest) : 0;
        }
        try {
            if (!t->Wait(left)) all = false;
        } catch (const EAggregateException& e) {
            for (const auto& p : e.InnerExceptions()) errors.push_back(p);
        } catch (const EOperationCancelled&) {
            // A cancelled task is finished and is not an error of the group.
        }
    }
    // Errors take precedence over a timeout: this throws even if some tasks have not ended.
    if (!errors.empty()) throw EAggregateException(std::move(errors));
    return all;
}

} // namespace TTask

namespace TParallel {

void For(int aLow, int aHigh, const std::function<void(int)>& aBody) { For(TThreadPool::Default(), aLow, aHigh, aBody); }

void For(TThreadPool& aPool, int aLow, int aHigh, const std::function<void(int)>& aBody) {
    if (aHigh < aLow) return;
    // Counted in 64 bits, since the full int range has 2^32 indexes. For 5 to 9 the count is 5,
    // and k from 0 to 4 gives the indexes 5 to 9.
    const int64_t count = static_cast<int64_t>(aHigh) - aLow + 1;
    std::atomic<int64_t> next{0};
    std::mutex errMutex;
    std::vector<std::exception_ptr> errors;
    auto worker = [&] {
        for (;;) {
            // The atomic step gives each k to one thread only. An error in aBody is stored and the
            // loop goes on, so it does not stop the other indexes.
            const int64_t k = next.fetch_add(1);
            if (k >= count) return;
            try {
                aBody(static_cast<int>(aLow + k));
            } catch (...) {
                std::lock_guard g(errMutex);
                errors.push_back(std::current_exception());
            }
        }
    };
    // The caller takes a share as well: 4 indexes and a maximum of 8 make 3 helpers, and a single
    // index makes none.
    const int helpers = static_cast<int>(std::min<int64_t>(count - 1, aPool.MaxWorkers() - 1));
    std::vector<ITaskPtr> tasks;
    for (int i = 0; i < helpers; ++i) tasks.push_back(aPool.Run(worker));
    worker();
    // Every index is taken: helpers a busy pool has not started are called
    // off, the others waited for (the loop's state lives on this stack).
    for (auto& t : tasks) t->Cancel();
    for (auto& t : tasks) {
        try {
            t->Wait();
        } catch (const EOperationCancelled&) {
        }
    }
    // Read without errMutex because no helper runs any more. The errors stand in the order they
    // were caught, not by index.
    if (!errors.empty()) throw EAggregateException(std::move(errors));
}

} // namespace TParallel

} // namespace dunel
