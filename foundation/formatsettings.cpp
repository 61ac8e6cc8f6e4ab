/*
 * Converts numbers to text and back and writes date-times as text, with separators, formats and
 * names taken from a TFormatSettings. Those settings come from a QLocale, whose Qt date formats
 * are first rewritten into Delphi letters; the shared instances are built on first use and then
 * stay as they are. The floating-point writers first deal with NaN and infinity, then work on
 * decimal digits from std::to_chars. The Try functions report failure by returning false, and the
 * throwing and defaulting forms are built on them. Date-time output goes through one interpreter,
 * which calls itself for formats that stand for other formats.
 */
#include "foundation/formatsettings.h"

#include "foundation/exceptions.h"
#include "foundation/strings.h"

#include <QLocale>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace dunel {

namespace {

// "Значение '<text>' не является <kind>!". Put together here rather than
// with Format, which itself writes numbers through this unit.
QString NotValid(const QString& aText, const QString& aKind) {
    return QStringLiteral("Значение '") + aText + QStringLiteral("' не является ") + aKind + u'!';
}

// Qt's date-time format letters to the Delphi-style ones of stored formats
// (m is a minute there only after h; n is always a minute).
QString QtToDelphiDateFormat(const QString& aQtFormat) {
    // Takes one quoted text or one run of equal letters at a time. "HH:mm:ss t" becomes
    // "hh:nn:ss": the t is dropped and trimmed() removes the space it leaves.
    QString out;
    for (int i = 0; i < aQtFormat.size();) {
        const QChar c = aQtFormat[i];
        int run = 1;
        while (i + run < aQtFormat.size() && aQtFormat[i + run] == c) ++run;
        if (c == u'\'') {
            const int end = aQtFormat.indexOf(u'\'', i + 1);
            const int stop = end < 0 ? aQtFormat.size() : end + 1;
            // The content is kept and only the quotes change to double ones; without a closing
            // quote the text reaches to the end of the format.
            out += u'"' + aQtFormat.mid(i + 1, (end < 0 ? aQtFormat.size() : end) - i - 1) + u'"';
            i = stop;
            continue;
        }
        QString piece = aQtFormat.mid(i, run);
        // Months go to lower case while Qt's minute m becomes n, so a minute is not taken for a
        // month where no h stands before it.
        if (c == u'M') piece = piece.toLower();
        else if (c == u'm') piece = QString(run, u'n');
        else if (c == u'H') piece = QString(run, u'h');
        else if (c == u'A' || c == u'a') piece = QStringLiteral("ampm");
        else if (c == u't') piece.clear();
        out += piece;
        i += run;
    }
    return out.trimmed();
}

// Letters inside quoted text are skipped like format letters; a format with nothing but letters,
// quotes and spaces gives aDefault.
QChar FirstSeparator(const QString& aFormat, QChar aDefault) {
    for (QChar c : aFormat)
        if (!c.isLetter() && c != u'"' && c != u'\'' && !c.isSpace()) return c;
    return aDefault;
}

} // namespace

// The kind is given in the instrumental case, which the sentence built by NotValid calls for.
QString NotANumberMessage(const QString& aText) { return NotValid(aText, QStringLiteral("числом")); }
QString NotAnIntegerMessage(const QString& aText) { return NotValid(aText, QStringLiteral("целым числом")); }
QString NotATimeMessage(const QString& aText) { return NotValid(aText, QStringLiteral("временем")); }
QString NotADateTimeMessage(const QString& aText) { return NotValid(aText, QStringLiteral("датой и временем")); }

