#pragma once
// The kinds of data provider:
//   TCustomOrnDataProvider  the byte store with its locks and write rules
//   TDefaultDataProvider    raw little-endian views (integers, double, text)
//   TStringDataProvider     a text held as bytes; its numbers go through the text
//   THexStringDataParameter the bytes shown as hex pairs ("0A FF 10")
//   TCardinalDataProvider   a 32-bit raw value, signed or not, with bounds
//   TFloatDataProvider      that raw value on a linear scale, with a display format
//
// Texts kept in controller bytes are CP1251, ended by 0x00 or 0xFF (see
// ansitext.h). Numbers that the model writes into its own texts use "." as
// decimal separator; readers take "." and ",".
//
// Threads: any thread may call every operation. The bytes, AutoSize and the
// undefined state are guarded by a many-readers/one-writer lock; readers
// copy the bytes under it and decode outside. Writes are serialised by a
// second, re-entrant lock that a write holds from its drop test to the end
// of its ValueChanged hook, so writes from several threads are carried out
// one after the other and the last one wins; a write is dropped only while
// the owner holds the update bracket. ValueChanged runs outside the byte
// lock and may write again. The numeric settings (IsInteger, MaxSize, the
// bounds, the scale, the format) are set by the owning parameter and are
// each read and written atomically.

#include "foundation/interfaced.h"
#include "generics/collections/sync.h"
#include "orn/model/dataproviderintf.h"

#include <atomic>
#include <shared_mutex>

namespace dunel {

class TCustomOrnDataProvider : public virtual IOrnDataProvider, public TUpdatableObject, public TInterfacedObject {
public:
    void Clear() override;
    bool IsUndefined() override;
    TBytes Value() override;
    void SetValue(const TDataPartValuePairs& aValue) override;
    void SetValue(const TBytes& aValue, const TDataPart& aDataPart) override;
    void SetValue(const TBytes& aValue) override;
    TBytes HistoryData() override { return Value(); }
    void SetHistoryData(const TBytes& aValue) override { SetValue(aValue); }
    bool GetAutoSize() override;
    void SetAutoSize(bool aValue) override;
    int32_t Size() override;
    void SetSize(int32_t aValue) override;
    TProc OnValueUpdate() override { return fOnValueUpdate.Value(); }
    void SetOnValueUpdate(TProc aValue) override { fOnValueUpdate.SetValue(std::move(aValue)); }
    bool IsDataValid(bool aRaiseException) override;
    bool IsDataValid(const TBytes& aValue, bool aRaiseException) override;
    bool IsNull() override;

    // Calls OnValueUpdate when it is set.
    void DoValueUpdate();

protected:
    TCustomOrnDataProvider() = default;

    // Copies a written array into fBytes, which already has its final
    // length: zeros, then as many leading bytes as fit. Runs under the byte
    // lock, so it must not call the provider's locked operations.
    virtual void AssignBytes(const TBytes& aValue);
    // After a write that stored bytes, outside the byte lock.
    virtual void ValueChanged() {}
    // From Clear, under the byte lock (the same rule as AssignBytes).
    virtual void Cleared() {}
    // True, or EDataIsNotValid for an unacceptable value.
    virtual bool CheckData(const TBytes& aValue);

    // Sets every byte; only under the byte lock (from AssignBytes).
    void FillValue(uint8_t aValue);
    // The value counts as set, for a kind that keeps its value beside the
    // bytes; not under the byte lock.
    void MarkDefined();

    TBytes fBytes; // guarded by fDataSync

private:
    // The part write with the writer lock held.
    void WritePart(const TBytes& aValue, const TDataPart& aDataPart);

    TRecursiveLock fWriteSync;
    std::shared_mutex fDataSync; // fAutoSize, fBytes, fUndefined
    bool fAutoSize = false;
    bool fUndefined = true;
    TSync<TProc> fOnValueUpdate;
};

class TDefaultDataProvider : public TCustomOrnDataProvider {
public:
    TDefaultDataProvider() = default;

    // Little-endian from the first bytes; missing high bytes are 0.
    double AsFloat() override;
    void SetAsFloat(double aValue) override;
    // The bytes as CP1251 text up to 0x00 or 0xFF; written followed by 0xFF.
    QString AsString() override;
    void SetAsString(const QString& aValue) override;
    uint32_t AsCardinal() override;
    void SetAsCardinal(uint32_t aValue) override;
    int32_t AsInteger() override;
    void SetAsInteger(int32_t aValue) override;
    int64_t AsInt64() override;
    void SetAsInt64(int64_t aValue) override;
    // Through AsFloat.
    TDateTime AsDateTime() override { return AsFloat(); }
    void SetAsDateTime(TDateTime aValue) override { SetAsFloat(aValue); }
};

// A text; AutoSize on. Integers and numbers are read from the text (0 when
// it holds none) and written as decimal text.
class TStringDataProvider : public TDefaultDataProvider {
public:
    TStringDataProvider() { SetAutoSize(true); }

