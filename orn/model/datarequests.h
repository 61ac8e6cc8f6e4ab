#pragma once
// The two data requests. A request holds its sensor with a counted reference
// for as long as the request lives (the reader and the controller link's
// callback hold the request; the sensor keeps it without a count, so it
// can complete into its sensor after the sensor's list let go). State and
// parts are
// guarded by the request's re-entrant lock; the sensor's merge and its
// error report run outside it, in the completing thread. Every change of
// the state moves the request's own signal, which its waiters wait on.
//
// Every request takes the next issue number as it is made, and the thread
// that merges its reply knows that number meanwhile: what the merge drives
// (a parameter's value) can tell the late reply of a request made before
// some moment, or before the request its value came from, from a newer one.

#include "foundation/clock.h"
#include "foundation/interfaced.h"
#include "foundation/lockers.h"
#include "orn/model/orntypes.h"

#include <atomic>

namespace dunel {

// The issue number of the newest request made so far (any thread); the
// first request is 1.
uint64_t LastIssuedDataRequest();
// The issue number of the request whose reply this thread merges now; 0
// outside a request's merge.
uint64_t MergingDataRequest();

// What the read and the write request share: the state machine.
class TDataRequest : public virtual IDataRequest, public TInterfacedObject {
public:
    TOperationResult State() override;
    void Cancel() override;
    void Error(const QString& aErrorMessage) override;
    bool WaitFor(int32_t aMs, IClock& aClock) override;

protected:
    explicit TDataRequest(std::shared_ptr<IDataRequestTarget> aSensor);
    // Merges the pairs unless already Done, then becomes Done.
    void Complete(const TDataPartValuePairs& aDataPartValuePairs);

    // The merge into the sensor, with this request's issue number known to
    // the merging thread.
    void Merge(const TDataPartValuePairs& aDataPartValuePairs);

    TRecursiveLock fLock;
    const std::shared_ptr<IDataRequestTarget> fSensor;

private:
    void SetState(TOperationResult aValue);

    const uint64_t fIssue;
    TOperationResult fOperationResult = TOperationResult::Wait;
    TWakeSignal fStateChanged;
    // A waiter on the main thread, woken through the main-thread service.
    std::atomic<bool> fMainWaiter{false};
};

class TReadDataRequest final : public TDataRequest, public IReadDataRequest {
public:
    // State Wait, no parts. ENotAssigned without a sensor.
    explicit TReadDataRequest(std::shared_ptr<IDataRequestTarget> aSensor);

    void Done(const TDataPartValuePairs& aDataPartValuePairs) override { Complete(aDataPartValuePairs); }
    TDataParts DataParts() override;
    void SetDataParts(const TDataParts& aValue) override;
    void Received(const TDataPartValuePairs& aDataPartValuePairs) override;

private:
    TDataParts fDataParts;
};

class TWriteDataRequest final : public TDataRequest, public IWriteDataRequest {
public:
    // State Wait, no parts. ENotAssigned without a sensor.
    explicit TWriteDataRequest(std::shared_ptr<IDataRequestTarget> aSensor);

    // An empty list merges the request's own parts; a bit part's packed
    // value is spread to its bits first (bit i goes to the i-th listed bit).
    // Given pairs are the controller's raw bytes and merge unchanged.
    void Done(const TDataPartValuePairs& aDataPartValuePairs) override;
    TDataPartValuePairs DataParts() override;
    void SetDataParts(const TDataPartValuePairs& aValue) override;

private:
    TDataPartValuePairs fDataParts;
};

} // namespace dunel