namespace {

TFormatSettings FormatSettingsOf(const QLocale& aLoc) {
    TFormatSettings fs;
    const QString dp = aLoc.decimalPoint();
    const QString gs = aLoc.groupSeparator();
    // A separator is a single QChar, so only the first character of the locale's text is kept.
    fs.DecimalSeparator = dp.isEmpty() ? QChar(u'.') : dp[0];
    fs.ThousandSeparator = gs.isEmpty() ? QChar(u' ') : gs[0];
    fs.ShortDateFormat = QtToDelphiDateFormat(aLoc.dateFormat(QLocale::ShortFormat));
    fs.LongDateFormat = QtToDelphiDateFormat(aLoc.dateFormat(QLocale::LongFormat));
    fs.ShortTimeFormat = QtToDelphiDateFormat(aLoc.timeFormat(QLocale::ShortFormat));
    fs.LongTimeFormat = QtToDelphiDateFormat(aLoc.timeFormat(QLocale::LongFormat));
    // Read from the converted formats, so these two lines must follow the conversions above.
    // "dd.mm.yyyy" gives '.', "hh:nn:ss" gives ':'.
    fs.DateSeparator = FirstSeparator(fs.ShortDateFormat, u'.');
    fs.TimeSeparator = FirstSeparator(fs.LongTimeFormat, u':');
    fs.TimeAMString = aLoc.amText();
    fs.TimePMString = aLoc.pmText();
    for (int m = 1; m <= 12; ++m) {
        // Appended in calendar order, since a month's name is looked up at index month - 1.
        fs.ShortMonthNames << aLoc.monthName(m, QLocale::ShortFormat);
        fs.LongMonthNames << aLoc.monthName(m, QLocale::LongFormat);
    }
    // Qt counts days from Monday (1) to Sunday (7); the day-name lists begin
    // with Sunday.
    for (int d = 0; d < 7; ++d) {
        const int qd = d == 0 ? 7 : d;
        fs.ShortDayNames << aLoc.dayName(qd, QLocale::ShortFormat);
        fs.LongDayNames << aLoc.dayName(qd, QLocale::LongFormat);
    }
    return fs;
}

} // namespace

TFormatSettings LocaleFormatSettings() { return FormatSettingsOf(QLocale::system()); }

const TFormatSettings& DisplayFormatSettings() {
    // The lambda runs once, on the first call; C++ makes other threads wait until the static is
    // complete.
    static const TFormatSettings settings = [] {
        TFormatSettings fs = FormatSettingsOf(QLocale(QLocale::Russian, QLocale::Russia));
        fs.DateSeparator = u'.';
        fs.TimeSeparator = u':';
        // The slash stands for DateSeparator, so the text reads "14.12.2026". mm is the month here
        // because no hour comes before it.
        fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
        fs.LongDateFormat = QStringLiteral("d mmmm yyyy");
        fs.ShortTimeFormat = QStringLiteral("hh:nn");
        fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
        return fs;
    }();
    return settings;
}

const TFormatSettings& DefaultFormatSettings() {
    // A locale changed after the first call is not seen here; LocaleFormatSettings reads it anew.
    static const TFormatSettings settings = LocaleFormatSettings();
    return settings;
}

const TFormatSettings& FixedFormatSettings() {
    static const TFormatSettings settings = [] {
        // Members not set below keep the locale's values, among them the thousand separator, the
        // long formats and the month and day names.
        TFormatSettings fs = LocaleFormatSettings();
        fs.DecimalSeparator = u'.';
        fs.DateSeparator = u'.';
        fs.TimeSeparator = u':';
        fs.ShortDateFormat = QStringLiteral("dd/MM/yyyy");
        fs.ShortTimeFormat = QStringLiteral("hh:nn:ss.zzz");
        return fs;
    }();
    return settings;
}

// ---- integers --------------------------------------------------------------

QString IntToStr(int64_t aValue) { return QString::number(aValue); }

QString IntToHex(uint64_t aValue, int aDigits) {
    QString s = QString::number(aValue, 16).toUpper();
    // aDigits is a least width, never a cut: 255 with 4 digits gives "00FF", 4096 with 2 gives
    // "1000".
    if (s.size() < aDigits) s = QString(aDigits - s.size(), u'0') + s;
    return s;
}

