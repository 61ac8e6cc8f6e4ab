/*
 * Keeps a value as a byte array and offers it as integers, floating-point numbers or text, each
 * provider kind with its own decoding. A typed setter encodes its argument and ends in SetValue,
 * which takes the writer lock, then the byte lock, lets the virtual AssignBytes fill fBytes, and
 * calls ValueChanged once the byte lock is free. Typed getters decode a copy taken by Value(). The
 * 32-bit kinds check their bounds in the typed setters, ahead of SetValue, which itself takes
 * bytes as they come.
 */
#include "orn/model/dataproviders.h"

#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "orn/model/ansitext.h"
#include "orn/model/orntypes.h"
#include "orn/model/valuetext.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

namespace dunel {

namespace {

// Up to aCount leading bytes, least significant first; missing bytes are 0.
uint64_t ReadLittleEndian(const TBytes& aBytes, size_t aCount) {
    uint64_t value = 0;
    const size_t n = std::min(aCount, aBytes.size());
    // The cast to 64 bits must come before the shift: a promoted int cannot be shifted by 32 or
    // more. 34 12 gives 0x34 | 0x12 << 8 = 0x1234.
    for (size_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(aBytes[i]) << (8 * i);
    return value;
}

// Bits above aCount bytes are dropped; aCount may be 8 at most, or the shift would reach the width
// of the value.
TBytes LittleEndian(uint64_t aValue, size_t aCount) {
    TBytes bytes(aCount);
    for (size_t i = 0; i < aCount; ++i) bytes[i] = static_cast<uint8_t>(aValue >> (8 * i));
    return bytes;
}

// The raw 32-bit value of the first four bytes.
uint32_t Raw32(const TBytes& aBytes) {
    // A short array raises here instead of being filled up with zeros as ReadLittleEndian does;
    // bytes after the fourth are ignored.
    if (aBytes.size() < 4) throw ERangeError(QStringLiteral("Range check error"));
    return static_cast<uint32_t>(ReadLittleEndian(aBytes, 4));
}

// To the nearest integer, halves to the even one.
int64_t RoundHalfEven(double aValue) {
    // nearbyint follows the current rounding mode, whose default gives the even neighbour: 2.5
    // becomes 2 and 3.5 becomes 4.
    const double rounded = std::nearbyint(aValue);
    // 2^63 is the first double beyond the signed 64-bit range.
    if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        throw EDataIsNotValid(Format(QStringLiteral("Невозможно установить значение %s!"), {FloatToStr(aValue)}));
    // Converting a double outside the target range is undefined, so this relies on the test above.
    // -2^63 itself still fits.
    return static_cast<int64_t>(rounded);
}

QString BoundText(bool aAssigned, double aValue) {
    return aAssigned ? FloatToStr(aValue) : QStringLiteral("-нет-");
}

} // namespace

// ---- TCustomOrnDataProvider -------------------------------------------------------

void TCustomOrnDataProvider::Clear() {
    // There is no IsUpdating test, so clearing also works inside the update bracket. The length
    // stays, and ValueChanged is not called.
    std::lock_guard writing(fWriteSync);
    std::unique_lock g(fDataSync);
    FillValue(0);
    Cleared();
    fUndefined = false;
}

bool TCustomOrnDataProvider::IsUndefined() {
    std::shared_lock g(fDataSync);
    return fUndefined;
}

TBytes TCustomOrnDataProvider::Value() {
    std::shared_lock g(fDataSync);
    return fBytes;
}

// The writer lock spans the loop, so no other thread's write falls between the parts. Every part
// builds on the bytes the previous one left and triggers its own ValueChanged.
void TCustomOrnDataProvider::SetValue(const TDataPartValuePairs& aValue) {
    std::lock_guard writing(fWriteSync);
    if (IsUpdating() || aValue.empty()) return;
    for (const TDataPartValuePair& pair : aValue) WritePart(pair.Value, pair.DataPart);
}

void TCustomOrnDataProvider::SetValue(const TBytes& aValue, const TDataPart& aDataPart) {
    std::lock_guard writing(fWriteSync);
    if (IsUpdating()) return;
    WritePart(aValue, aDataPart);
}

// Needs the writer lock already held by the caller; SetValue takes it once more, which works
// because it is re-entrant.
void TCustomOrnDataProvider::WritePart(const TBytes& aValue, const TDataPart& aDataPart) {
    // The writer lock keeps the bytes read here current until they are stored.
    if (aDataPart.IsEmpty()) SetValue(aValue);
    else SetValue(aDataPart.UpdatePart(Value(), aValue));
}

void TCustomOrnDataProvider::SetValue(const TBytes& aValue) {
    std::lock_guard writing(fWriteSync);
    if (IsUpdating()) return;
    {
        std::unique_lock g(fDataSync);
        if (fAutoSize) fBytes.resize(aValue.size(), 0);
        // Reached with no bytes when the size is 0, or when AutoSize took over the length of an
        // empty array. Nothing is stored then, the undefined state stays, and ValueChanged is
        // skipped.
        if (fBytes.empty()) return;
        AssignBytes(aValue);
        fUndefined = false;
    }
    // The inner block has released the byte lock by now. That lock is not re-entrant, so a hook
    // that called Value() under it would block itself.
    ValueChanged();
}

bool TCustomOrnDataProvider::GetAutoSize() {
    std::shared_lock g(fDataSync);
    return fAutoSize;
}

// Takes effect with the next write; the present bytes keep their length.
void TCustomOrnDataProvider::SetAutoSize(bool aValue) {
    std::unique_lock g(fDataSync);
    fAutoSize = aValue;
}

int32_t TCustomOrnDataProvider::Size() {
    std::shared_lock g(fDataSync);
    return static_cast<int32_t>(fBytes.size());
}

// Growing appends zeros and shrinking cuts the tail. Neither calls ValueChanged nor changes the
// undefined state.
void TCustomOrnDataProvider::SetSize(int32_t aValue) {
    if (aValue < 0) throw EArgumentOutOfRangeException(QStringLiteral("Data size must not be negative!"));
    std::lock_guard writing(fWriteSync);
    if (IsUpdating()) return;
    std::unique_lock g(fDataSync);
    fBytes.resize(static_cast<size_t>(aValue), 0);
}

bool TCustomOrnDataProvider::IsDataValid(bool aRaiseException) { return IsDataValid(Value(), aRaiseException); }

// Only EDataIsNotValid is turned into false. Another exception, such as the ERangeError for fewer
// than 4 bytes, passes through even when aRaiseException is false.
bool TCustomOrnDataProvider::IsDataValid(const TBytes& aValue, bool aRaiseException) {
    try {
        return CheckData(aValue);
    } catch (const EDataIsNotValid&) {
        if (aRaiseException) throw;
        return false;
    }
}

bool TCustomOrnDataProvider::IsNull() {
    const TBytes bytes = Value();
    // An empty array counts as null too, since all_of is true for an empty range.
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t aB) { return aB == 0; });
}

