/*
 * Converts numbers to and from text in other bases, pads text, reverses bytes, scales integers and
 * places rectangles. The functions share no changing state and, but for ReverseBytes, hand back a
 * result instead of altering an argument. Writing in a base runs through DigitsOf, which raises
 * for a bad base before the first division; SquareInRect works out a side and leaves the placing
 * to AlignRectInRect.
 */
#include "foundation/helpers.h"

#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/strings.h"
#include "foundation/tokenizer.h"

#include <algorithm>
#include <cstdlib>

namespace dunel {

namespace {

const QString kBaseDigits = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");

void CheckBase(int aBase) {
    if (aBase < 2 || aBase > 36)
        throw Exception(QStringLiteral("Значение основания должно содержаться в диапазоне от 2 до ") + IntToStr(36));
}

// Digits come out lowest first and are prepended: 255 in base 16 gives F, then 255 / 16 = 15 gives
// the F before it. Without the base check, base 0 would divide by zero and base 1 would never
// bring the value down.
QString DigitsOf(uint64_t aValue, int aBase) {
    CheckBase(aBase);
    QString result;
    const auto base = static_cast<uint64_t>(aBase);
    // The body runs once even for 0, which gives "0" and not an empty text.
    do {
        result.prepend(kBaseDigits[static_cast<qsizetype>(aValue % base)]);
        aValue /= base;
    } while (aValue > 0);
    return result;
}

} // namespace

QString IntToBaseStr(uint32_t aValue, int aBase) { return DigitsOf(aValue, aBase); }

QString Int64ToBaseStr(int aBase, int64_t aValue) {
    if (aValue >= 0) return DigitsOf(static_cast<uint64_t>(aValue), aBase);
    // Negated as unsigned, because the magnitude of INT64_MIN, 2^63, does not fit in int64_t.
    return u'-' + DigitsOf(0 - static_cast<uint64_t>(aValue), aBase);
}

int64_t BaseStrToInt64(const QString& aText, int aBase) {
    // Unsigned arithmetic: a text too long for 64 bits wraps, as it always did.
    uint64_t result = 0;
    for (const QChar c : aText) {
        // Any letter counts, even one beyond the base, as it always did.
        const int value = DigitValue(c, 36);
        if (value < 0)
            throw Exception(Format(QStringLiteral("Значение '%s' не является числом в системе счисления с основанием %d!"),
                                   {aText, aBase}));
        // "ff" in base 16: 0 * 16 + 15 = 15, then 15 * 16 + 15 = 255.
        result = result * static_cast<uint64_t>(static_cast<int64_t>(aBase)) + static_cast<uint64_t>(value);
    }
    return static_cast<int64_t>(result);
}

double StrToFloatDefAnySep(const QString& aText, double aDefault, const TFormatSettings& aSettings) {
    QString text = aText;
    if (aSettings.DecimalSeparator == u'.')
        text.replace(u',', u'.');
    else if (aSettings.DecimalSeparator == u',')
        text.replace(u'.', u',');
    return StrToFloatDef(text, aDefault, aSettings);
}

QString PadStr(const QString& aText, QChar aFill, int aLength, bool aLeft) {
    if (aText.size() >= aLength) return aText;
    const QString fill(aLength - aText.size(), aFill);
    return aLeft ? fill + aText : aText + fill;
}

void ReverseBytes(uint8_t* aBuffer, int aCount) {
    if (aBuffer && aCount > 1) std::reverse(aBuffer, aBuffer + aCount);
}

int32_t MulDiv(int32_t aNumber, int32_t aNumerator, int32_t aDenominator) {
    if (aDenominator == 0) return -1;
    const int64_t n = static_cast<int64_t>(aNumber) * aNumerator;
    int64_t q = n / aDenominator;
    const int64_t r = n % aDenominator;
    // Division cuts toward zero, so a remainder of half the divisor or more moves q one step away
    // from zero: 255 * 50 / 100 has q = 127, r = 50 and gives 128. The sign comes from the
    // operands, since q itself may be 0.
    if (2 * std::llabs(r) >= std::llabs(aDenominator)) q += ((n < 0) != (aDenominator < 0)) ? -1 : 1;
    return static_cast<int32_t>(q);
}

QRect AlignRectInRect(const QRect& aRect, int aWidth, int aHeight, int aFlags, bool aSquare) {
    if (aSquare) aWidth = aHeight = std::min(aWidth, aHeight);
    // QRect::right() and bottom() are one less than these sums, so they are not used.
    const int l = aRect.x(), t = aRect.y(), r = aRect.x() + aRect.width(), b = aRect.y() + aRect.height();
    int x = l, y = t;
    if (aFlags & raHCenter)
        x = (l + r) / 2 - aWidth / 2;
    else if (aFlags & raRight)
        x = r - aWidth;
    if (aFlags & raVCenter)
        y = (t + b) / 2 - aHeight / 2;
    else if (aFlags & raBottom)
        y = b - aHeight;
    return QRect(x, y, aWidth, aHeight);
}

QRect SquareInRect(const QRect& aRect, int aFlags) {
    // Flags for the side that the square fills are masked off, as there is no room to move along
    // it.
    if (aRect.width() > aRect.height())
        return AlignRectInRect(aRect, aRect.height(), aRect.height(), aFlags & (raHCenter | raRight), false);
    return AlignRectInRect(aRect, aRect.width(), aRect.width(), aFlags & (raVCenter | raBottom), false);
}

QRect InflateRectBy(const QRect& aRect, int aDx, int aDy) {
    return QRect(aRect.x() - aDx, aRect.y() - aDy, aRect.width() + 2 * aDx, aRect.height() + 2 * aDy);
}

bool PtInRectInclusive(const QPoint& aPoint, const QRect& aRect) {
    return aRect.x() <= aPoint.x() && aPoint.x() <= aRect.x() + aRect.width() && aRect.y() <= aPoint.y() &&
           aPoint.y() <= aRect.y() + aRect.height();
}

QStringList TreePathParts(const QString& aPath, QChar aSeparator) {
    QStringList parts;
    const TLyxToken tokens(aPath, QString(aSeparator));
    for (int i = 0; i < tokens.Count(); ++i) {
        const QString part = tokens.Items(i);
        if (!part.isEmpty()) parts << part;
    }
    return parts;
}

} // namespace dunel
