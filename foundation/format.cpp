/*
 * Expands a format string in one left-to-right pass: literal runs are copied as they are, and each
 * placeholder is parsed, given an argument, rendered and padded. A single argument cursor is
 * shared by values, by '*' widths and precisions and by explicit indexes, so the order in which
 * they are read decides which argument each one gets. Both Format overloads end in FormatV, and
 * any mismatch throws EConvertError carrying the whole format string.
 */
#include "foundation/format.h"

#include "foundation/formatsettings.h"

namespace dunel {

namespace {

[[noreturn]] void Invalid(const QString& aFormat) {
    throw EConvertError(QStringLiteral("Format '") + aFormat + QStringLiteral("' invalid or incompatible with argument"));
}

[[noreturn]] void NoArgument(const QString& aFormat) {
    throw EConvertError(QStringLiteral("No argument for format '") + aFormat + u'\'');
}

// Precision is a minimum digit count: zeros are added on the left and digits are never cut, so 12
// at precision 6 gives 000012. The caller puts the sign in front afterwards, which is why -7 at
// precision 3 is -007. A precision of -1 adds nothing.
QString Digits(uint64_t aMagnitude, int aBase, int aPrecision) {
    QString s = QString::number(aMagnitude, aBase).toUpper();
    if (aPrecision > s.size()) s = QString(aPrecision - s.size(), u'0') + s;
    return s;
}

} // namespace

QString FormatV(const QString& aFormat, const TFormatArg* aArgs, int aCount, const TFormatSettings& aSettings) {
    QString out;
    out.reserve(aFormat.size() + 16 * aCount);
    int next = 0;
    const int n = aFormat.size();
    int i = 0;
    // Every read moves the cursor on by one. In "%*d" with {4, 7} the star takes 4 as the width,
    // and the value is then 7.
    auto takeArg = [&]() -> const TFormatArg& {
        if (next >= aCount) NoArgument(aFormat);
        return aArgs[next++];
    };
    // Returns false with the position unmoved when neither a digit nor '*' is found, so each
    // caller picks its own default.
    auto readNumber = [&](int& aValue) -> bool {
        if (i < n && aFormat[i] == u'*') {
            const TFormatArg& a = takeArg();
            if (!a.isInteger()) Invalid(aFormat);
            aValue = static_cast<int>(a.isSigned() ? a.i() : static_cast<int64_t>(a.u()));
            ++i;
            return true;
        }
        bool any = false;
        aValue = 0;
        while (i < n && aFormat[i] >= u'0' && aFormat[i] <= u'9') {
            aValue = aValue * 10 + (aFormat[i].unicode() - u'0');
            // Checked after each digit, so the value cannot pass 1000009 before the throw and the
            // int never overflows.
            if (aValue > 100000) Invalid(aFormat);
            ++i;
            any = true;
        }
        return any;
    };

    while (i < n) {
        const QChar c = aFormat[i];
        if (c != u'%') {
            const int start = i;
            while (i < n && aFormat[i] != u'%') ++i;
            out += QStringView(aFormat).mid(start, i - start);
            continue;
        }
        ++i;
        if (i >= n) Invalid(aFormat);
        if (aFormat[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // [index:] [-] [width] [.precision] type
        int number = -1;
        // A leading number may be an index or a width, and only a following ':' tells which. In
        // "%1:s" it is index 1; in "%5s" it is kept as the width, and the '-' and width step is
        // skipped.
        bool haveNumber = readNumber(number);
        if (haveNumber && i < n && aFormat[i] == u':') {
            if (number < 0) Invalid(aFormat);
            // The index moves the shared cursor, and later placeholders continue from there: "%1:s
            // %0:s %s" with {a, b} gives "b a b". An index past the end is caught when the
            // argument is taken.
            next = number;
            ++i;
            haveNumber = false;
        }
        bool left = false;
        int width = -1;
        if (!haveNumber) {
            if (i < n && aFormat[i] == u'-') {
                left = true;
                ++i;
            }
            int w;
            if (readNumber(w)) width = w;
        } else {
            width = number;
        }
        int precision = -1;
        if (i < n && aFormat[i] == u'.') {
            ++i;
            int p;
            // A bare dot means precision 0, unlike -1, which means no precision was given and
            // selects the default of the type.
            if (!readNumber(p)) p = 0;
            precision = p;
        }
        if (i >= n) Invalid(aFormat);
        const char16_t type = aFormat[i].toLower().unicode();
        ++i;
        // Taken before the type letter is checked, so an unknown letter with no arguments left
        // reports the missing argument.
        const TFormatArg& a = takeArg();
        QString piece;
        switch (type) {
        case u'd':
            if (!a.isInteger()) Invalid(aFormat);
            if (a.isSigned()) {
                const int64_t v = a.i();
                // Negated as unsigned because the smallest int64_t has no positive counterpart;
                // modular subtraction still yields its magnitude, 9223372036854775808.
                const uint64_t mag = v < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                piece = (v < 0 ? QStringLiteral("-") : QString()) + Digits(mag, 10, precision);
            } else {
                piece = Digits(a.u(), 10, precision);
            }
            break;
        case u'u':
            if (!a.isInteger()) Invalid(aFormat);
            // Narrowed to 32 bits first, so an int of -1 prints 4294967295 and not the
            // sign-extended 64-bit value. The hexadecimal case does the same to get FFFFFFFF.
            if (a.kind() == TFormatArg::TKind::Int32) piece = Digits(static_cast<uint32_t>(a.i()), 10, precision);
            else if (a.isSigned()) piece = Digits(static_cast<uint64_t>(a.i()), 10, precision);
            else piece = Digits(a.u(), 10, precision);
            break;
        case u'x':
            if (!a.isInteger()) Invalid(aFormat);
            if (a.kind() == TFormatArg::TKind::Int32) piece = Digits(static_cast<uint32_t>(a.i()), 16, precision);
            else if (a.isSigned()) piece = Digits(static_cast<uint64_t>(a.i()), 16, precision);
            else piece = Digits(a.u(), 16, precision);
            break;
        case u's':
            if (a.kind() != TFormatArg::TKind::String && a.kind() != TFormatArg::TKind::Char) Invalid(aFormat);
            piece = precision >= 0 ? a.s().left(precision) : a.s();
            break;
        case u'f':
        case u'n':
        case u'e':
        case u'g': {
            // Integers are not converted: 5 passed to %f throws.
            if (a.kind() != TFormatArg::TKind::Double) Invalid(aFormat);
            if (type == u'f') piece = FloatToStrFixed(a.d(), precision < 0 ? 2 : precision, aSettings);
            else if (type == u'n') piece = FloatToStrFixed(a.d(), precision < 0 ? 2 : precision, aSettings, true);
            else if (type == u'e') piece = FloatToStrExponent(a.d(), precision < 0 ? 15 : precision, 3, aSettings);
            else piece = FloatToStrGeneral(a.d(), precision < 0 ? 15 : precision, aSettings);
            break;
        }
        case u'p':
            if (a.kind() != TFormatArg::TKind::Pointer) Invalid(aFormat);
            piece = Digits(a.u(), 16, 16);
            break;
        default:
            Invalid(aFormat);
        }
        // Width only ever pads; longer text passes whole, and the unset width of -1 never pads.
        if (width > piece.size()) {
            const QString pad(width - piece.size(), u' ');
            piece = left ? piece + pad : pad + piece;
        }
        out += piece;
    }
    return out;
}

QString Format(const QString& aFormat, FormatArgs aArgs, const TFormatSettings& aSettings) {
    // The list's backing array outlives this call, so passing its bare pointer on is sound.
    return FormatV(aFormat, aArgs.begin(), static_cast<int>(aArgs.size()), aSettings);
}

QString Format(const QString& aFormat, FormatArgs aArgs) { return Format(aFormat, aArgs, DefaultFormatSettings()); }

} // namespace dunel
