#pragma once
// Addressing of controller data: a TDataPart names a byte range of a memory
// block (or the whole block) and optionally single bits counted from its
// first byte; TDataPartValuePair carries a part with its bytes. Around them:
// the text form of part lists, range lists of numbers, bit access in byte
// arrays, byte-array utilities and the hexadecimal conversions used by the
// controller link, the logs and the settings cipher.
//
// Bit n of a byte array is bit (n mod 8) of the byte at index (n div 8), bit
// 0 being the least significant bit. No routine here reads or writes outside
// the arrays it is given: copies are cut at the ends, bits beyond an array
// read as 0 and are not written.

#include "foundation/exceptions.h"
#include "foundation/strings.h"
#include "foundation/types.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <vector>

namespace dunel {

struct TDataPart;
using TDataParts = std::vector<TDataPart>;

struct TDataPart {
    enum TGetFlag { gfUseBits, gfNotUseStart };
    using TGetFlags = TSet<TGetFlag>;

    int32_t Start = 0;
    int32_t Size = 0;  // 0: the whole block, whatever Start holds
    TBytes Bits;       // bit numbers counted from bit 0 of byte Start; empty: whole bytes

    TDataPart() = default;
    TDataPart(int32_t aStart, int32_t aSize) : Start(aStart), Size(aSize) {}
    TDataPart(int32_t aStart, int32_t aSize, TBytes aBits) : Start(aStart), Size(aSize), Bits(std::move(aBits)) {}

    static TDataPart Empty() { return TDataPart(); }

    bool IsEmpty() const { return Size == 0; }
    // "all", or "%d (%d)" with " [b1,b2]" when bits are listed.
    QString ToString() const;
    // The part's bytes (or packed bits with gfUseBits) out of a block.
    TBytes Get(const TBytes& aSource, TGetFlags aFlags = {}) const;
    // Takes the part's bytes out of the block aExtractData into a copy of the
    // part's current value aCurData.
    TBytes Extract(const TBytes& aCurData, const TBytes& aExtractData) const;
    // A copy of the block aCurData with the part's value aPartData put in place.
    TBytes UpdatePart(const TBytes& aCurData, const TBytes& aPartData) const;
    // Start * 8 + each listed bit, in list order.
    std::vector<int64_t> AbsoluteBits() const;
    bool IsIntersect(const TDataPart& aSource) const;
    bool IsIntersect(const TDataParts& aSource) const; // True for an empty array

    bool operator==(const TDataPart&) const = default;
};

struct TDataPartValuePair {
    TDataPart DataPart;
    TBytes Value; // the part's own bytes, laid out from index 0

    TDataPartValuePair() = default;
    TDataPartValuePair(TDataPart aDataPart, TBytes aValue) : DataPart(std::move(aDataPart)), Value(std::move(aValue)) {}

    int32_t Start() const { return DataPart.Start; }
    int32_t Size() const { return DataPart.Size; }
    const TBytes& Bits() const { return DataPart.Bits; }
    // Value cut to Size bytes when Size is positive (bits not applied).
    TBytes PartValue() const { return DataPart.Get(Value, {TDataPart::gfNotUseStart}); }