    double AsFloat() override;
    void SetAsFloat(double aValue) override;
    uint32_t AsCardinal() override;
    void SetAsCardinal(uint32_t aValue) override;
    int32_t AsInteger() override;
    void SetAsInteger(int32_t aValue) override;
};

// The bytes as text of two upper-case hex digits each, joined by " ";
// AutoSize on. A written text that is not such pairs raises EConvertError.
class THexStringDataParameter : public TDefaultDataProvider {
public:
    THexStringDataParameter() { SetAutoSize(true); }

    QString AsString() override;
    void SetAsString(const QString& aValue) override;
};

// A 32-bit raw value (4 bytes after creation). Fewer than 4 bytes make every
// numeric read raise ERangeError.
class TCardinalDataProvider : public TCustomOrnDataProvider {
public:
    TCardinalDataProvider();

    double AsFloat() override;
    // Rounded half to even, then stored as the signed value or as its low 32
    // bits. A value beyond the 64-bit range, or not finite, raises
    // EDataIsNotValid.
    void SetAsFloat(double aValue) override;
    QString AsString() override;
    // The integer text rule; a text that breaks it raises Exception "Error
    // at position: %d".
    void SetAsString(const QString& aValue) override;
    uint32_t AsCardinal() override;
    // Checked against the bounds first (EDataIsNotValid, nothing stored).
    void SetAsCardinal(uint32_t aValue) override;
    int32_t AsInteger() override;
    void SetAsInteger(int32_t aValue) override;
    // The signed 32-bit value extended; written as its low 32 bits.
    int64_t AsInt64() override;
    void SetAsInt64(int64_t aValue) override;
    TDateTime AsDateTime() override { return AsFloat(); }
    void SetAsDateTime(TDateTime aValue) override { SetAsFloat(aValue); }

    bool IsInteger() const { return fIsInteger; }
    void SetIsInteger(bool aValue) { fIsInteger = aValue; }
    // How many leading bytes of a written array count (0: all that fit); a
    // signed value is extended from the last of them.
    int32_t MaxSize() const { return fMaxSize; }
    void SetMaxSize(int32_t aValue) { fMaxSize = aValue; }
    // Setting a bound assigns it; clearing the flag removes it again.
    double MinValue() const { return fMinValue; }
    void SetMinValue(double aValue);
    double MaxValue() const { return fMaxValue; }
    void SetMaxValue(double aValue);
    bool MinValueAssigned() const { return fMinValueAssigned; }
    void SetMinValueAssigned(bool aValue) { fMinValueAssigned = aValue; }
    bool MaxValueAssigned() const { return fMaxValueAssigned; }
    void SetMaxValueAssigned(bool aValue) { fMaxValueAssigned = aValue; }

protected:
    void AssignBytes(const TBytes& aValue) override;
    bool CheckData(const TBytes& aValue) override;

    // The first 4 bytes of aValue as the raw value (ERangeError for fewer),
    // signed when IsInteger.
    int64_t RawOf(const TBytes& aValue) const;
    // EDataIsNotValid with aValueText when v lies outside an assigned bound.
    // Both bounds equal and assigned, or none assigned, accept everything.
    void CheckBounds(double aValue, const QString& aMessage, const QString& aValueText) const;
    // A rounded value stored as signed or as its low 32 bits.
    void StoreRounded(double aValue);

private:
    std::atomic<bool> fIsInteger{false};
    std::atomic<int32_t> fMaxSize{0};
    std::atomic<double> fMinValue{0};
    std::atomic<double> fMaxValue{0};
    std::atomic<bool> fMinValueAssigned{false};
    std::atomic<bool> fMaxValueAssigned{false};
};

// The raw value r shown as r * Mul / Divider + Shift.
class TFloatDataProvider : public TCardinalDataProvider {
public:
    TFloatDataProvider() = default;

    double AsFloat() override;
    // Through ValueToRaw, then as TCardinalDataProvider stores a number.
    void SetAsFloat(double aValue) override;
    // StrFmt applied in the user's locale; the general number format with
    // "." when StrFmt is empty.
    QString AsString() override;
    // "." or "," as decimal separator; EConvertError for a text that is no
    // number.
    void SetAsString(const QString& aValue) override;

    double Shift() const { return fShift; }
    void SetShift(double aValue) { fShift = aValue; }
    double Mul() const { return fMul; }
    void SetMul(double aValue) { fMul = aValue; }
    double Divider() const { return fDivider; }
    void SetDivider(double aValue) { fDivider = aValue; }
    // A display format (FormatFloatValue); checked when a text is read.
    QString StrFmt() { return fStrFmt.Value(); }
    void SetStrFmt(const QString& aValue) { fStrFmt.SetValue(aValue); }

    // (x - Shift) * Divider / Mul and r * Mul / Divider + Shift, in extended
    // precision and in that order. A number that is not finite (a zero Mul
    // or Divider) reads as such and cannot be written.
    virtual double ValueToRaw(double aValue);
    virtual double RawToValue(const TBytes& aValue);

protected:
    bool CheckData(const TBytes& aValue) override;

private:
    std::atomic<double> fShift{0};
    std::atomic<double> fMul{1};
    std::atomic<double> fDivider{1};
    TSync<QString> fStrFmt;
};

} // namespace dunel
