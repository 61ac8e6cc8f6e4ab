/*
 * Converts between the text and the number of a value. Integer text is parsed by hand, so that a
 * failure can give the position of the bad character; float text has its commas turned into points
 * and goes to the float helpers. Formatting walks a format string with one conversion, reads its
 * optional index, alignment, width and precision, and pads the converted number. A malformed
 * format raises EConvertError.
 */
#include "orn/model/valuetext.h"

#include "foundation/dataparts.h"
#include "foundation/exceptions.h"
#include "foundation/formatsettings.h"

#include <QLocale>
#include <algorithm>

namespace dunel {

namespace {

// Widths and precisions beyond this are refused: a package must not be able
// to make every text read allocate without bound.
constexpr int kMaxFormatNumber = 255;
// The float helpers write at most this many decimals.
constexpr int kMaxDecimals = 18;

[[noreturn]] void InvalidFormat(const QString& aFormat) {
    throw EConvertError(QStringLiteral("Format '") + aFormat + QStringLiteral("' invalid or incompatible with argument"));
}

// Decimal digits at aPos; false when there are none.
bool ReadFormatNumber(const QString& aFormat, int& aPos, int& aValue) {
    const int n = static_cast<int>(aFormat.size());
    bool any = false;
    aValue = 0;
    while (aPos < n && aFormat[aPos] >= u'0' && aFormat[aPos] <= u'9') {
        aValue = aValue * 10 + (aFormat[aPos].unicode() - u'0');
        // Tested after each digit, so the number never passes 255 * 10 + 9 = 2559 and cannot
        // overflow, however long the digits run.
        if (aValue > kMaxFormatNumber) InvalidFormat(aFormat);
        ++aPos;
        any = true;
    }
    return any;
}

QString Conversion(const QString& aFormat, char16_t aType, int aPrecision, double aValue, const TFormatSettings& aSettings) {
    // A missing precision arrives as -1 and means 2 decimals for "f" and "n" but 15 digits for "e"
    // and "g". "%.40f" is cut to 18 decimals, while "%.300f" was already refused when its number
    // was read.
    const int decimals = aPrecision < 0 ? 2 : std::min(aPrecision, kMaxDecimals);
    const int digits = aPrecision < 0 ? 15 : std::min(aPrecision, kMaxDecimals);
    switch (aType) {
    case u'f':
        return FloatToStrFixed(aValue, decimals, aSettings);
    case u'n':
        return FloatToStrFixed(aValue, decimals, aSettings, true);
    case u'e':
        return FloatToStrExponent(aValue, digits, 3, aSettings);
    case u'g':
        return FloatToStrGeneral(aValue, digits, aSettings);
    case u'm': {
        const QLocale locale = QLocale::system();
        // Money follows the system locale, not aSettings; -1 leaves the number of decimals to that
        // locale.
        return locale.toCurrencyString(aValue, locale.currencySymbol(), aPrecision < 0 ? -1 : decimals);
    }
    default:
        InvalidFormat(aFormat);
    }
}

} // namespace

// Returns 0 on success, otherwise the 1-based position where parsing stopped, leaving aValue
// untouched. "12a" gives 3; an empty text gives 1 and a lone "-" gives 2, one past the end.
int32_t ParseIntegerText(const QString& aText, int32_t& aValue) {
    const int n = static_cast<int>(aText.size());
    int i = 0;
    while (i < n && aText[i] == u' ') ++i;
    bool negative = false;
    if (i < n && (aText[i] == u'+' || aText[i] == u'-')) {
        negative = aText[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && (aText[i] == u'$' || aText[i] == u'x' || aText[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && aText[i] == u'0' && (aText[i + 1] == u'x' || aText[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n) return i + 1;
    // The magnitude may reach 2^31 only with a minus sign.
    const uint64_t decimalLimit = negative ? 0x80000000ull : 0x7FFFFFFFull;
    uint64_t magnitude = 0;
    int hexDigits = 0;
    for (; i < n; ++i) {
        const QChar c = aText[i];
        if (hex) {
            const int digit = HexDigitValue(c);
            // Eight hex digits fill 32 bits, and leading zeros count too: "$000000001" fails at
            // its ninth digit, position 10.
            if (digit < 0 || hexDigits == 8) return i + 1;
            magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
            ++hexDigits;
        } else {
            if (c < u'0' || c > u'9') return i + 1;
            magnitude = magnitude * 10 + static_cast<uint64_t>(c.unicode() - u'0');
            // "2147483648" fails at its last digit, position 10, but passes with a minus sign.
            // Stopping at once also keeps the 64-bit sum from overflowing.
            if (magnitude > decimalLimit) return i + 1;
        }
    }
    const uint32_t raw = static_cast<uint32_t>(magnitude);
    // Negating as unsigned avoids signed overflow for -2147483648. Hex digits are taken as a bit
    // pattern, so "$FFFFFFFF" gives -1.
    aValue = static_cast<int32_t>(negative ? 0u - raw : raw);
    return 0;
}

bool TryValueTextToFloat(const QString& aText, double& aValue) {
    QString text = aText;
    // Both decimal signs are accepted: "1,5" is read as "1.5". A comma therefore cannot group
    // thousands.
    text.replace(u',', u'.');
    return TryStrToFloat(text, aValue, FixedFormatSettings());
}

double ValueTextToFloat(const QString& aText) {
    QString text = aText;
    text.replace(u',', u'.');
    return StrToFloat(text, FixedFormatSettings());
}

QString FormatFloatValue(const QString& aFormat, double aValue, const TFormatSettings& aSettings) {
    QString out;
    bool converted = false;
    const int n = static_cast<int>(aFormat.size());
    int i = 0;
    while (i < n) {
        if (aFormat[i] != u'%') {
            out += aFormat[i++];
            continue;
        }
        ++i;
        if (i < n && aFormat[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // There is one value: a second conversion has nothing to show.
        if (converted) InvalidFormat(aFormat);
        int number = 0;
        // The first number may be an index or a width; only a ":" after it tells. In "%0:8.2f" the
        // 0 is the index, the only one allowed, and haveNumber is cleared so that 8 is read as the
        // width.
        bool haveNumber = ReadFormatNumber(aFormat, i, number);
        if (haveNumber && i < n && aFormat[i] == u':') {
            if (number != 0) InvalidFormat(aFormat);
            ++i;
            haveNumber = false;
        }
        bool left = false;
        int width = -1;
        if (haveNumber) {
            width = number;
        } else {
            if (i < n && aFormat[i] == u'-') {
                left = true;
                ++i;
            }
            if (ReadFormatNumber(aFormat, i, number)) width = number;
        }
        int precision = -1;
        if (i < n && aFormat[i] == u'.') {
            ++i;
            // A point without digits means precision 0, unlike no point at all, which leaves -1
            // and so the default.
            if (!ReadFormatNumber(aFormat, i, precision)) precision = 0;
        }
        if (i >= n) InvalidFormat(aFormat);
        QString piece = Conversion(aFormat, aFormat[i].toLower().unicode(), precision, aValue, aSettings);
        ++i;
        // The width is a minimum, so longer text is not cut. For 3.14159, "%8.2f" puts four spaces
        // before the four characters of the number, and "%-8.2f" puts them after it.
        if (width > piece.size()) {
            const QString pad(width - piece.size(), u' ');
            piece = left ? piece + pad : pad + piece;
        }
        out += piece;
        converted = true;
    }
    // A format that never shows the value, such as an empty one or "100%%", is refused as well.
    if (!converted) InvalidFormat(aFormat);
    return out;
}

} // namespace dunel