    bool operator==(const TDataPartValuePair&) const = default;
};
using TDataPartValuePairs = std::vector<TDataPartValuePair>;

// ---- arrays of data parts -------------------------------------------------------

// "0-2,0x80-0x81;$A0" → (0,3) (128,2) (160,1); a last byte below the start
// gives a whole-block part; pieces that do not convert take defaults; empty
// items are skipped. Never fails.
TDataParts StrToDataParts(const QString& aText);
// "all" for an empty array, else each part's ToString joined by "; ".
QString DataPartsToStr(const TDataParts& aParts);
bool DataPartsIsEmpty(const TDataParts& aParts);
TBytes GetDataPartsBytes(const TDataParts& aParts, const TBytes& aSource, TDataPart::TGetFlags aFlags = {});
// The byte ranges of A that B does not cover (B in ascending order of Start,
// without overlaps).
TDataParts SubtractDataParts(const TDataParts& aA, const TDataParts& aB);

// ---- range lists of numbers and bits --------------------------------------------

// "1..3;7" → 1 2 3 7; "5-3" → 5 4 3. A single item that does not convert
// raises EConvertError; a range whose start does not convert is skipped.
std::vector<int32_t> RangesStrToIntegers(const QString& aText);
TBytes RangesStrToBytes(const QString& aText);
// 1 2 3 5 7 8 with "," and "-" → "1-3,5,7-8" (not sorted first).
QString IntegersToRangesStr(const std::vector<int32_t>& aNumbers, const QString& aSeparator = QStringLiteral(","),
                            const QString& aJoiner = QStringLiteral("-"));

bool IsBitSet(uint32_t aValue, int aBit);                  // bit taken modulo 32
uint32_t ChangeBit(uint32_t aValue, int aBit, bool aSet);  // bit taken modulo 32
bool GetArrayBit(const TBytes& aBytes, int64_t aBit);
void SetArrayBit(TBytes& aBytes, int64_t aBit, bool aValue);
std::vector<int32_t> GetSetBitNumbers(const TBytes& aBytes);
// (list length div 8) + 1 bytes whose bit i is source bit list[i] + offset * 8.
TBytes GatherBits(const TBytes& aSource, const TBytes& aBitList, int32_t aByteOffset);
void CopyBits(TBytes& aTarget, const TBytes& aTargetBits, int32_t aTargetOffset, int32_t aSourceOffset,
              const TBytes& aSourceBits, const TBytes& aSource);

// ---- byte arrays ------------------------------------------------------------------

bool IsBlankData(const TBytes& aBytes); // every byte 0x00 or 0xFF (also when empty)
void CutAtAnyByte(TBytes& aBytes, const TBytes& aSet);
void ReplaceBytes(TBytes& aBytes, const TBytes& aSearch, const TBytes& aReplace);
void FillBytes(TBytes& aBytes, uint8_t aValue);

// A 32-bit unsigned value at an offset, least significant byte first; four
// bytes that do not lie inside the array raise ERangeError.
void WriteCardinalToBytes(TBytes& aBytes, int64_t aOffset, uint32_t aValue);
uint32_t ReadCardinalFromBytes(const TBytes& aBytes, int64_t aOffset);

// A new array whose element i is aFunc(element i), computed in array order;
// an exception from aFunc passes to the caller.
template <typename T, typename F, typename TResult = std::decay_t<std::invoke_result_t<F&, const T&>>>
std::vector<TResult> MapArray(const std::vector<T>& aItems, F&& aFunc) {
    std::vector<TResult> out;
    out.reserve(aItems.size());
    for (const T& item : aItems) out.push_back(aFunc(item));
    return out;
}
QStringList MapStringArray(const QStringList& aItems, const std::function<QString(const QString&)>& aFunc);

// ---- hexadecimal --------------------------------------------------------------------

// "%.2X" per byte joined by the separator.
QString BytesToHexStr(const TBytes& aBytes, const QString& aSeparator = QString());
// Pieces between single blanks, each a hex number cut to 8 bits; a piece that
// is not one (an empty piece included) raises EConvertError. "" gives no bytes.
TBytes HexStrToBytes(const QString& aText);
// Each buffer byte XORed with the key repeated from its start.
void XorBuffer(uint8_t* aBuffer, int64_t aLength, const uint8_t* aKey, int64_t aKeyLength);
// (length div 2) bytes from the pairs of hex digits; a lone last digit is
// dropped. EConvertError on a character that is no hex digit.
TBytes HexToNewBuffer(const QString& aHex);
// Writes the pairs' values into the buffer until the text ends, the buffer is
// full or (when not 0) aMaximum bytes are written; a lone last digit gives one
// byte of its own. Returns the count, also given in aCount.
int HexToBuffer(const QString& aHex, std::span<uint8_t> aBuffer, int& aCount, int aMaximum = 0);
QString BufferToHex(const uint8_t* aBuffer, int64_t aLength);
// The bytes as single-byte characters; zero bytes are left out unless kept.
QByteArray BufferToAnsiStr(const uint8_t* aBuffer, int64_t aLength, bool aKeepZeros);
// Rows of aBytesPerLine bytes ("%.3X0: " before each) when aBytesPerLine is
// positive; one line of all bytes otherwise.
QString HexDump(const uint8_t* aBuffer, int64_t aLength, const QString& aSeparator = QStringLiteral(" "),
                bool aHeader = false, bool aLineBreak = false, int aBytesPerLine = -1,
                const QString& aLineBreakText = QStringLiteral("\r\n"));
inline QString HexDump(const TBytes& aBytes, const QString& aSeparator = QStringLiteral(" ")) {
    return HexDump(aBytes.data(), static_cast<int64_t>(aBytes.size()), aSeparator);
}

} // namespace dunel
