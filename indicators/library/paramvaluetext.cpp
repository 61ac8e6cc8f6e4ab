/*
 * Turns the stored text of a value into what is shown on screen and draws it. ShowValueText picks
 * a form (time, plain text, decimal number, or grouped hex or binary digits) and records it as a
 * layout beside the finished text. DrawShownValue later reads that layout to choose the drawing
 * routine, so both must agree on its meaning. Nothing is kept between calls, and bad input becomes
 * visible text instead of an exception in the time branch.
 */
#include "indicators/library/paramvaluetext.h"

#include "foundation/exceptions.h"
#include "foundation/formatsettings.h"
#include "foundation/helpers.h"
#include "foundation/ui/drawing.h"
#include "foundation/ui/glyphtext.h"
#include "indicators/framework/indicatorcontrol.h"

#include <QFontMetrics>
#include <QPainter>
#include <cmath>
#include <limits>

namespace dunel {

namespace {

// Seconds beyond this are no time a controller reports; they would not
// fit the hour count either.
constexpr double kMaxSeconds = 1e15;

// Measured, not shown: a run of zeros gives the pixel width reserved for that many digit places.
QString Zeros(int aCount) { return QString(aCount, u'0'); }

} // namespace

QString NoValueText() { return QStringLiteral("<нет>"); }

// Groups are counted from the right end, so the first one may be short: "10110" in groups of 4
// becomes "1 0110". A group size of zero or less returns the text ungrouped, which also keeps the
// modulo below from dividing by zero.
QString GroupDigits(const QString& aText, int aGroup) {
    if (aGroup <= 0) return aText.trimmed();
    QString result;
    result.reserve(aText.size() + aText.size() / aGroup);
    const qsizetype size = aText.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (i > 0 && (size - i) % aGroup == 0) result += u' ';
        result += aText[i];
    }
    return result.trimmed();
}

QString BaseDigitsText(uint64_t aValue, int aBase, int aMinDigits) {
    const bool hex = aBase == kBaseHex;
    const QString digits = QString::number(static_cast<qulonglong>(aValue), hex ? 16 : 2).toUpper();
    // Padding must come before grouping, because the added zeros count as digits of the groups.
    // Without padding, 300 in hex is "12C" and shows as "1 2C".
    return GroupDigits(PadStr(digits, u'0', aMinDigits, true), hex ? 2 : 4);
}

// Gives the bit pattern of the rounded number. Halves follow the current rounding mode, which by
// default takes 2.5 to 2. NaN gives 0.
uint64_t RoundedBits(double aValue, int aBytes) {
    if (std::isnan(aValue)) return 0;
    const double rounded = std::nearbyint(aValue);
    int64_t n;
    // The limit is 2^63 as a double. Converting a value at or beyond it to int64_t is undefined
    // behaviour, so such values are set to the nearest end of the range.
    if (rounded >= 9.2233720368547758e18) n = std::numeric_limits<int64_t>::max();
    else if (rounded <= -9.2233720368547758e18) n = std::numeric_limits<int64_t>::min();
    else n = static_cast<int64_t>(rounded);
    if (n >= 0) return static_cast<uint64_t>(n);
    const int bits = std::clamp(aBytes, 1, 8) * 8;
    // A negative number that fits the size is wrapped to that size: -1 in 2 bytes is -1 + 65536 =
    // 65535, or FFFF. One that does not fit, such as -40000 in 2 bytes, keeps its full 64-bit
    // pattern. The test for fewer than 64 bits also avoids an invalid shift.
    if (bits < 64 && n >= -(int64_t(1) << (bits - 1))) return static_cast<uint64_t>(n + (int64_t(1) << bits));
    return static_cast<uint64_t>(n);
}

// Failures come back as text in angle brackets, so a caller can show the result as it is. An empty
// text skips parsing and counts as zero seconds.
QString TimeValueText(const QString& aValue) {
    try {
        QString text = aValue;
        text.replace(u',', u'.');
        // A text that is no number is no time either: said as a time.
        double seconds = 0;
        if (!text.isEmpty() && !TryStrToFloat(text, seconds, FixedFormatSettings())) return u'<' + NotATimeMessage(aValue) + u'>';
        if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxSeconds) return u'<' + aValue + u'>';
        // The base format keeps -1 (and what truncates to it) as zero time;
        // other negative durations are written with their sign in front
        // instead of a negative seconds field.
        if (std::trunc(seconds) != -1 && std::nearbyint(seconds) < 0)
            return u'-' + TIndicatorCustomControl::FloatAsTimeString(-seconds);
        // Values such as -1.5, which truncates to -1, and -0.3, which rounds to zero, arrive here
        // with their sign.
        return TIndicatorCustomControl::FloatAsTimeString(seconds);
    } catch (const std::exception& e) {
        return u'<' + ExceptionMessage(e) + u'>';
    }
}

