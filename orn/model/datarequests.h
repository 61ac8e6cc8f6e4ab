#pragma once
// The two data requests. A request holds its sensor with a counted reference
// for as long as the request lives (the sensor's list of pending requests
// and the controller link's callback hold the request). State and parts are
// guarded by the request's re-entrant lock; the sensor's merge and its
// error report run outside it, in the completing thread.

#include "foundation/interfaced.h"
#include "foundation/lockers.h"
#include "orn/model/orntypes.h"

namespace dunel {

// What the read and the write request share: the state machine.
class TDataRequest : public virtual IDataRequest, public TInterfacedObject {
public:
    TOperationResult State() override;
    void Cancel() override;
    void Error(const QString& aErrorMessage) override;

protected:
    explicit TDataRequest(std::shared_ptr<IDataRequestTarget> aSensor);
    // Merges the pairs unless already Done, then becomes Done.
    void Complete(const TDataPartValuePairs& aDataPartValuePairs);

    TRecursiveLock fLock;
    const std::shared_ptr<IDataRequestTarget> fSensor;

private:
    void SetState(TOperationResult aValue);

    TOperationResult fOperationResult = TOperationResult::Wait;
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

    // An empty list merges the request's own parts.
    void Done(const TDataPartValuePairs& aDataPartValuePairs) override;
    TDataPartValuePairs DataParts() override;
    void SetDataParts(const TDataPartValuePairs& aValue) override;

private:
    TDataPartValuePairs fDataParts;
};

} // namespace dunel