namespace {

// Skips leading spaces, then takes one sign, one hex prefix and digits up to the end of the text.
// Decimal numbers are bounded by aMinValue and aMaxValue, hex ones by aHexMax. aValue is written
// only on success.
bool ParseInteger(const QString& aText, int64_t& aValue, int64_t aMinValue, int64_t aMaxValue, uint64_t aHexMax) {
    int i = 0;
    const int n = aText.size();
    while (i < n && aText[i] == u' ') ++i;
    bool neg = false;
    if (i < n && (aText[i] == u'-' || aText[i] == u'+')) {
        neg = aText[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && aText[i] == u'$') {
        base = 16;
        ++i;
    } else if (i < n && (aText[i] == u'x' || aText[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && aText[i] == u'0' && (aText[i + 1] == u'x' || aText[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // An empty text, or a sign or prefix with nothing after it, such as "-" or "0x", is no number.
    if (i >= n) return false;
    uint64_t acc = 0;
    // A negative number may be one larger in magnitude than a positive one. 1 is added before
    // negating because the smallest int64_t has no positive counterpart.
    const uint64_t limit = base == 16 ? aHexMax : (neg ? static_cast<uint64_t>(-(aMinValue + 1)) + 1 : static_cast<uint64_t>(aMaxValue));
    for (; i < n; ++i) {
        const int dgt = DigitValue(aText[i], base);
        if (dgt < 0) return false;
        // Tests acc * base + dgt against the limit before computing it, so acc cannot wrap. With
        // limit 2147483647 and acc 214748364 the digit 7 passes, but 8 fails, as (2147483647 - 8)
        // / 10 is 214748363.
        if (acc > (limit - static_cast<uint64_t>(dgt)) / static_cast<uint64_t>(base)) return false;
        acc = acc * base + dgt;
    }
    if (base == 16) {
        // Hex fills the type's bits: $FFFFFFFF is -1 as a 32-bit integer.
        int64_t v;
        if (aHexMax == 0xFFFFFFFFull) v = static_cast<int32_t>(static_cast<uint32_t>(acc));
        else v = static_cast<int64_t>(acc);
        aValue = neg ? -v : v;
        return true;
    }
    // Subtracting in unsigned arithmetic also covers the magnitude 2^63, which becomes the
    // smallest int64_t.
    aValue = neg ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
    return true;
}

} // namespace

bool TryStrToInt(const QString& aText, int32_t& aValue) {
    int64_t v;
    // The hex limit admits all 32 bits, so "$FFFFFFFF" gives -1 while the decimal "4294967295" is
    // refused.
    if (!ParseInteger(aText, v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0xFFFFFFFFull))
        return false;
    aValue = static_cast<int32_t>(v);
    return true;
}

bool TryStrToInt64(const QString& aText, int64_t& aValue) {
    return ParseInteger(aText, aValue, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                        std::numeric_limits<uint64_t>::max());
}

int32_t StrToInt(const QString& aText) {
    int32_t v;
    if (!TryStrToInt(aText, v)) throw EConvertError(NotAnIntegerMessage(aText));
    return v;
}

int64_t StrToInt64(const QString& aText) {
    int64_t v;
    if (!TryStrToInt64(aText, v)) throw EConvertError(NotAnIntegerMessage(aText));
    return v;
}

int32_t StrToIntDef(const QString& aText, int32_t aDefault) {
    int32_t v;
    // The default covers a number out of range as well as a text that is no number.
    return TryStrToInt(aText, v) ? v : aDefault;
}

int64_t StrToInt64Def(const QString& aText, int64_t aDefault) {
    int64_t v;
    return TryStrToInt64(aText, v) ? v : aDefault;
}

// ---- floating point --------------------------------------------------------

namespace {

bool SpecialFloat(double aValue, QString& aOut) {
    // Must run before any digit work: to_chars writes these values without an exponent, and the
    // callers go on to look for its 'e'. TryStrToFloat reads the same names back.
    if (std::isnan(aValue)) { aOut = QStringLiteral("NAN"); return true; }
    if (std::isinf(aValue)) { aOut = aValue < 0 ? QStringLiteral("-INF") : QStringLiteral("INF"); return true; }
    return false;
}

// Significant digits (no trailing zeros) and the decimal exponent of the
// first digit, rounded to `precision` digits.
void Decimal(double aValue, int aPrecision, std::string& aDigits, int& aExponent) {
    char buf[64];
    // For 1234.5 and 15 digits this gives "1.23450000000000e+03", hence digits "12345" and
    // exponent 3. to_chars adds no terminating zero, so the end is taken from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(aValue), std::chars_format::scientific, aPrecision - 1);
    std::string s(buf, r.ptr);
    const auto e = s.find('e');
    aExponent = std::stoi(s.substr(e + 1));
    aDigits.clear();
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.') aDigits += s[i];
    while (aDigits.size() > 1 && aDigits.back() == '0') aDigits.pop_back();
}

QString GroupThousands(const QString& aIntPart, QChar aSeparator) {
    QString out;
    const int n = aIntPart.size();
    for (int i = 0; i < n; ++i) {
        // A separator goes in wherever a multiple of three digits remains: "1234567" is split
        // before the 2 and the 5. The text must carry no sign, which would be counted as a digit.
        if (i > 0 && (n - i) % 3 == 0) out += aSeparator;
        out += aIntPart[i];
    }
    return out;
}

} // namespace

QString FloatToStrGeneral(double aValue, int aPrecision, const TFormatSettings& aSettings) {
    QString special;
    if (SpecialFloat(aValue, special)) return special;
    // Below 1, the aPrecision - 1 handed to to_chars would be negative.
    if (aPrecision < 1) aPrecision = 1;
    if (aPrecision > 18) aPrecision = 18;
    // Negative zero also ends here and is written without a sign.
    if (aValue == 0) return QStringLiteral("0");
    std::string digits;
    int e;
    Decimal(aValue, aPrecision, digits, e);
    QString out = aValue < 0 ? QStringLiteral("-") : QString();
    const int nd = static_cast<int>(digits.size());
    // Fixed notation is used from exponent -4 up to the last one whose integer part fits the
    // precision. With 15 digits, 0.0001 stays fixed, while 0.00001 becomes "1E-5" and 1e15 becomes
    // "1E15".
    if (e >= -4 && e <= aPrecision - 1) {
        if (e < 0) {
            out += u'0';
            out += aSettings.DecimalSeparator;
            // The zeros between the separator and the first digit: 0.012 has exponent -2 and needs
            // one.
            out += QString(-e - 1, u'0');
            out += QString::fromLatin1(digits.c_str());
        } else {
            const int intDigits = e + 1;
            // Decimal has removed trailing zeros, so they are put back here: 1200 arrives as "12"
            // with exponent 3 and needs four integer digits.
            for (int i = 0; i < intDigits; ++i) out += i < nd ? QChar(digits[i]) : QChar(u'0');
            if (nd > intDigits) {
                out += aSettings.DecimalSeparator;
                out += QString::fromLatin1(digits.c_str() + intDigits);
            }
        }
    } else {
        out += QChar(digits[0]);
        if (nd > 1) {
            out += aSettings.DecimalSeparator;
            out += QString::fromLatin1(digits.c_str() + 1);
        }
        out += u'E';
        if (e < 0) out += u'-';
        out += QString::number(e < 0 ? -e : e);
    }
    return out;
}

// Fifteen digits hide binary noise: 0.1 + 0.2 is written as "0.3".
QString FloatToStr(double aValue, const TFormatSettings& aSettings) { return FloatToStrGeneral(aValue, 15, aSettings); }

QString FloatToStrFixed(double aValue, int aDecimals, const TFormatSettings& aSettings, bool aThousands) {
    QString special;
    if (SpecialFloat(aValue, special)) return special;
    if (aDecimals < 0) aDecimals = 0;
    if (aDecimals > 18) aDecimals = 18;
    // Round the 15-digit decimal form half away from zero (2.5 -> "3",
    // 0.15 -> "0.2"), not the binary value, so that the text stored files
    // hold reads back as written.
    std::string digits;
    int e = 0;
    if (aValue != 0) Decimal(aValue, 15, digits, e);
    // How many digits from the first significant one survive. 0.15 with one decimal has exponent
    // -1, so keep is 1 and the following 5 rounds the 1 up to 2.
    const int keep = e + 1 + aDecimals;
    // With keep below 0 the value is less than a tenth of the last decimal place and rounds to
    // zero. At exactly 0 the first digit still decides: with one decimal, 0.06 gives "0.1" and
    // 0.04 gives "0.0".
    if (aValue == 0 || keep < 0) {
        digits.clear();
    } else if (static_cast<int>(digits.size()) > keep) {
        const bool up = digits[static_cast<size_t>(keep)] >= '5';
        digits.resize(static_cast<size_t>(keep));
        if (up) {
            // The carry runs left over nines. If it passes the first digit, a 1 is put in front
            // and the exponent grows: 9.96 with one decimal goes from "99" to "100" with exponent
            // 1, which reads "10.0".
            int k = keep - 1;
            while (k >= 0 && digits[static_cast<size_t>(k)] == '9') digits[static_cast<size_t>(k--)] = '0';
            if (k >= 0) ++digits[static_cast<size_t>(k)];
            else { digits.insert(digits.begin(), '1'); ++e; }
        }
    }
    auto digitAt = [&](int aPos) -> char { // pos: 0 = the first significant digit
        // Positions outside the digits read as zero. For 0.05 the first decimal is position -1,
        // which supplies the 0 before the 5.
        return (aPos >= 0 && aPos < static_cast<int>(digits.size())) ? digits[static_cast<size_t>(aPos)] : '0';
    };
    const bool isZero = digits.find_first_not_of('0') == std::string::npos;
    QString intPart;
    if (e < 0 || digits.empty()) intPart = QStringLiteral("0");
    else for (int k = 0; k <= e; ++k) intPart += QChar(digitAt(k));
    if (aThousands) intPart = GroupThousands(intPart, aSettings.ThousandSeparator);
    // The sign is dropped when rounding leaves nothing, so -0.04 with one decimal is "0.0". It is
    // added after grouping, which must see digits only.
    QString out = (aValue < 0 && !isZero) ? QStringLiteral("-") : QString();
    out += intPart;
    if (aDecimals > 0) {
        out += aSettings.DecimalSeparator;
        for (int k = 1; k <= aDecimals; ++k) out += digits.empty() ? QChar(u'0') : QChar(digitAt(e + k));
    }
    return out;
}

QString FloatToStrExponent(double aValue, int aPrecision, int aExpDigits, const TFormatSettings& aSettings) {
    QString special;
    if (SpecialFloat(aValue, special)) return special;
    if (aPrecision < 1) aPrecision = 1;
    if (aPrecision > 18) aPrecision = 18;
    char buf[64];
    // One digit comes before the separator, hence aPrecision - 1 after it. Trailing zeros stay,
    // unlike in Decimal.
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(aValue), std::chars_format::scientific, aPrecision - 1);
    std::string s(buf, r.ptr);
    const auto epos = s.find('e');
    int e = std::stoi(s.substr(epos + 1));
    QString out = aValue < 0 ? QStringLiteral("-") : QString();
    for (size_t i = 0; i < epos; ++i) out += s[i] == '.' ? aSettings.DecimalSeparator : QChar(s[i]);
    out += u'E';
    out += e < 0 ? u'-' : u'+';
    QString ed = QString::number(e < 0 ? -e : e);
    // aExpDigits is a least width: 1234.5 with precision 5 and 3 exponent digits gives
    // "1.2345E+003".
    if (ed.size() < aExpDigits) ed = QString(aExpDigits - ed.size(), u'0') + ed;
    return out + ed;
}

bool TryStrToFloat(const QString& aText, double& aValue, const TFormatSettings& aSettings) {
    const QString t = aText.trimmed();
    if (t.isEmpty()) return false;
    if (t.size() <= 4) { // only then a name of a special value, so a long text is never upper-cased whole
        const QString up = t.toUpper();
        if (up == u"NAN") { aValue = std::numeric_limits<double>::quiet_NaN(); return true; }
        if (up == u"INF" || up == u"+INF") { aValue = std::numeric_limits<double>::infinity(); return true; }
        if (up == u"-INF") { aValue = -std::numeric_limits<double>::infinity(); return true; }
    }
    // The text is checked and copied into the form from_chars reads, which has '.' as its
    // separator in any locale. Thousand separators are not skipped, so "1 234" is refused.
    std::string s;
    s.reserve(t.size());
    bool digits = false, sep = false, exp = false, expDigits = false;
    for (int i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c >= u'0' && c <= u'9') {
            s += static_cast<char>(c.unicode());
            (exp ? expDigits : digits) = true;
        } else if (c == aSettings.DecimalSeparator && !sep && !exp) {
            s += '.';
            sep = true;
        } else if ((c == u'e' || c == u'E') && digits && !exp) {
            s += 'e';
            exp = true;
        } else if ((c == u'+' || c == u'-') && (i == 0 || (exp && s.back() == 'e'))) {
            // A plus is accepted but not copied, since from_chars takes no leading one.
            if (c == u'-') s += '-';
        } else {
            return false;
        }
    }
    // Refuses a lone sign or separator, and an exponent mark without digits such as "1e". ".5" and
    // "5." pass.
    if (!digits || (exp && !expDigits)) return false;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // A number too large for a double, such as "1e999", fails here, and aValue keeps its former
    // content.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    aValue = v;
    return true;
}

double StrToFloat(const QString& aText, const TFormatSettings& aSettings) {
    double v;
    if (!TryStrToFloat(aText, v, aSettings))
        throw EConvertError(NotANumberMessage(aText));
    return v;
}

double StrToFloatDef(const QString& aText, double aDefault, const TFormatSettings& aSettings) {
    double v;
    return TryStrToFloat(aText, v, aSettings) ? v : aDefault;
}

// ---- date-time text --------------------------------------------------------

namespace {

QString Pad(int aValue, int aWidth) { return QString::number(aValue).rightJustified(aWidth, u'0'); }

// Whether aFormat holds aWord at aAt, letters in either case.
bool WordAt(QStringView aFormat, int aAt, QLatin1String aWord) {
    // aAt must lie within aFormat, as sliced() does not check it; the loop in FormatDateTimeInto
    // guarantees this.
    return aFormat.sliced(aAt).startsWith(aWord, Qt::CaseInsensitive);
}

// Every character of aFormat is looked at a bounded number of times: a
// quoted text and a run of one letter are taken whole, so a long run costs
// no more than its length.
void FormatDateTimeInto(QString& aOut, const QString& aFormat, TDateTime aValue, const TFormatSettings& aSettings, int aDepth) {
    int y, mo, d, h, n, s, z;
    DecodeDateTime(aValue, y, mo, d, h, n, s, z);
    // Looked up before the loop because the hour usually stands ahead of its marker, as in "h:nn
    // am/pm". A nested format decides this for itself.
    const bool hasAmPm = aFormat.contains(QStringLiteral("am/pm"), Qt::CaseInsensitive) ||
                         aFormat.contains(QStringLiteral("ampm"), Qt::CaseInsensitive) ||
                         aFormat.contains(QStringLiteral("a/p"), Qt::CaseInsensitive);
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int hour12 = h % 12 == 0 ? 12 : h % 12;
    bool lastWasHour = false;
    const int len = aFormat.size();
    for (int i = 0; i < len;) {
        const QChar c = aFormat[i];
        if (c == u'"' || c == u'\'') {
            int end = aFormat.indexOf(c, i + 1);
            // An unclosed quote takes the rest of the format as text.
            if (end < 0) end = len;
            aOut += QStringView(aFormat).sliced(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        // The three markers are tried before letter runs; otherwise the m in them would be written
        // as a month.
        if (WordAt(aFormat, i, QLatin1String("am/pm"))) {
            aOut += h < 12 ? aFormat.mid(i, 2) : (aFormat[i].isUpper() ? QStringLiteral("PM") : QStringLiteral("pm"));
            i += 5;
            continue;
        }
        if (WordAt(aFormat, i, QLatin1String("ampm"))) {
            aOut += h < 12 ? aSettings.TimeAMString : aSettings.TimePMString;
            i += 4;
            continue;
        }
        if (WordAt(aFormat, i, QLatin1String("a/p"))) {
            aOut += h < 12 ? QStringLiteral("a") : QStringLiteral("p");
            i += 3;
            continue;
        }
        // The run of this letter (in either case), taken whole below.
        const QChar lc = c.toLower();
        int run = 1;
        while (i + run < len && aFormat[i + run].toLower() == lc) ++run;
        switch (lc.unicode()) {
        case u'y':
            // 2026 gives "26" for y or yy, and "2026" for any longer run.
            aOut += run <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
            break;
        case u'm':
            // In "hh:mm" the m is a minute. Three or more letters name the month even after an
            // hour. value() gives an empty text when the settings hold no such name.
            if (lastWasHour && run <= 2) {
                aOut += run == 1 ? QString::number(n) : Pad(n, 2);
            } else if (run == 1) aOut += QString::number(mo);
            else if (run == 2) aOut += Pad(mo, 2);
            else if (run == 3) aOut += aSettings.ShortMonthNames.value(mo - 1);
            else aOut += aSettings.LongMonthNames.value(mo - 1);
            break;
        case u'd':
            // Five letters stand for the short date format and more for the long one. The aDepth
            // tests here and at t and c stop a format that refers to itself from recursing without
            // end; at depth 1 such specifiers write nothing.
            if (run == 1) aOut += QString::number(d);
            else if (run == 2) aOut += Pad(d, 2);
            else if (run == 3) aOut += aSettings.ShortDayNames.value(DayOfWeek(aValue) - 1);
            else if (run == 4) aOut += aSettings.LongDayNames.value(DayOfWeek(aValue) - 1);
            else if (run == 5 && aDepth == 0) FormatDateTimeInto(aOut, aSettings.ShortDateFormat, aValue, aSettings, aDepth + 1);
            else if (aDepth == 0) FormatDateTimeInto(aOut, aSettings.LongDateFormat, aValue, aSettings, aDepth + 1);
            break;
        case u'h': {
            const int hv = hasAmPm ? hour12 : h;
            aOut += run == 1 ? QString::number(hv) : Pad(hv, 2);
            break;
        }
        case u'n':
            aOut += run == 1 ? QString::number(n) : Pad(n, 2);
            break;
        case u's':
            aOut += run == 1 ? QString::number(s) : Pad(s, 2);
            break;
        case u'z':
            // 5 milliseconds give "5" for z and "005" for zzz.
            aOut += run < 3 ? QString::number(z) : Pad(z, 3);
            break;
        case u't':
            if (aDepth == 0)
                FormatDateTimeInto(aOut, run == 1 ? aSettings.ShortTimeFormat : aSettings.LongTimeFormat, aValue, aSettings, aDepth + 1);
            break;
        case u'c':
            if (aDepth == 0) {
                FormatDateTimeInto(aOut, aSettings.ShortDateFormat, aValue, aSettings, aDepth + 1);
                if (TimeOf(aValue) != 0) {
                    aOut += u' ';
                    FormatDateTimeInto(aOut, aSettings.LongTimeFormat, aValue, aSettings, aDepth + 1);
                }
            }
            break;
        case u'/':
            aOut += QString(run, aSettings.DateSeparator);
            break;
        case u':':
            aOut += QString(run, aSettings.TimeSeparator);
            break;
        default:
            // Copied from aFormat, not from lc, so other letters keep their case.
            aOut += aFormat.mid(i, run);
            break;
        }
        // Separators and quoted text leave the flag set, so the colon in "hh:mm" does not matter;
        // any other letter clears it, and in "hh:nn dd/mm" the mm is a month.
        if (lc == u'h') lastWasHour = true;
        else if (lc.isLetter()) lastWasHour = false;
        i += run;
    }
}

} // namespace

QString FormatDateTime(const QString& aFormat, TDateTime aValue, const TFormatSettings& aSettings) {
    QString out;
    // An empty format means the short date, followed by the long time unless it is midnight.
    FormatDateTimeInto(out, aFormat.isEmpty() ? QStringLiteral("c") : aFormat, aValue, aSettings, 0);
    return out;
}

QString DateToStr(TDateTime aValue, const TFormatSettings& aSettings) {
    return FormatDateTime(aSettings.ShortDateFormat, aValue, aSettings);
}

QString TimeToStr(TDateTime aValue, const TFormatSettings& aSettings) {
    return FormatDateTime(aSettings.LongTimeFormat, aValue, aSettings);
}

QString DateTimeToStr(TDateTime aValue, const TFormatSettings& aSettings) {
    return FormatDateTime(QStringLiteral("c"), aValue, aSettings);
}

} // namespace dunel