TShownValue ShowValueText(int aKind, const QString& aValue, const TNumberFormat& aFormat, int aDataSize) {
    TShownValue shown;
    // Time is handled before the check for an empty value, since an empty text is a zero time
    // there and not a missing value.
    if (aKind == kValueAsTime) {
        shown.Text = TimeValueText(aValue);
        if (shown.Text.isEmpty()) shown.Text = NoValueText();
        return shown;
    }
    if (aValue.isEmpty()) {
        shown.Text = NoValueText();
        return shown;
    }
    // Without a base, or with a decimal base but no number of decimals, there is nothing to format
    // by, so the text is passed on unchanged.
    if (aKind != kValueAsNumber || !aFormat.Base || (*aFormat.Base == kBaseDec && !aFormat.Decimals)) {
        shown.Text = aValue;
        return shown;
    }
    // Either separator: a value formatted in the user's locale reads the
    // same as one written with ".".
    const double number = StrToFloatDefAnySep(aValue, 0, FixedFormatSettings());
    if (*aFormat.Base == kBaseDec) {
        shown.Layout = slDecimal;
        shown.Number = number;
        shown.Decimals = std::max(0, *aFormat.Decimals);
        shown.Text = FloatToStrFixed(number, shown.Decimals, DefaultFormatSettings());
        return shown;
    }
    // A base that is neither decimal nor hex is treated as binary.
    const int base = *aFormat.Base == kBaseHex ? kBaseHex : kBaseBin;
    const int bytes = std::max(aDataSize, 0);
    shown.Layout = slDigits;
    // The minimum length covers the whole data size, with 2 hex or 8 binary digits per byte: -1
    // with a size of 2 in hex shows as "FF FF". A size of zero or less asks for no padding, and
    // RoundedBits then takes negatives as one byte.
    shown.Text = BaseDigitsText(RoundedBits(number, bytes), base, bytes * (base == kBaseHex ? 2 : 8));
    return shown;
}

QRect NumberTextRect(const QFontMetrics& aMetrics, const QString& aText, int aFlags, const QRect& aRect, int aShiftAfter,
                     int aShiftBefore) {
    if (aShiftBefore <= 0 && aShiftAfter <= 0) return aRect;
    const int textWidth = aMetrics.horizontalAdvance(aText);
    // Without reserved places before the separator, the text's own width stands in for them.
    const int before = aShiftBefore > 0 ? aMetrics.horizontalAdvance(Zeros(aShiftBefore)) : textWidth;
    int after = 0, separator = 0;
    if (aShiftAfter > 0) {
        after = aMetrics.horizontalAdvance(Zeros(aShiftAfter));
        separator = aMetrics.horizontalAdvance(DefaultFormatSettings().DecimalSeparator);
    }
    // The alignment applies to this whole reserved block, not to the text, so texts of different
    // lengths line up in a column.
    const int block = before + after + separator;
    const int left = aRect.x(), right = aRect.x() + aRect.width();
    int blockLeft = left;
    if (aFlags & Qt::AlignRight) blockLeft = right - block;
    else if (aFlags & Qt::AlignHCenter) blockLeft = (left + right - block) >> 1;
    const int textRight = blockLeft + before;
    // The text ends where the places before the separator end. With 30 pixels before, 5 for the
    // separator and 20 after, right-aligned in a rectangle from 0 to 100, the block starts at 45
    // and the text ends at 75.
    return QRect(textRight - textWidth, aRect.y(), textWidth, aRect.height());
}

// The condition must match the one in NumberTextRect: once the rectangle has been moved, the
// original horizontal alignment is already used up, and only the vertical flags still apply.
int NumberTextFlags(int aFlags, int aShiftAfter, int aShiftBefore) {
    if (aShiftBefore <= 0 && aShiftAfter <= 0) return aFlags;
    return (aFlags & ~int(Qt::AlignHorizontal_Mask)) | Qt::AlignRight;
}

void DrawNumber(QPainter& aCanvas, const QString& aText, int aFlags, const QRect& aRect, int aShiftAfter, int aShiftBefore) {
    // The text may stand out of its own rectangle to the left when it is
    // longer than the reserved places; it is not cut there.
    const QRect at = NumberTextRect(aCanvas.fontMetrics(), aText, aFlags, aRect, aShiftAfter, aShiftBefore);
    const int flags = NumberTextFlags(aFlags, aShiftAfter, aShiftBefore);
    DrawShortText(aCanvas, at, flags | Qt::TextDontClip, aText);
}

void DrawShownValue(QPainter& aCanvas, const TShownValue& aValue, const TNumberFormat& aFormat, int aFlags,
                    const QRect& aRect) {
    switch (aValue.Layout) {
    case slDecimal:
        // The text is the number written with its decimals already.
        DrawNumberTextAligned(aCanvas, aValue.Text, aFormat.ShiftBefore, aFormat.ShiftAfter, aFlags, aRect);
        return;
    // DrawNumber takes the shift after the separator first, the reverse of the order in the
    // decimal case.
    case slDigits: DrawNumber(aCanvas, aValue.Text, aFlags, aRect, aFormat.ShiftAfter, aFormat.ShiftBefore); return;
    case slPlain: DrawShortText(aCanvas, aRect, aFlags, aValue.Text); return;
    }
}

} // namespace dunel
