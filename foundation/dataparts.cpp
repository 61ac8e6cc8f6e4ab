/*
 * Cuts parts out of byte blocks, puts them back, and converts between bytes, bit numbers, number
 * lists and text. Extract, UpdatePart and CopyBits hand their copies to CopyClipped and their
 * single bits to GetArrayBit and SetArrayBit; the bounds checks sit in those helpers, so the
 * callers pass offsets unchecked. GatherBits packs scattered bits side by side from bit 0, and
 * UpdatePart and CopyBits spread such packed bits out again. Nothing is kept between calls: a
 * function returns a new value or edits the array it was given.
 */
#include "foundation/dataparts.h"

#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"

#include <algorithm>
#include <limits>

namespace dunel {

namespace {

// Copies up to count bytes from src[srcIndex…] to dst[dstIndex…], skipping
// every position that lies outside either array.
void CopyClipped(const TBytes& aSource, int64_t aSrcIndex, TBytes& aTarget, int64_t aDstIndex, int64_t aCount) {
    // A negative index shortens the count and moves the other index by the same amount, so the
    // bytes stay paired. Source index -2, target index 0 and count 5 become source 0, target 2 and
    // count 3.
    if (aSrcIndex < 0) { aCount += aSrcIndex; aDstIndex -= aSrcIndex; aSrcIndex = 0; }
    if (aDstIndex < 0) { aCount += aDstIndex; aSrcIndex -= aDstIndex; aDstIndex = 0; }
    // Either difference is negative when an index lies past its array's end; the test below then
    // copies nothing.
    aCount = std::min({aCount, static_cast<int64_t>(aSource.size()) - aSrcIndex, static_cast<int64_t>(aTarget.size()) - aDstIndex});
    if (aCount > 0) std::copy_n(aSource.begin() + aSrcIndex, aCount, aTarget.begin() + aDstIndex);
}

QStringList SplitList(const QString& aText) {
    QStringList items;
    int from = 0;
    // Runs one step past the last character so that the final item is closed too. An empty text
    // therefore gives one empty item, and "1," gives "1" and an empty item.
    for (int i = 0; i <= aText.size(); ++i) {
        if (i == aText.size() || aText[i] == u',' || aText[i] == u';') {
            items << aText.mid(from, i - from);
            from = i + 1;
        }
    }
    return items;
}

int32_t ClampToInt32(int64_t aValue) {
    return static_cast<int32_t>(std::clamp<int64_t>(aValue, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The value of the hex pair at index (a single digit at the end of the text).
int HexPair(const QString& aText, int aIndex) {
    // aIndex itself must lie inside the text; only the second digit may be absent.
    const int hi = HexDigitValue(aText[aIndex]);
    const int lo = aIndex + 1 < aText.size() ? HexDigitValue(aText[aIndex + 1]) : 0;
    if (hi < 0 || lo < 0)
        throw EConvertError(NotAnIntegerMessage(aText.mid(aIndex, 2)));
    // A lone digit is the value itself, not a high half: "A" gives 10, not 160.
    return aIndex + 1 < aText.size() ? hi * 16 + lo : hi;
}

QString Hex2(unsigned aValue) { return IntToHex(aValue, 2); }

} // namespace

// ---- TDataPart -------------------------------------------------------------------

QString TDataPart::ToString() const {
    if (IsEmpty()) return QStringLiteral("all");
    QString s = Format(QStringLiteral("%d (%d)"), {Start, Size});
    if (!Bits.empty()) {
        QStringList bits;
        for (uint8_t b : Bits) bits << QString::number(b);
        s += QStringLiteral(" [") + bits.join(u',') + u']';
    }
    return s;
}

TBytes TDataPart::Get(const TBytes& aSource, TGetFlags aFlags) const {
    if (aSource.empty()) return {};
    int64_t from = 0;
    // A start beyond the block is pulled back to its end, which yields an empty result instead of
    // an invalid iterator. With 10 bytes, Start 8 and Size 4, the bytes 8 and 9 are returned.
    if (!aFlags.Contains(gfNotUseStart) && Start > 0) from = std::min<int64_t>(Start, static_cast<int64_t>(aSource.size()));
    int64_t count = static_cast<int64_t>(aSource.size()) - from;
    if (Size > 0 && count > Size) count = Size;
    TBytes result(aSource.begin() + from, aSource.begin() + from + count);
    // The slice already begins at the part's first byte, so the bits are gathered with offset 0.
    // Bits beyond the slice read as 0.
    if (aFlags.Contains(gfUseBits) && !Bits.empty()) result = GatherBits(result, Bits, 0);
    return result;
}

TBytes TDataPart::Extract(const TBytes& aCurData, const TBytes& aExtractData) const {
    // A sized part keeps the length of its current value; a whole-block part takes the length of
    // the new block.
    const size_t length = Size > 0 ? aCurData.size() : aExtractData.size();
    if (length == 0) return {};
    TBytes result(length, 0);
    // The current value goes in first, so bytes the block is too short to supply keep it. With
    // Start 4, Size 2 and a block of 5 bytes, byte 0 is new and byte 1 stays.
    CopyClipped(aCurData, 0, result, 0, static_cast<int64_t>(aCurData.size()));
    if (aExtractData.empty()) return result;
    const int64_t count = Size > 0 ? Size : static_cast<int64_t>(length) - Start;
    if (!Bits.empty()) {
        // Bits 3 and 5 of byte Start arrive as bits 0 and 1 of the result; the other bits of the
        // packed bytes overwrite the current value with 0.
        const TBytes packed = GatherBits(aExtractData, Bits, Start);
        CopyClipped(packed, 0, result, 0, static_cast<int64_t>(packed.size()));
    } else if (static_cast<int64_t>(aExtractData.size()) > Start) {
        CopyClipped(aExtractData, Start, result, 0, count);
    }
    return result;
}

TBytes TDataPart::UpdatePart(const TBytes& aCurData, const TBytes& aPartData) const {
    if (aCurData.empty()) return {};
    TBytes result = aCurData;
    if (aPartData.empty()) return result;
    // Tested before Bits, so a part of Size 0 is written as a whole block even when it lists bits.
    if (IsEmpty()) {
        // A shorter value leaves the rest of the block as it was.
        CopyClipped(aPartData, 0, result, 0, static_cast<int64_t>(aPartData.size()));
    } else if (!Bits.empty()) {
        // Reverses the packing: with Start 2 and Bits 3 and 5, value bits 0 and 1 go to block bits
        // 19 and 21, and the block's other bits stay. A value too short to hold bit i clears the
        // block bit.
        for (size_t i = 0; i < Bits.size(); ++i)
            SetArrayBit(result, int64_t{Start} * 8 + Bits[i], GetArrayBit(aPartData, static_cast<int64_t>(i)));
    } else {
        CopyClipped(aPartData, 0, result, Start, Size);
    }
    return result;
}

std::vector<int64_t> TDataPart::AbsoluteBits() const {
    std::vector<int64_t> out;
    out.reserve(Bits.size());
    for (uint8_t b : Bits) out.push_back(int64_t{Start} * 8 + b);
    return out;
}

bool TDataPart::IsIntersect(const TDataPart& aSource) const {
    if (IsEmpty() || aSource.IsEmpty()) return true;
    const int64_t a0 = Start, a1 = int64_t{Start} + Size;
    const int64_t b0 = aSource.Start, b1 = int64_t{aSource.Start} + aSource.Size;
    // The ends are exclusive, so neighbours do not meet: (0,3) and (3,2) compare 3 with 3 and give
    // false.
    if (std::max(a0, b0) >= std::min(a1, b1)) return false;
    // Bits can separate two overlapping ranges only when both sides list them; a part without bits
    // covers its bytes entirely.
    if (Bits.empty() || aSource.Bits.empty()) return true;
    // Absolute numbers make lists with different starts comparable: bit 8 from Start 1 and bit 0
    // from Start 2 are both bit 16.
    const std::vector<int64_t> mine = AbsoluteBits();
    for (int64_t bit : aSource.AbsoluteBits())
        if (std::find(mine.begin(), mine.end(), bit) != mine.end()) return true;
    return false;
}

bool TDataPart::IsIntersect(const TDataParts& aSource) const {
    if (aSource.empty()) return true;
    return std::any_of(aSource.begin(), aSource.end(), [this](const TDataPart& aP) { return IsIntersect(aP); });
}

// ---- arrays of data parts -------------------------------------------------------

TDataParts StrToDataParts(const QString& aText) {
    TDataParts parts;
    if (aText.isEmpty()) return parts;
    for (QString item : SplitList(aText)) {
        if (Trim(item).isEmpty()) continue;
        // Rewrites the prefix to the "$" form before the number conversion; the loop variable is a
        // copy because of this edit.
        item.replace(QStringLiteral("0x"), QStringLiteral("$"), Qt::CaseInsensitive);
        // Each minus separates, so it is never a sign here: "-5" splits into an empty start, which
        // becomes 0, and the end 5, giving (0,6).
        const QStringList pieces = item.split(u'-');
        TDataPart part(StrToIntDef(Trim(pieces[0]), 0), 1);
        if (pieces.size() > 1) {
            const int64_t last = StrToIntDef(Trim(pieces[1]), part.Start);
            // Both ends are included: "0-2" gives 2 - 0 + 1 = 3 bytes. "5-3" gets Size 0, which
            // means the whole block.
            part.Size = last < part.Start ? 0 : ClampToInt32(last - part.Start + 1);
        }
        parts.push_back(part);
    }
    return parts;
}

QString DataPartsToStr(const TDataParts& aParts) {
    if (aParts.empty()) return QStringLiteral("all");
    QStringList items;
    for (const TDataPart& p : aParts) items << p.ToString();
    return items.join(QStringLiteral("; "));
}

bool DataPartsIsEmpty(const TDataParts& aParts) {
    // True for an empty list as well as for one holding nothing but whole-block parts.
    return std::all_of(aParts.begin(), aParts.end(), [](const TDataPart& aP) { return aP.IsEmpty(); });
}

TBytes GetDataPartsBytes(const TDataParts& aParts, const TBytes& aSource, TDataPart::TGetFlags aFlags) {
    TBytes out;
    for (const TDataPart& p : aParts) {
        const TBytes b = p.Get(aSource, aFlags);
        // Parts follow each other in list order, so bytes shared by two parts appear twice. With
        // gfUseBits each part's bits start on a new byte.
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TDataParts SubtractDataParts(const TDataParts& aA, const TDataParts& aB) {
    TDataParts result;
    for (const TDataPart& a : aA) {
        const int64_t aLast = int64_t{a.Start} + a.Size - 1;
        // c is what remains of a to the right of the ranges handled so far, which is why aB must
        // be ascending. Taking (2,3) and (7,1) from (0,10) emits (0,2) and (5,2) in the loop and
        // leaves (8,2) for the end.
        TDataPart c = a;
        for (const TDataPart& b : aB) {
            const int64_t bLast = int64_t{b.Start} + b.Size - 1;
            if (bLast < a.Start || aLast < b.Start) continue;
            if (c.Start < b.Start) {
                c.Size = ClampToInt32(int64_t{b.Start} - c.Start);
                result.push_back(c);
                c = TDataPart::Empty();
            }
            // This range reaches past the end of a, so nothing remains for later ones to cut.
            if (aLast < bLast) {
                c = TDataPart::Empty();
                break;
            }
            // If both end on the same byte, the remainder gets Size 0 and is dropped after the
            // loop.
            c = TDataPart(ClampToInt32(bLast + 1), ClampToInt32(aLast - bLast));
        }
        if (!c.IsEmpty()) result.push_back(c);
    }
    return result;
}

// ---- range lists and bits ---------------------------------------------------------

std::vector<int32_t> RangesStrToIntegers(const QString& aText) {
    std::vector<int32_t> out;
    // Chosen once for the whole text: if ".." occurs anywhere, a minus is only a sign, so "-3..-1"
    // gives -3 -2 -1.
    const QString mark = aText.contains(QStringLiteral("..")) ? QStringLiteral("..") : QStringLiteral("-");
    for (const QString& item : SplitList(aText)) {
        // A mark at position 0 does not make a range, so "-5" is read as a negative number.
        if (item.indexOf(mark) >= 1) {
            const QString range = Trim(item);
            const int k = range.indexOf(mark);
            int32_t first, last;
            if (!TryStrToInt(Trim(range.left(k)), first)) continue;
            // An end that does not convert shrinks the range to its first number.
            if (!TryStrToInt(Trim(range.mid(k + mark.size())), last)) last = first;
            const int64_t step = last >= first ? 1 : -1;
            // The 64-bit counter can step past the int32_t limits, and testing after the push
            // includes both ends and handles a range of one number.
            for (int64_t v = first;; v += step) {
                out.push_back(static_cast<int32_t>(v));
                if (v == last) break;
            }
        } else {
            // Empty items are not skipped as they are in StrToDataParts: "1,,2" passes an empty
            // text to StrToInt.
            out.push_back(StrToInt(Trim(item)));
        }
    }
    return out;
}

TBytes RangesStrToBytes(const QString& aText) {
    const std::vector<int32_t> numbers = RangesStrToIntegers(aText);
    TBytes out(numbers.size());
    // Keeps the low 8 bits: 256 becomes 0 and -1 becomes 255.
    std::transform(numbers.begin(), numbers.end(), out.begin(), [](int32_t aV) { return static_cast<uint8_t>(aV & 0xFF); });
    return out;
}

QString IntegersToRangesStr(const std::vector<int32_t>& aNumbers, const QString& aSeparator, const QString& aJoiner) {
    QStringList items;
    size_t i = 0;
    while (i < aNumbers.size()) {
        // j moves to the last number of the run starting at i. A repeated number ends a run, so 1
        // 1 2 becomes "1,1-2"; the 64-bit sum keeps the largest int32_t from overflowing.
        size_t j = i;
        while (j + 1 < aNumbers.size() && int64_t{aNumbers[j + 1]} == int64_t{aNumbers[j]} + 1) ++j;
        if (j > i) items << QString::number(aNumbers[i]) + aJoiner + QString::number(aNumbers[j]);
        else items << QString::number(aNumbers[i]);
        i = j + 1;
    }
    return items.join(aSeparator);
}

// Shifting a 32-bit value by 32 or more is undefined, hence the mask: bit 33 reads bit 1.
bool IsBitSet(uint32_t aValue, int aBit) { return (aValue >> (static_cast<unsigned>(aBit) & 31u)) & 1u; }

uint32_t ChangeBit(uint32_t aValue, int aBit, bool aSet) {
    const uint32_t mask = 1u << (static_cast<unsigned>(aBit) & 31u);
    return aSet ? (aValue | mask) : (aValue & ~mask);
}

bool GetArrayBit(const TBytes& aBytes, int64_t aBit) {
    // The sign needs its own test because division rounds toward zero: -1 / 8 is 0 and would pass
    // as byte 0.
    if (aBit < 0 || aBit / 8 >= static_cast<int64_t>(aBytes.size())) return false;
    return (aBytes[aBit / 8] >> (aBit % 8)) & 1;
}

void SetArrayBit(TBytes& aBytes, int64_t aBit, bool aValue) {
    if (aBit < 0 || aBit / 8 >= static_cast<int64_t>(aBytes.size())) return;
    const uint8_t mask = static_cast<uint8_t>(1u << (aBit % 8));
    if (aValue) aBytes[aBit / 8] |= mask;
    else aBytes[aBit / 8] &= static_cast<uint8_t>(~mask);
}

// Numbers come out ascending: the bytes 0x05 0x80 give 0, 2 and 15.
std::vector<int32_t> GetSetBitNumbers(const TBytes& aBytes) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < aBytes.size(); ++i)
        for (int b = 0; b < 8; ++b)
            if ((aBytes[i] >> b) & 1) out.push_back(static_cast<int32_t>(i * 8 + b));
    return out;
}

TBytes GatherBits(const TBytes& aSource, const TBytes& aBitList, int32_t aByteOffset) {
    // A list of 8 bits gives 2 bytes, the second 0, and an empty list gives one zero byte; callers
    // that use the length must allow for this.
    TBytes out(aBitList.size() / 8 + 1, 0);
    for (size_t i = 0; i < aBitList.size(); ++i)
        SetArrayBit(out, static_cast<int64_t>(i), GetArrayBit(aSource, aBitList[i] + int64_t{aByteOffset} * 8));
    return out;
}

void CopyBits(TBytes& aTarget, const TBytes& aTargetBits, int32_t aTargetOffset, int32_t aSourceOffset,
              const TBytes& aSourceBits, const TBytes& aSource) {
    // Each offset counts only together with its bit list. Without source bits the source is taken
    // from its byte 0, and without target bits the value is written from the target's byte 0.
    const TBytes value = aSourceBits.empty() ? aSource : GatherBits(aSource, aSourceBits, aSourceOffset);
    if (aTargetBits.empty()) {
        CopyClipped(value, 0, aTarget, 0, static_cast<int64_t>(value.size()));
        return;
    }
    // The lists pair up by position: source bits 1 and 4 with target bits 0 and 7 copy 1 to 0 and
    // 4 to 7. Target bits for which the value has no bit are cleared.
    for (size_t i = 0; i < aTargetBits.size(); ++i)
        SetArrayBit(aTarget, aTargetBits[i] + int64_t{aTargetOffset} * 8, GetArrayBit(value, static_cast<int64_t>(i)));
}

// ---- byte arrays ------------------------------------------------------------------

bool IsBlankData(const TBytes& aBytes) {
    return std::all_of(aBytes.begin(), aBytes.end(), [](uint8_t aB) { return aB == 0x00 || aB == 0xFF; });
}

void CutAtAnyByte(TBytes& aBytes, const TBytes& aSet) {
    if (aSet.empty()) return;
    const auto it = std::find_first_of(aBytes.begin(), aBytes.end(), aSet.begin(), aSet.end());
    // Removes the first matching byte and everything after it; without a match the iterator is the
    // end and nothing is erased.
    aBytes.erase(it, aBytes.end());
}

void ReplaceBytes(TBytes& aBytes, const TBytes& aSearch, const TBytes& aReplace) {
    if (aSearch.empty()) return;
    // With no replacement the searched bytes are deleted, so the array gets shorter; otherwise its
    // length stays.
    if (aReplace.empty()) {
        std::erase_if(aBytes, [&](uint8_t aB) { return std::find(aSearch.begin(), aSearch.end(), aB) != aSearch.end(); });
        return;
    }
    for (uint8_t& b : aBytes) {
        const auto it = std::find(aSearch.begin(), aSearch.end(), b);
        if (it == aSearch.end()) continue;
        const size_t k = static_cast<size_t>(it - aSearch.begin());
        // Bytes are replaced by position in the lists, and the first replacement serves those
        // without a partner. Searching 1 2 3 with replacements 9 8 turns 3 into 9.
        b = k < aReplace.size() ? aReplace[k] : aReplace[0];
    }
}

void FillBytes(TBytes& aBytes, uint8_t aValue) { std::fill(aBytes.begin(), aBytes.end(), aValue); }

namespace {
void CheckCardinalRange(const TBytes& aBytes, int64_t aOffset) {
    // The size is made signed before 4 is subtracted: an array of 3 bytes has the limit -1 and
    // rejects all offsets, where an unsigned difference would wrap to a huge limit.
    if (aOffset < 0 || aOffset > static_cast<int64_t>(aBytes.size()) - 4) throw ERangeError(QStringLiteral("Range check error"));
}
} // namespace

void WriteCardinalToBytes(TBytes& aBytes, int64_t aOffset, uint32_t aValue) {
    CheckCardinalRange(aBytes, aOffset);
    // 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) aBytes[aOffset + i] = static_cast<uint8_t>(aValue >> (8 * i));
}

uint32_t ReadCardinalFromBytes(const TBytes& aBytes, int64_t aOffset) {
    CheckCardinalRange(aBytes, aOffset);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{aBytes[aOffset + i]} << (8 * i);
    return v;
}

QStringList MapStringArray(const QStringList& aItems, const std::function<QString(const QString&)>& aFunc) {
    QStringList out;
    out.reserve(aItems.size());
    for (const QString& s : aItems) out << aFunc(s);
    return out;
}

// ---- hexadecimal --------------------------------------------------------------------

QString BytesToHexStr(const TBytes& aBytes, const QString& aSeparator) {
    QString out;
    out.reserve(static_cast<int>(aBytes.size()) * (2 + aSeparator.size()));
    for (size_t i = 0; i < aBytes.size(); ++i) {
        if (i > 0) out += aSeparator;
        out += Hex2(aBytes[i]);
    }
    return out;
}

TBytes HexStrToBytes(const QString& aText) {
    TBytes out;
    if (aText.isEmpty()) return out;
    for (const QString& piece : aText.split(u' ')) out.push_back(static_cast<uint8_t>(StrToInt(u'$' + piece) & 0xFF));
    return out;
}

void XorBuffer(uint8_t* aBuffer, int64_t aLength, const uint8_t* aKey, int64_t aKeyLength) {
    // A key length of 0 would make the remainder below a division by zero; the buffer is then left
    // unchanged.
    if (!aBuffer || !aKey || aKeyLength <= 0) return;
    // Applying the same key again restores the buffer, so one routine serves both directions.
    for (int64_t i = 0; i < aLength; ++i) aBuffer[i] ^= aKey[i % aKeyLength];
}

TBytes HexToNewBuffer(const QString& aHex) {
    TBytes out(static_cast<size_t>(aHex.size() / 2));
    // The size was rounded down, so both digits of each pair exist and HexPair's lone-digit case
    // does not arise.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(HexPair(aHex, static_cast<int>(2 * i)));
    return out;
}

int HexToBuffer(const QString& aHex, std::span<uint8_t> aBuffer, int& aCount, int aMaximum) {
    aCount = 0;
    int64_t limit = static_cast<int64_t>(aBuffer.size());
    if (aMaximum > 0) limit = std::min<int64_t>(limit, aMaximum);
    // Text beyond the limit is not looked at, so a bad character there does not raise. "ABC" gives
    // 0xAB and 0x0C.
    for (int i = 0; i < aHex.size() && aCount < limit; i += 2) {
        // HexPair is evaluated before aCount moves, so if it raises, aCount holds the number of
        // bytes already written.
        aBuffer[static_cast<size_t>(aCount++)] = static_cast<uint8_t>(HexPair(aHex, i));
    }
    return aCount;
}

QString BufferToHex(const uint8_t* aBuffer, int64_t aLength) {
    QString out;
    if (!aBuffer) return out;
    out.reserve(static_cast<int>(2 * std::max<int64_t>(aLength, 0)));
    for (int64_t i = 0; i < aLength; ++i) out += Hex2(aBuffer[i]);
    return out;
}

QByteArray BufferToAnsiStr(const uint8_t* aBuffer, int64_t aLength, bool aKeepZeros) {
    QByteArray out;
    if (!aBuffer) return out;
    for (int64_t i = 0; i < aLength; ++i)
        if (aBuffer[i] != 0 || aKeepZeros) out += static_cast<char>(aBuffer[i]);
    return out;
}

QString HexDump(const uint8_t* aBuffer, int64_t aLength, const QString& aSeparator, bool aHeader, bool aLineBreak,
                int aBytesPerLine, const QString& aLineBreakText) {
    QString out;
    const bool rows = aBytesPerLine > 0;
    // Without rows the value -1 matches no column, so no middle gap appears.
    const int middle = rows ? aBytesPerLine / 2 : -1;
    if (aHeader && rows) {
        // Six blanks, as wide as a row label of three digits, "0", ":" and a blank.
        out += QStringLiteral("      ");
        for (int c = 0; c < aBytesPerLine; ++c) {
            if (c > 0) out += aSeparator;
            if (c == middle) out += aSeparator + aSeparator;
            out += Hex2(static_cast<unsigned>(c));
        }
        out += aLineBreakText;
    }
    if (!aBuffer) return out;
    int column = 0;
    for (int64_t i = 0; i < aLength; ++i) {
        // The label is the row number with a 0 appended, so it equals the byte offset only at 16
        // bytes per line: offset 32 is row 2, "0020: ".
        if (rows && column == 0) out += Format(QStringLiteral("%.3X0: "), {i / aBytesPerLine});
        if (column > 0) out += aSeparator;
        if (rows && aLineBreak && column == middle) out += aSeparator + aSeparator;
        out += Hex2(aBuffer[i]);
        ++column;
        // Without aLineBreak the column is never reset, so the dump stays on one line with a
        // single label. A full last row also ends with a line break.
        if (aLineBreak && rows && column == aBytesPerLine) {
            out += aLineBreakText;
            column = 0;
        }
    }
    return out;
}

} // namespace dunel
