#pragma once
// Small routines shared by controls and indicators: numbers in other bases,
// tolerant float reading, padding, byte reversal, MulDiv, rectangle
// placement and the parts of a tree path.
//
// Rectangles are QRect; their right and bottom edges are x() + width() and
// y() + height() (the edge just outside, as window coordinates count it).

#include "foundation/formatsettings.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace dunel {

// The value's digits (0-9, A-Z) in aBase, no leading zeros, "0" for 0.
// Exception "Значение основания должно содержаться в диапазоне от 2 до 36"
// for a base outside 2..36.
QString IntToBaseStr(uint32_t aValue, int aBase);
// As IntToBaseStr; a negative value gets "-" before its magnitude.
QString Int64ToBaseStr(int aBase, int64_t aValue);
// Digits 0-9, A-Z and a-z in aBase, weighted from the last character; the
// base is not checked against the digits ("19" in base 8 is 17), and the
// empty text is 0. Any other character raises Exception "Значение '<text>'
// не является числом в системе счисления с основанием <base>!".
int64_t BaseStrToInt64(const QString& aText, int aBase);

// aText with both '.' and ',' read as the decimal separator of aSettings
// (when that is one of the two); aDefault when it is not a number.
double StrToFloatDefAnySep(const QString& aText, double aDefault,
                           const TFormatSettings& aSettings = DefaultFormatSettings());

// aFill added before (aLeft) or after aText up to aLength characters; a
// longer text is returned unchanged.
QString PadStr(const QString& aText, QChar aFill, int aLength, bool aLeft);

// The first aCount bytes in reverse order, in place.
void ReverseBytes(uint8_t* aBuffer, int aCount);

// aNumber * aNumerator / aDenominator rounded to the nearest integer, halves
// away from zero; -1 for a zero denominator.
int32_t MulDiv(int32_t aNumber, int32_t aNumerator, int32_t aDenominator);

// Placement flags of AlignRectInRect and SquareInRect; without raHCenter or
// raRight the left edge is kept, without raVCenter or raBottom the top.
enum TRectAlign : int { raHCenter = 1, raRight = 2, raVCenter = 4, raBottom = 8 };

// The largest square inside aRect: spanning its height and placed by
// raHCenter/raRight when it is wider than high, else spanning its width and
// placed by raVCenter/raBottom.
QRect SquareInRect(const QRect& aRect, int aFlags);
// aWidth x aHeight (with aSquare both the smaller of the two) placed in
// aRect by aFlags; centring puts the left edge at (left + right) / 2 -
// width / 2, the top likewise.
QRect AlignRectInRect(const QRect& aRect, int aWidth, int aHeight, int aFlags, bool aSquare);
// aDx off the left and onto the right edge, aDy likewise vertically.
QRect InflateRectBy(const QRect& aRect, int aDx, int aDy);
// Right and bottom edges included.
bool PtInRectInclusive(const QPoint& aPoint, const QRect& aRect);

// The non-empty parts of aPath between aSeparator characters.
QStringList TreePathParts(const QString& aPath, QChar aSeparator);

} // namespace dunel
