#pragma once
// IOrnDataProvider: the value store of one parameter. It holds the raw
// controller bytes that the parameter covers and shows them as text, as a
// floating-point number, as unsigned and signed 32-bit integers, as a
// 64-bit integer and as a date-time; every typed write turns the value back
// into bytes. The kinds of provider are in dataproviders.h.
//
// The update bracket (BeginUpdate/EndUpdate) belongs to the owner: while it
// is held, every value write is dropped. Clear works inside it.
//
// Threads: any thread may call every operation; see TCustomOrnDataProvider.

#include "foundation/dataparts.h"
#include "foundation/datetime.h"
#include "foundation/lockers.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace dunel {

class IOrnDataProvider : public virtual IUpdatable {
public:
    // Every byte becomes 0; the value counts as set from then on.
    virtual void Clear() = 0;
    // True until the first write that stores bytes, or the first Clear.
    virtual bool IsUndefined() = 0;
    // A copy of the raw bytes.
    virtual TBytes Value() = 0;
    // Each pair as a separate part write, in order.
    virtual void SetValue(const TDataPartValuePairs& aValue) = 0;
    // The part's bytes (or its listed bits) replaced by aValue; an empty part
    // replaces the whole value.
    virtual void SetValue(const TBytes& aValue, const TDataPart& aDataPart) = 0;
    // Replaces the bytes: the size stays unless AutoSize is on, so a longer
    // array is cut and a shorter one leaves the rest 0.
    virtual void SetValue(const TBytes& aValue) = 0;
    // What the parameter's history records and gives back.
    virtual TBytes HistoryData() = 0;
    virtual void SetHistoryData(const TBytes& aValue) = 0;
    // On: every whole-value write takes the length of the written array.
    virtual bool GetAutoSize() = 0;
    virtual void SetAutoSize(bool aValue) = 0;
    virtual int32_t Size() = 0;
    // New bytes are 0; neither the value's state nor ValueChanged is touched.
    virtual void SetSize(int32_t aValue) = 0;
    virtual double AsFloat() = 0;
    virtual void SetAsFloat(double aValue) = 0;
    virtual QString AsString() = 0;
    virtual void SetAsString(const QString& aValue) = 0;
    virtual uint32_t AsCardinal() = 0;
    virtual void SetAsCardinal(uint32_t aValue) = 0;
    virtual int32_t AsInteger() = 0;
    virtual void SetAsInteger(int32_t aValue) = 0;
    virtual int64_t AsInt64() = 0;
    virtual void SetAsInt64(int64_t aValue) = 0;
    virtual TDateTime AsDateTime() = 0;
    virtual void SetAsDateTime(TDateTime aValue) = 0;
    // Called when the provider changed its value by itself (a formula
    // recomputed); never from inside a write.
    virtual TProc OnValueUpdate() = 0;
    virtual void SetOnValueUpdate(TProc aValue) = 0;
    // Whether the current bytes, or aValue, are an acceptable value. An
    // unacceptable one raises EDataIsNotValid when aRaiseException is set.
    virtual bool IsDataValid(bool aRaiseException) = 0;
    virtual bool IsDataValid(const TBytes& aValue, bool aRaiseException) = 0;
    // No byte differs from 0 (also when there are none).
    virtual bool IsNull() = 0;

    bool AutoSize() { return GetAutoSize(); }
};

using IOrnDataProviderPtr = std::shared_ptr<IOrnDataProvider>;

} // namespace dunel
