#pragma once
// The two request queues of a connection thread: quick requests, served
// first, and normal ones, at most kCapacity each. Producers on any thread
// push and wait while their queue is full; the connection thread is the only
// consumer and never waits on a queue beyond its idle pause. Closing (the
// thread has ended or is being stopped) drops what is queued unexecuted and
// makes every push, waiting or new, fail, so no producer waits for a thread
// that will never take its request. Everything is under one mutex.
//
// Besides the condition a push or a close also signals a wake handle, a
// descriptor the consumer can wait on together with its line.

#include "block/request.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace dunel {

class TBlockRequestQueues {
public:
    static constexpr int32_t kCapacity = 10;
    enum TLane { rqNormal, rqQuick };

    TBlockRequestQueues();
    ~TBlockRequestQueues();
    TBlockRequestQueues(const TBlockRequestQueues&) = delete;
    TBlockRequestQueues& operator=(const TBlockRequestQueues&) = delete;

    // Waits while the lane holds kCapacity requests; false once the queues
    // are closed, and then nothing was queued.
    bool Push(TLane aLane, std::shared_ptr<IRequest> aRequest);
    // The oldest request of the lane, or null; never waits.
    std::shared_ptr<IRequest> TryPop(TLane aLane);
    int32_t Count(TLane aLane);
    // The consumer's idle pause: returns after aMs milliseconds, or at once
    // when a request is queued or the queues are closed.
    void WaitForWork(int32_t aMs);
    // Readable from the first push or close after the last ResetWake; -1
    // when the system gave none (then only WaitForWork serves).
    int WakeHandle() const { return fWake; }
    // Clears the wake handle and says whether the consumer may wait: no
    // request is queued and the queues are open. A push or close after it
    // makes the handle readable again.
    bool ResetWake();
    // Drops the queued requests (their callbacks never run) and wakes every
    // waiting producer, whose push then fails.
    void Close();
    bool Closed();

private:
    std::deque<std::shared_ptr<IRequest>>& Lane(TLane aLane) { return aLane == rqQuick ? fQuick : fNormal; }
    bool HasWork() const { return !fQuick.empty() || !fNormal.empty(); }
    void SignalWake();

    std::mutex fSync;
    std::condition_variable fSpace; // a request was taken, or closed
    std::condition_variable fWork;  // a request was pushed, or closed
    std::deque<std::shared_ptr<IRequest>> fNormal;
    std::deque<std::shared_ptr<IRequest>> fQuick;
    bool fClosed = false;
    const int fWake; // an eventfd
};

} // namespace dunel