void TCustomOrnDataProvider::DoValueUpdate() {
    if (const TProc proc = OnValueUpdate()) proc();
}

void TCustomOrnDataProvider::AssignBytes(const TBytes& aValue) {
    // Zeroing first keeps the tail of an older, longer value from surviving: AA written over 10 00
    // 00 7F leaves AA 00 00 00.
    FillValue(0);
    std::copy_n(aValue.begin(), std::min(aValue.size(), fBytes.size()), fBytes.begin());
}

bool TCustomOrnDataProvider::CheckData(const TBytes&) { return true; }

void TCustomOrnDataProvider::FillValue(uint8_t aValue) { std::fill(fBytes.begin(), fBytes.end(), aValue); }

void TCustomOrnDataProvider::MarkDefined() {
    std::unique_lock g(fDataSync);
    fUndefined = false;
}

// ---- TDefaultDataProvider ---------------------------------------------------------

double TDefaultDataProvider::AsFloat() { return std::bit_cast<double>(ReadLittleEndian(Value(), 8)); }

// Stores the bit pattern, not a rounded number: 1.5 becomes 00 00 00 00 00 00 F8 3F. A store of
// fewer than 8 bytes keeps just the low end of it.
void TDefaultDataProvider::SetAsFloat(double aValue) { SetValue(LittleEndian(std::bit_cast<uint64_t>(aValue), 8)); }

QString TDefaultDataProvider::AsString() { return BytesToAnsiString(Value()); }

void TDefaultDataProvider::SetAsString(const QString& aValue) {
    // The extra byte makes room for the closing 0xFF: "abc" becomes 61 62 63 FF. With a fixed
    // size, a longer text loses its tail and the terminator with it.
    SetValue(AnsiStringToBytes(aValue, static_cast<int>(aValue.size()) + 1, 0xFF));
}

uint32_t TDefaultDataProvider::AsCardinal() { return static_cast<uint32_t>(ReadLittleEndian(Value(), 4)); }

void TDefaultDataProvider::SetAsCardinal(uint32_t aValue) { SetValue(LittleEndian(aValue, 4)); }

// Reinterprets the cardinal, so a two-byte FE FF reads as 65534 and not as -2.
int32_t TDefaultDataProvider::AsInteger() { return static_cast<int32_t>(AsCardinal()); }

