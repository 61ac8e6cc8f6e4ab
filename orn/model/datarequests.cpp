#include "orn/model/datarequests.h"

#include "foundation/mainthread.h"
#include "foundation/utils.h"

#include <algorithm>
#include <mutex>

namespace dunel {

namespace {

std::atomic<uint64_t> gIssuedRequests{0};
thread_local uint64_t tMergingRequest = 0;

} // namespace

uint64_t LastIssuedDataRequest() { return gIssuedRequests.load(); }

uint64_t MergingDataRequest() { return tMergingRequest; }

TDataRequest::TDataRequest(std::shared_ptr<IDataRequestTarget> aSensor)
    : fSensor(std::move(aSensor)), fIssue(++gIssuedRequests) {}

void TDataRequest::Merge(const TDataPartValuePairs& aDataPartValuePairs) {
    // A merge may start another request's merge in its change step: each
    // gives back the number it found.
    struct TMerging {
        const uint64_t Outer = tMergingRequest;
        explicit TMerging(uint64_t aIssue) { tMergingRequest = aIssue; }
        ~TMerging() { tMergingRequest = Outer; }
        TMerging(const TMerging&) = delete;
        TMerging& operator=(const TMerging&) = delete;
    } merging(fIssue);
    fSensor->UpdateDataPart(aDataPartValuePairs);
}

TOperationResult TDataRequest::State() {
    std::lock_guard g(fLock);
    return fOperationResult;
}

void TDataRequest::SetState(TOperationResult aValue) {
    {
        std::lock_guard g(fLock);
        fOperationResult = aValue;
    }
    fStateChanged.Signal();
    if (fMainWaiter)
        if (const auto service = InstalledMainThreadService()) service->Wake();
}

bool TDataRequest::WaitFor(int32_t aMs, IClock& aClock) {
    auto ended = [this] { return State() != TOperationResult::Wait; };
    const auto service = InstalledMainThreadService();
    const bool main = service && service->IsMainThread();
    if (main && IsSystemClock(aClock)) {
        fMainWaiter = true;
        const bool done = service->WaitServing(ended, std::max(aMs, 0));
        fMainWaiter = false;
        return done;
    }
    const int64_t start = aClock.NowMs();
    for (;;) {
        // On a clock of its own time the main thread serves its calls
        // before each pause.
        if (main) service->ProcessPending();
        // Noted before the state is looked at: an end after the look moves
        // the count on and ends the pause at once.
        const uint64_t seen = fStateChanged.Count();
        if (ended()) return true;
        const int64_t passed = aClock.NowMs() - start;
        if (passed >= aMs) return false;
        aClock.WaitForSignal(fStateChanged, seen, static_cast<int32_t>(aMs - passed));
    }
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
    Merge(aDataPartValuePairs);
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
    Merge(aDataPartValuePairs);
}

TWriteDataRequest::TWriteDataRequest(std::shared_ptr<IDataRequestTarget> aSensor) : TDataRequest(std::move(aSensor)) {
    CheckAssigned(fSensor, QStringLiteral("TWriteDataRequest"), QStringLiteral("aSensor"));
}

namespace {

// A written pair holds a bit part's value packed (bit i is the i-th listed
// bit), while the sensor's merge takes the bytes of the part's range (bit b
// is the listed bit b): spread the packed bits out to their places.
TDataPartValuePair UnpackBits(const TDataPartValuePair& aPair) {
    if (aPair.DataPart.IsEmpty() || aPair.Bits().empty() || aPair.Value.empty()) return aPair;
    const uint8_t highest = *std::max_element(aPair.Bits().begin(), aPair.Bits().end());
    TBytes raw(std::max<size_t>(static_cast<size_t>(aPair.Size()), highest / 8 + 1), 0);
    for (size_t i = 0; i < aPair.Bits().size(); ++i)
        SetArrayBit(raw, aPair.Bits()[i], GetArrayBit(aPair.Value, static_cast<int64_t>(i)));
    return TDataPartValuePair(aPair.DataPart, std::move(raw));
}

} // namespace

void TWriteDataRequest::Done(const TDataPartValuePairs& aDataPartValuePairs) {
    if (!aDataPartValuePairs.empty()) {
        Complete(aDataPartValuePairs);
        return;
    }
    const TDataPartValuePairs own = DataParts();
    TDataPartValuePairs unpacked;
    unpacked.reserve(own.size());
    for (const TDataPartValuePair& pair : own) unpacked.push_back(UnpackBits(pair));
    Complete(unpacked);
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
