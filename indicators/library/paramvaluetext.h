#pragma once
// What a parameter indicator draws for a value text: the text itself, a
// time, or a number in decimal with fixed decimals, in hexadecimal or in
// binary (padded to the parameter's width and grouped); and where a number
// stands when digit places are reserved for it, so that values of
// different length line up from indicator to indicator.
//
// The texts are worked out apart from the drawing (ShowValueText,
// NumberTextRect), so they can be checked without a picture. Text flags
// here are Qt's (Qt::AlignmentFlag and Qt::TextFlag bits).
//
// Threads: the texts on any thread; drawing on the main thread.

#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>

class QFontMetrics;
class QPainter;

namespace dunel {

// The display kinds of the setting "as".
constexpr int kValueAsNumber = 0;
constexpr int kValueAsTime = 1;
constexpr int kValueAsText = 2;
// The number bases of the setting AsNum\base; any other non-zero base
// counts as binary.
constexpr int kBaseDec = 0;
constexpr int kBaseHex = 1;
constexpr int kBaseBin = 2;

// What stands for a value that is not there.
QString NoValueText();

// The number settings of an indicator (its group AsNum); a setting
// without a value is empty.
struct TNumberFormat {
    std::optional<int> Base;
    std::optional<int> Decimals;
    int ShiftBefore = 0; // digit places reserved before the separator
    int ShiftAfter = 0;  // and after it
};

enum class TShownLayout { slPlain, slDigits, slDecimal };
using enum TShownLayout;

struct TShownValue {
    // slPlain: drawn as it is; slDigits: drawn where NumberTextRect puts
    // it; slDecimal: the number text (for reading), drawn as Number with
    // Decimals decimals, aligned on the separator.
    QString Text;
    TShownLayout Layout = slPlain;
    double Number = 0;
    int Decimals = 0;
};

// The value text aValue of display kind aKind (0 number, 1 time, any
// other text) as it is shown; aDataSize is the bound parameter's size in
// bytes, the width hexadecimal and binary digits are padded to.
TShownValue ShowValueText(int aKind, const QString& aValue, const TNumberFormat& aFormat, int aDataSize);

// A number of seconds as "h:mm:ss" ("," read as "."; an empty text is 0);
// a negative duration has "-" in front; a text that is no number is shown
// as "<" + the conversion error + ">".
QString TimeValueText(const QString& aValue);

// From the right, a space after every aGroup characters; no space at
// either end ("0A1B" by 2 gives "0A 1B").
QString GroupDigits(const QString& aText, int aGroup);

// aValue in base 16 (kBaseHex) or 2 (any other base), upper-case digits,
// padded with "0" on the left to aMinDigits and grouped by 2 (hexadecimal)
// or 4 (binary).
QString BaseDigitsText(uint64_t aValue, int aBase, int aMinDigits);

// aValue rounded to the nearest integer (halves to even), as the bits of
// a aBytes-byte number: a negative value is its two's complement in that
// width (in 64 bits when it does not fit). Not a number counts as 0.
uint64_t RoundedBits(double aValue, int aBytes);

// Where a number text stands in aRect when aShiftBefore digit places are
// reserved before the separator and aShiftAfter after it: its end is the
// end of the reserved integer places, the block of places placed by the
// horizontal alignment of aFlags. With no places reserved, aRect.
QRect NumberTextRect(const QFontMetrics& aMetrics, const QString& aText, int aFlags, const QRect& aRect, int aShiftAfter,
                     int aShiftBefore);
// The flags a number text is drawn with into NumberTextRect.
int NumberTextFlags(int aFlags, int aShiftAfter, int aShiftBefore);

// Draws an already formatted number text at NumberTextRect.
void DrawNumber(QPainter& aCanvas, const QString& aText, int aFlags, const QRect& aRect, int aShiftAfter, int aShiftBefore);
// Draws a shown value into aRect with the canvas's font and pen.
void DrawShownValue(QPainter& aCanvas, const TShownValue& aValue, const TNumberFormat& aFormat, int aFlags,
                    const QRect& aRect);

} // namespace dunel