// Writes four bytes and leaves zeros behind them. In a store of 8 bytes, -2 therefore reads back
// through AsInt64 as 4294967294.
void TDefaultDataProvider::SetAsInteger(int32_t aValue) { SetValue(LittleEndian(static_cast<uint32_t>(aValue), 4)); }

int64_t TDefaultDataProvider::AsInt64() { return static_cast<int64_t>(ReadLittleEndian(Value(), 8)); }

void TDefaultDataProvider::SetAsInt64(int64_t aValue) { SetValue(LittleEndian(static_cast<uint64_t>(aValue), 8)); }

// ---- TStringDataProvider ----------------------------------------------------------

double TStringDataProvider::AsFloat() {
    double value = 0;
    // Text that is no number reads as 0 rather than raising.
    return TryValueTextToFloat(AsString(), value) ? value : 0;
}

void TStringDataProvider::SetAsFloat(double aValue) { SetAsString(FloatToStr(aValue)); }

// A negative text wraps: "-7" reads as 4294967289.
uint32_t TStringDataProvider::AsCardinal() { return static_cast<uint32_t>(AsInteger()); }

void TStringDataProvider::SetAsCardinal(uint32_t aValue) { SetAsString(QString::number(aValue)); }

int32_t TStringDataProvider::AsInteger() {
    int32_t value = 0;
    // ParseIntegerText returns 0 on success and otherwise the position of the error. "12.5" is
    // thus 0 here, although AsFloat reads 12.5.
    return ParseIntegerText(AsString(), value) == 0 ? value : 0;
}

void TStringDataProvider::SetAsInteger(int32_t aValue) { SetAsString(QString::number(aValue)); }

// ---- THexStringDataParameter ------------------------------------------------------

QString THexStringDataParameter::AsString() { return BytesToHexStr(Value(), QStringLiteral(" ")); }

// The text is converted before SetValue starts, so one that raises leaves the stored bytes as they
// were.
void THexStringDataParameter::SetAsString(const QString& aValue) { SetValue(HexStrToBytes(aValue)); }

// ---- TCardinalDataProvider --------------------------------------------------------

TCardinalDataProvider::TCardinalDataProvider() { SetSize(4); }

void TCardinalDataProvider::AssignBytes(const TBytes& aValue) {
    size_t count = fBytes.size();
    // Read once, so that the test and the limit see the same number if another thread changes
    // MaxSize meanwhile.
    const int32_t maxSize = fMaxSize;
    if (maxSize > 0) count = std::min(count, static_cast<size_t>(maxSize));
    count = std::min(count, aValue.size());
    // A signed value narrower than the store is extended from its last byte.
    const bool negative = fIsInteger && count > 0 && (aValue[count - 1] & 0x80) != 0;
    // The fill comes before the copy and supplies the upper bytes. FE FF 33 with MaxSize 2 counts
    // two bytes: signed, it becomes FE FF FF FF (-2), unsigned FE FF 00 00 (65534).
    FillValue(negative ? 0xFF : 0x00);
    std::copy_n(aValue.begin(), count, fBytes.begin());
}

int64_t TCardinalDataProvider::RawOf(const TBytes& aValue) const {
    const uint32_t raw = Raw32(aValue);
    return fIsInteger ? static_cast<int64_t>(static_cast<int32_t>(raw)) : static_cast<int64_t>(raw);
}

void TCardinalDataProvider::CheckBounds(double aValue, const QString& aMessage, const QString& aValueText) const {
    const bool minAssigned = fMinValueAssigned;
    const bool maxAssigned = fMaxValueAssigned;
    const double minValue = fMinValue;
    const double maxValue = fMaxValue;
    if (!minAssigned && !maxAssigned) return;
    // Equal bounds mean no restriction, so 5 and 5 accept -1000 as well. Otherwise both limits are
    // inclusive.
    if (minAssigned && maxAssigned && minValue == maxValue) return;
    if ((minAssigned && aValue < minValue) || (maxAssigned && aValue > maxValue))
        throw EDataIsNotValid(Format(aMessage, {aValueText, BoundText(minAssigned, minValue), BoundText(maxAssigned, maxValue)}));
}

bool TCardinalDataProvider::CheckData(const TBytes& aValue) {
    const int64_t raw = RawOf(aValue);
    // The comparison uses the value as IsInteger reads it, while the message prints the low 32
    // bits as signed: an unsigned 4294967295 above a maximum of 100 is reported as -1.
    CheckBounds(static_cast<double>(raw),
                QStringLiteral("Невозможно установить значение %s - разрешенный диапазон значений от %s до %s !"),
                QString::number(static_cast<int32_t>(raw)));
    return true;
}

