#include "orn/model/datarequests.h"

#include "foundation/utils.h"

#include <mutex>

namespace dunel {

TDataRequest::TDataRequest(std::shared_ptr<IDataRequestTarget> aSensor) : fSensor(std::move(aSensor)) {}

TOperationResult TDataRequest::State() {
    std::lock_guard g(fLock);
    return fOperationResult;
}

void TDataRequest::SetState(TOperationResult aValue) {
    std::lock_guard g(fLock);
    fOperationResult = aValue;
}

void TDataRequest::Cancel() { SetState(TOperationResult::Canceled); }

void TDataRequest::Error(const QString& aErrorMessage) {
    if (State() == TOperationResult::Error) return;
    fSensor->SetLastErrorMessage(aErrorMessage);
    SetState(TOperationResult::Error);
}

void TDataRequest::Complete(const TDataPartValuePairs& aDataPartValuePairs) {
    if (State() == TOperationResult::Done) return;
    // A caller that sees Done finds the bytes already merged.
    fSensor->UpdateDataPart(aDataPartValuePairs);
    SetState(TOperationResult::Done);
}

TReadDataRequest::TReadDataRequest(std::shared_ptr<IDataRequestTarget> aSensor) : TDataRequest(std::move(aSensor)) {
    CheckAssigned(fSensor, QStringLiteral("TReadDataRequest"), QStringLiteral("aSensor"));
}

TDataParts TReadDataRequest::DataParts() {
    std::lock_guard g(fLock);
    return fDataParts;
}

void TReadDataRequest::SetDataParts(const TDataParts& aValue) {
    std::lock_guard g(fLock);
    fDataParts = aValue;
}

void TReadDataRequest::Received(const TDataPartValuePairs& aDataPartValuePairs) {
    if (State() == TOperationResult::Done) return;
    fSensor->UpdateDataPart(aDataPartValuePairs);
}

TWriteDataRequest::TWriteDataRequest(std::shared_ptr<IDataRequestTarget> aSensor) : TDataRequest(std::move(aSensor)) {
    CheckAssigned(fSensor, QStringLiteral("TWriteDataRequest"), QStringLiteral("aSensor"));
}

void TWriteDataRequest::Done(const TDataPartValuePairs& aDataPartValuePairs) {
    Complete(aDataPartValuePairs.empty() ? DataParts() : aDataPartValuePairs);
}

TDataPartValuePairs TWriteDataRequest::DataParts() {
    std::lock_guard g(fLock);
    return fDataParts;
}

void TWriteDataRequest::SetDataParts(const TDataPartValuePairs& aValue) {
    std::lock_guard g(fLock);
    fDataParts = aValue;
}

} // namespace dunel
