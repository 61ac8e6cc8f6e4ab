#pragma once
// The small types that sensors, parameters, data providers and the
// controller link share: the result of an operation, the data requests (the
// handle of one read or one write of a sensor's bytes), the change
// notification that names the changed data parts, and the exception for an
// invalid value.
//
// A sensor makes a request in ReadData or WriteData and hands it to its
// read or write hook; the hook, or the controller link's completion callback
// that the hook set up, completes it with Done, Error or Cancel (and, for a
// read, may deliver parts early with Received). Completing merges the bytes
// into the sensor that made the request, in the completing thread (usually
// the connection thread). Other threads poll State meanwhile. The classes
// are in datarequests.h.

#include "foundation/clock.h"
#include "foundation/dataparts.h"
#include "foundation/exceptions.h"
#include "generics/events/eventtypes.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace dunel {

enum class TOperationResult : uint8_t {
    None,     // nothing was started (the write is carried out by another mechanism)
    Wait,     // pending: the request is completed later
    Done,     // completed successfully
    Error,    // failed; the message went to the sensor's LastErrorMessage
    Canceled, // cancelled; nothing was merged
};

// An invalid value, or one outside its configured range.
DUNEL_DECLARE_EXCEPTION(EDataIsNotValid, Exception);

// What a data request completes into: the sensor that made it. The sensor
// interface derives from this; a request calls nothing else of its sensor.
class IDataRequestTarget {
public:
    virtual ~IDataRequestTarget() = default;
    // Merges received or written parts into the sensor's bytes, appends its
    // history and publishes its change, all in the calling thread.
    virtual void UpdateDataPart(const TDataPartValuePairs& aDataPartValuePairs) = 0;
    // Stores the sensor's last error; the sensor logs it.
    virtual void SetLastErrorMessage(const QString& aValue) = 0;
};

// Every operation may be called from any thread; the state is kept under
// the request's own lock. The sensor's merge runs outside that lock, so a
// handler of the sensor's change may poll State.
class IDataRequest {
public:
    virtual ~IDataRequest() = default;
    virtual TOperationResult State() = 0;
    // State becomes Canceled, whatever it was; nothing else happens.
    virtual void Cancel() = 0;
    // Unless already Done: merges the pairs into the sensor, then becomes
    // Done. A failing merge leaves the state as it was and passes its
    // exception on. Done also completes a cancelled or failed request.
    virtual void Done(const TDataPartValuePairs& aDataPartValuePairs) = 0;
    // Unless already Error: sets the sensor's LastErrorMessage, then becomes
    // Error (bytes merged earlier stay).
    virtual void Error(const QString& aErrorMessage) = 0;
    // Waits until the state has left Wait, at most aMs on aClock (a wait
    // that the end wakes, not a poll); true when it has. On the main thread
    // the wait serves the calls other threads make to it, so a completion
    // that synchronises with the main thread cannot deadlock it.
    virtual bool WaitFor(int32_t aMs, IClock& aClock) = 0;
};

class IReadDataRequest : public virtual IDataRequest {
public:
    // The parts of the sensor's data to read; one empty part means all.
    virtual TDataParts DataParts() = 0;
    virtual void SetDataParts(const TDataParts& aValue) = 0;
    // Unless Done: merges parts that arrive before the request completes;
    // the state does not change.
    virtual void Received(const TDataPartValuePairs& aDataPartValuePairs) = 0;
};

class IWriteDataRequest : public virtual IDataRequest {
public:
    // The parts to write with their bytes; a bit part's value is packed
    // (bit i is the i-th listed bit). Done with an empty list merges these.
    virtual TDataPartValuePairs DataParts() = 0;
    virtual void SetDataParts(const TDataPartValuePairs& aValue) = 0;
};

using IDataRequestPtr = std::shared_ptr<IDataRequest>;
using IReadDataRequestPtr = std::shared_ptr<IReadDataRequest>;
using IWriteDataRequestPtr = std::shared_ptr<IWriteDataRequest>;

// The change notification of sensors and parameters (code 1) naming the
// changed parts; an empty list means the whole data changed. A subscriber
// that needs the parts takes the notification as this class (EventAs).
template <typename T>
class TDataChangeEvent : public TEvent<T> {
public:
    TDataChangeEvent(TUncounted<T> aPublisher, TDataParts aDataParts)
        : TEvent<T>(std::move(aPublisher), EVENT_CODE_CHANGE), fDataParts(std::move(aDataParts)) {}
    TDataChangeEvent(const std::shared_ptr<T>& aPublisher, TDataParts aDataParts)
        : TDataChangeEvent(TUncounted<T>::From(aPublisher), std::move(aDataParts)) {}

    const TDataParts& DataParts() const { return fDataParts; }

private:
    const TDataParts fDataParts;
};

class IParameter;
using TParameterDynArray = std::vector<std::shared_ptr<IParameter>>;

// The index of the first element that is the very same reference as
// aParameter, else -1.
template <typename T>
int32_t IndexOfParameter(const std::vector<std::shared_ptr<T>>& aParameters, const std::shared_ptr<T>& aParameter) {
    for (size_t i = 0; i < aParameters.size(); ++i)
        if (aParameters[i] == aParameter) return static_cast<int32_t>(i);
    return -1;
}

} // namespace dunel