void TCardinalDataProvider::StoreRounded(double aValue) {
    const int64_t rounded = RoundHalfEven(aValue);
    // Wraps modulo 2^32: 4294967303 becomes 7 and -1 becomes 0xFFFFFFFF. The bounds are then
    // checked on the wrapped value.
    const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(rounded));
    if (fIsInteger) SetAsInteger(static_cast<int32_t>(low));
    else SetAsCardinal(low);
}

double TCardinalDataProvider::AsFloat() { return static_cast<double>(RawOf(Value())); }

void TCardinalDataProvider::SetAsFloat(double aValue) { StoreRounded(aValue); }

QString TCardinalDataProvider::AsString() { return QString::number(RawOf(Value())); }

void TCardinalDataProvider::SetAsString(const QString& aValue) {
    int32_t value = 0;
    // A nonzero result is the position of the fault, counted from 1: "12a" gives 3 and an empty
    // text gives 1.
    if (const int32_t position = ParseIntegerText(aValue, value))
        throw Exception(Format(QStringLiteral("Error at position: %d"), {position}));
    if (fIsInteger) SetAsInteger(value);
    else SetAsCardinal(static_cast<uint32_t>(value));
}

uint32_t TCardinalDataProvider::AsCardinal() { return Raw32(Value()); }

void TCardinalDataProvider::SetAsCardinal(uint32_t aValue) {
    const TBytes bytes = LittleEndian(aValue, 4);
    // Raises before anything is stored, and also inside the update bracket, because SetValue tests
    // that only afterwards. The check reaches the virtual CheckData, so a derived kind judges its
    // own scaled value.
    IsDataValid(bytes, true);
    SetValue(bytes);
}

int32_t TCardinalDataProvider::AsInteger() { return static_cast<int32_t>(Raw32(Value())); }

void TCardinalDataProvider::SetAsInteger(int32_t aValue) { SetAsCardinal(static_cast<uint32_t>(aValue)); }

// Signed whatever IsInteger says: FE FF FF FF is -2 here, while AsFloat gives 4294967294 for an
// unsigned provider.
int64_t TCardinalDataProvider::AsInt64() { return AsInteger(); }

void TCardinalDataProvider::SetAsInt64(int64_t aValue) {
    SetAsInteger(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(aValue))));
}

void TCardinalDataProvider::SetMinValue(double aValue) {
    // The value is stored before its flag, and CheckBounds reads the flags before the values. A
    // check that sees the flag newly set thus cannot use the value from before.
    fMinValue = aValue;
    fMinValueAssigned = true;
}

void TCardinalDataProvider::SetMaxValue(double aValue) {
    fMaxValue = aValue;
    fMaxValueAssigned = true;
}

// ---- TFloatDataProvider -----------------------------------------------------------

double TFloatDataProvider::ValueToRaw(double aValue) {
    const long double x = aValue;
    // With Mul 0.5, Divider 1 and Shift -40, the value 10 gives (10 + 40) * 1 / 0.5 = 100. A zero
    // Mul gives a result that is not finite, which RoundHalfEven refuses.
    return static_cast<double>((x - static_cast<long double>(fShift.load())) * static_cast<long double>(fDivider.load()) /
                               static_cast<long double>(fMul.load()));
}

double TFloatDataProvider::RawToValue(const TBytes& aValue) {
    const long double raw = static_cast<long double>(RawOf(aValue));
    // The inverse of ValueToRaw: on the same scale, raw 101 gives 101 * 0.5 - 40 = 10.5.
    return static_cast<double>(raw * static_cast<long double>(fMul.load()) / static_cast<long double>(fDivider.load()) +
                               static_cast<long double>(fShift.load()));
}

double TFloatDataProvider::AsFloat() { return RawToValue(Value()); }

void TFloatDataProvider::SetAsFloat(double aValue) { StoreRounded(ValueToRaw(aValue)); }

QString TFloatDataProvider::AsString() {
    const QString format = StrFmt();
    if (format.isEmpty()) return FloatToStr(AsFloat());
    return FormatFloatValue(format, AsFloat(), DefaultFormatSettings());
}

void TFloatDataProvider::SetAsString(const QString& aValue) { SetAsFloat(ValueTextToFloat(aValue)); }

bool TFloatDataProvider::CheckData(const TBytes& aValue) {
    // The bounds apply to the scaled value after rounding to a raw step. With Mul 0.1 and a
    // maximum of 10, writing 10.2 checks raw 102, which is 10.2 again and is refused.
    const double value = RawToValue(aValue);
    // The value with two decimals in the user's locale.
    CheckBounds(value, QStringLiteral("Невозможно установить значение %s - разрешенный диапазон значений от %s до %s !"),
                Format(QStringLiteral("%f"), {value}));
    return true;
}

} // namespace dunel
