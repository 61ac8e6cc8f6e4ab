#pragma once
// The asynchronous deliveries of one publication, together with those of
// the publications that its synchronous handlers make on the same thread,
// run as one pool task, in the order they were found; the task starts when
// the outermost publication returns. A change that reaches a hundred
// subscribers costs the publishing thread one task, not a hundred, and a
// thread that serves a line (the controller link's) hands the deliveries
// over and goes back to it.
//
// Per thread: a batch is gathered and started by the thread that publishes;
// its task handle may be waited for from any thread.

#include "foundation/threadpool.h"

#include <exception>
#include <functional>
#include <vector>

namespace dunel {

namespace TDeliveryBatch {

// One per publication: when the outermost one of a thread ends (also by an
// exception), the batch gathered meanwhile starts.
class TScope {
public:
    TScope();
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;
};

// Adds a delivery to the calling thread's batch and returns the batch's
// task; outside a TScope the delivery is a task of its own.
ITaskPtr Add(std::function<void()> aDelivery);

// Starts the calling thread's batch now, if it gathered one: a wait for
// its task must not come before its start (a handler that awaits its
// source). Deliveries added later go into a new batch.
void Flush();

// Whether aTask is the calling thread's batch and not started yet: what
// its deliveries read may still grow.
bool IsGathering(const ITaskPtr& aTask);

// Raises what deliveries raised: nothing for none, one as itself, several
// as one aggregate of them all.
void RaiseErrors(std::vector<std::exception_ptr> aErrors);

// Runs aDeliver(k) for k = 0 .. aCount - 1, each whatever the others raise;
// then raises their errors (RaiseErrors).
template <typename F>
void DeliverEach(size_t aCount, F&& aDeliver) {
    std::vector<std::exception_ptr> errors;
    for (size_t k = 0; k < aCount; ++k) {
        try {
            aDeliver(k);
        } catch (...) {
            errors.push_back(std::current_exception());
        }
    }
    RaiseErrors(std::move(errors));
}

} // namespace TDeliveryBatch

} // namespace dunel
