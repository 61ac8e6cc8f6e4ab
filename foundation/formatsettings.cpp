#include "foundation/formatsettings.h"

#include "foundation/exceptions.h"

#include <QLocale>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace dunel {

namespace {

// "'<text>' is not a valid <kind> value". Put together here rather than with
// Format, which itself writes numbers through this unit.
QString NotValid(const QString& aText, const char* aKind) {
    return u'\'' + aText + QStringLiteral("' is not a valid ") + QLatin1String(aKind) + QStringLiteral(" value");
}

// Qt's date-time format letters to the Delphi-style ones of stored formats
// (m is a minute there only after h; n is always a minute).
QString QtToDelphiDateFormat(const QString& qt) {
    QString out;
    for (int i = 0; i < qt.size();) {
        const QChar c = qt[i];
        int run = 1;
        while (i + run < qt.size() && qt[i + run] == c) ++run;
        if (c == u'\'') {
            const int end = qt.indexOf(u'\'', i + 1);
            const int stop = end < 0 ? qt.size() : end + 1;
            out += u'"' + qt.mid(i + 1, (end < 0 ? qt.size() : end) - i - 1) + u'"';
            i = stop;
            continue;
        }
        QString piece = qt.mid(i, run);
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

QChar FirstSeparator(const QString& fmt, QChar def) {
    for (QChar c : fmt)
        if (!c.isLetter() && c != u'"' && c != u'\'' && !c.isSpace()) return c;
    return def;
}

} // namespace

FormatSettings LocaleFormatSettings() {
    const QLocale loc = QLocale::system();
    FormatSettings fs;
    const QString dp = loc.decimalPoint();
    const QString gs = loc.groupSeparator();
    fs.DecimalSeparator = dp.isEmpty() ? QChar(u'.') : dp[0];
    fs.ThousandSeparator = gs.isEmpty() ? QChar(u' ') : gs[0];
    fs.ShortDateFormat = QtToDelphiDateFormat(loc.dateFormat(QLocale::ShortFormat));
    fs.LongDateFormat = QtToDelphiDateFormat(loc.dateFormat(QLocale::LongFormat));
    fs.ShortTimeFormat = QtToDelphiDateFormat(loc.timeFormat(QLocale::ShortFormat));
    fs.LongTimeFormat = QtToDelphiDateFormat(loc.timeFormat(QLocale::LongFormat));
    fs.DateSeparator = FirstSeparator(fs.ShortDateFormat, u'.');
    fs.TimeSeparator = FirstSeparator(fs.LongTimeFormat, u':');
    fs.TimeAMString = loc.amText();
    fs.TimePMString = loc.pmText();
    for (int m = 1; m <= 12; ++m) {
        fs.ShortMonthNames << loc.monthName(m, QLocale::ShortFormat);
        fs.LongMonthNames << loc.monthName(m, QLocale::LongFormat);
    }
    // Qt counts days from Monday (1) to Sunday (7); the day-name lists begin
    // with Sunday.
    for (int d = 0; d < 7; ++d) {
        const int qd = d == 0 ? 7 : d;
        fs.ShortDayNames << loc.dayName(qd, QLocale::ShortFormat);
        fs.LongDayNames << loc.dayName(qd, QLocale::LongFormat);
    }
    return fs;
}

const FormatSettings& DefaultFormatSettings() {
    static const FormatSettings settings = LocaleFormatSettings();
    return settings;
}

const FormatSettings& FixedFormatSettings() {
    static const FormatSettings settings = [] {
        FormatSettings fs = LocaleFormatSettings();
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

QString IntToStr(int64_t value) { return QString::number(value); }

QString IntToHex(uint64_t value, int digits) {
    QString s = QString::number(value, 16).toUpper();
    if (s.size() < digits) s = QString(digits - s.size(), u'0') + s;
    return s;
}

namespace {

bool ParseInteger(const QString& text, int64_t& value, int64_t minValue, int64_t maxValue, uint64_t hexMax) {
    int i = 0;
    const int n = text.size();
    while (i < n && text[i] == u' ') ++i;
    bool neg = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        neg = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= n) return false;
    uint64_t acc = 0;
    const uint64_t limit = base == 16 ? hexMax : (neg ? static_cast<uint64_t>(-(minValue + 1)) + 1 : static_cast<uint64_t>(maxValue));
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int dgt;
        if (c >= u'0' && c <= u'9') dgt = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') dgt = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') dgt = c - u'A' + 10;
        else return false;
        if (acc > (limit - static_cast<uint64_t>(dgt)) / static_cast<uint64_t>(base)) return false;
        acc = acc * base + dgt;
    }
    if (base == 16) {
        // Hex fills the type's bits: $FFFFFFFF is -1 as a 32-bit integer.
        int64_t v;
        if (hexMax == 0xFFFFFFFFull) v = static_cast<int32_t>(static_cast<uint32_t>(acc));
        else v = static_cast<int64_t>(acc);
        value = neg ? -v : v;
        return true;
    }
    value = neg ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
    return true;
}

} // namespace

bool TryStrToInt(const QString& text, int32_t& value) {
    int64_t v;
    if (!ParseInteger(text, v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0xFFFFFFFFull))
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool TryStrToInt64(const QString& text, int64_t& value) {
    return ParseInteger(text, value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                        std::numeric_limits<uint64_t>::max());
}

int32_t StrToInt(const QString& text) {
    int32_t v;
    if (!TryStrToInt(text, v)) throw EConvertError(NotValid(text, "integer"));
    return v;
}

int64_t StrToInt64(const QString& text) {
    int64_t v;
    if (!TryStrToInt64(text, v)) throw EConvertError(NotValid(text, "integer"));
    return v;
}

int32_t StrToIntDef(const QString& text, int32_t def) {
    int32_t v;
    return TryStrToInt(text, v) ? v : def;
}

int64_t StrToInt64Def(const QString& text, int64_t def) {
    int64_t v;
    return TryStrToInt64(text, v) ? v : def;
}

// ---- floating point --------------------------------------------------------

namespace {

bool SpecialFloat(double value, QString& out) {
    if (std::isnan(value)) { out = QStringLiteral("NAN"); return true; }
    if (std::isinf(value)) { out = value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF"); return true; }
    return false;
}

// Significant digits (no trailing zeros) and the decimal exponent of the
// first digit, rounded to `precision` digits.
void Decimal(double value, int precision, std::string& digits, int& exponent) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, precision - 1);
    std::string s(buf, r.ptr);
    const auto e = s.find('e');
    exponent = std::stoi(s.substr(e + 1));
    digits.clear();
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits += s[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

QString GroupThousands(const QString& intPart, QChar sep) {
    QString out;
    const int n = intPart.size();
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += sep;
        out += intPart[i];
    }
    return out;
}

} // namespace

QString FloatToStrGeneral(double value, int precision, const FormatSettings& settings) {
    QString special;
    if (SpecialFloat(value, special)) return special;
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    if (value == 0) return QStringLiteral("0");
    std::string digits;
    int e;
    Decimal(value, precision, digits, e);
    QString out = value < 0 ? QStringLiteral("-") : QString();
    const int nd = static_cast<int>(digits.size());
    if (e >= -4 && e <= precision - 1) {
        if (e < 0) {
            out += u'0';
            out += settings.DecimalSeparator;
            out += QString(-e - 1, u'0');
            out += QString::fromLatin1(digits.c_str());
        } else {
            const int intDigits = e + 1;
            for (int i = 0; i < intDigits; ++i) out += i < nd ? QChar(digits[i]) : QChar(u'0');
            if (nd > intDigits) {
                out += settings.DecimalSeparator;
                out += QString::fromLatin1(digits.c_str() + intDigits);
            }
        }
    } else {
        out += QChar(digits[0]);
        if (nd > 1) {
            out += settings.DecimalSeparator;
            out += QString::fromLatin1(digits.c_str() + 1);
        }
        out += u'E';
        if (e < 0) out += u'-';
        out += QString::number(e < 0 ? -e : e);
    }
    return out;
}

QString FloatToStr(double value, const FormatSettings& settings) { return FloatToStrGeneral(value, 15, settings); }

QString FloatToStrFixed(double value, int decimals, const FormatSettings& settings, bool thousands) {
    QString special;
    if (SpecialFloat(value, special)) return special;
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    // Round the 15-digit decimal form half away from zero (2.5 -> "3",
    // 0.15 -> "0.2"), not the binary value, so that the text stored files
    // hold reads back as written.
    std::string digits;
    int e = 0;
    if (value != 0) Decimal(value, 15, digits, e);
    const int keep = e + 1 + decimals;
    if (value == 0 || keep < 0) {
        digits.clear();
    } else if (static_cast<int>(digits.size()) > keep) {
        const bool up = digits[static_cast<size_t>(keep)] >= '5';
        digits.resize(static_cast<size_t>(keep));
        if (up) {
            int k = keep - 1;
            while (k >= 0 && digits[static_cast<size_t>(k)] == '9') digits[static_cast<size_t>(k--)] = '0';
            if (k >= 0) ++digits[static_cast<size_t>(k)];
            else { digits.insert(digits.begin(), '1'); ++e; }
        }
    }
    auto digitAt = [&](int pos) -> char { // pos: 0 = the first significant digit
        return (pos >= 0 && pos < static_cast<int>(digits.size())) ? digits[static_cast<size_t>(pos)] : '0';
    };
    const bool isZero = digits.find_first_not_of('0') == std::string::npos;
    QString intPart;
    if (e < 0 || digits.empty()) intPart = QStringLiteral("0");
    else for (int k = 0; k <= e; ++k) intPart += QChar(digitAt(k));
    if (thousands) intPart = GroupThousands(intPart, settings.ThousandSeparator);
    QString out = (value < 0 && !isZero) ? QStringLiteral("-") : QString();
    out += intPart;
    if (decimals > 0) {
        out += settings.DecimalSeparator;
        for (int k = 1; k <= decimals; ++k) out += digits.empty() ? QChar(u'0') : QChar(digitAt(e + k));
    }
    return out;
}

QString FloatToStrExponent(double value, int precision, int expDigits, const FormatSettings& settings) {
    QString special;
    if (SpecialFloat(value, special)) return special;
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, precision - 1);
    std::string s(buf, r.ptr);
    const auto epos = s.find('e');
    int e = std::stoi(s.substr(epos + 1));
    QString out = value < 0 ? QStringLiteral("-") : QString();
    for (size_t i = 0; i < epos; ++i) out += s[i] == '.' ? settings.DecimalSeparator : QChar(s[i]);
    out += u'E';
    out += e < 0 ? u'-' : u'+';
    QString ed = QString::number(e < 0 ? -e : e);
    if (ed.size() < expDigits) ed = QString(expDigits - ed.size(), u'0') + ed;
    return out + ed;
}

bool TryStrToFloat(const QString& text, double& value, const FormatSettings& settings) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    const QString up = t.toUpper();
    if (up == u"NAN") { value = std::numeric_limits<double>::quiet_NaN(); return true; }
    if (up == u"INF" || up == u"+INF") { value = std::numeric_limits<double>::infinity(); return true; }
    if (up == u"-INF") { value = -std::numeric_limits<double>::infinity(); return true; }
    std::string s;
    s.reserve(t.size());
    bool digits = false, sep = false, exp = false, expDigits = false;
    for (int i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c >= u'0' && c <= u'9') {
            s += static_cast<char>(c.unicode());
            (exp ? expDigits : digits) = true;
        } else if (c == settings.DecimalSeparator && !sep && !exp) {
            s += '.';
            sep = true;
        } else if ((c == u'e' || c == u'E') && digits && !exp) {
            s += 'e';
            exp = true;
        } else if ((c == u'+' || c == u'-') && (i == 0 || (exp && s.back() == 'e'))) {
            if (c == u'-') s += '-';
        } else {
            return false;
        }
    }
    if (!digits || (exp && !expDigits)) return false;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    value = v;
    return true;
}

double StrToFloat(const QString& text, const FormatSettings& settings) {
    double v;
    if (!TryStrToFloat(text, v, settings))
        throw EConvertError(NotValid(text, "floating point"));
    return v;
}

double StrToFloatDef(const QString& text, double def, const FormatSettings& settings) {
    double v;
    return TryStrToFloat(text, v, settings) ? v : def;
}

// ---- date-time text --------------------------------------------------------

namespace {

QString Pad(int v, int width) { return QString::number(v).rightJustified(width, u'0'); }

void FormatDateTimeInto(QString& out, const QString& fmt, TDateTime value, const FormatSettings& fs, int depth) {
    int y, mo, d, h, n, s, z;
    DecodeDateTime(value, y, mo, d, h, n, s, z);
    const bool hasAmPm = fmt.contains(QStringLiteral("am/pm"), Qt::CaseInsensitive) ||
                         fmt.contains(QStringLiteral("ampm"), Qt::CaseInsensitive) ||
                         fmt.contains(QStringLiteral("a/p"), Qt::CaseInsensitive);
    const int hour12 = h % 12 == 0 ? 12 : h % 12;
    bool lastWasHour = false;
    const int len = fmt.size();
    for (int i = 0; i < len;) {
        const QChar c = fmt[i];
        const QChar lc = c.toLower();
        int run = 1;
        while (i + run < len && fmt[i + run].toLower() == lc) ++run;
        if (c == u'"' || c == u'\'') {
            int end = fmt.indexOf(c, i + 1);
            if (end < 0) end = len;
            out += fmt.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (fmt.mid(i, 5).compare(QStringLiteral("am/pm"), Qt::CaseInsensitive) == 0) {
            out += h < 12 ? fmt.mid(i, 2) : (fmt[i].isUpper() ? QStringLiteral("PM") : QStringLiteral("pm"));
            i += 5;
            continue;
        }
        if (fmt.mid(i, 4).compare(QStringLiteral("ampm"), Qt::CaseInsensitive) == 0) {
            out += h < 12 ? fs.TimeAMString : fs.TimePMString;
            i += 4;
            continue;
        }
        if (fmt.mid(i, 3).compare(QStringLiteral("a/p"), Qt::CaseInsensitive) == 0) {
            out += h < 12 ? QStringLiteral("a") : QStringLiteral("p");
            i += 3;
            continue;
        }
        switch (lc.unicode()) {
        case u'y':
            out += run <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
            break;
        case u'm':
            if (lastWasHour && run <= 2) {
                out += run == 1 ? QString::number(n) : Pad(n, 2);
            } else if (run == 1) out += QString::number(mo);
            else if (run == 2) out += Pad(mo, 2);
            else if (run == 3) out += fs.ShortMonthNames.value(mo - 1);
            else out += fs.LongMonthNames.value(mo - 1);
            break;
        case u'd':
            if (run == 1) out += QString::number(d);
            else if (run == 2) out += Pad(d, 2);
            else if (run == 3) out += fs.ShortDayNames.value(DayOfWeek(value) - 1);
            else if (run == 4) out += fs.LongDayNames.value(DayOfWeek(value) - 1);
            else if (run == 5 && depth == 0) FormatDateTimeInto(out, fs.ShortDateFormat, value, fs, depth + 1);
            else if (depth == 0) FormatDateTimeInto(out, fs.LongDateFormat, value, fs, depth + 1);
            break;
        case u'h': {
            const int hv = hasAmPm ? hour12 : h;
            out += run == 1 ? QString::number(hv) : Pad(hv, 2);
            break;
        }
        case u'n':
            out += run == 1 ? QString::number(n) : Pad(n, 2);
            break;
        case u's':
            out += run == 1 ? QString::number(s) : Pad(s, 2);
            break;
        case u'z':
            out += run < 3 ? QString::number(z) : Pad(z, 3);
            break;
        case u't':
            if (depth == 0)
                FormatDateTimeInto(out, run == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs, depth + 1);
            break;
        case u'c':
            if (depth == 0) {
                FormatDateTimeInto(out, fs.ShortDateFormat, value, fs, depth + 1);
                if (TimeOf(value) != 0) {
                    out += u' ';
                    FormatDateTimeInto(out, fs.LongTimeFormat, value, fs, depth + 1);
                }
            }
            break;
        case u'/':
            out += QString(run, fs.DateSeparator);
            break;
        case u':':
            out += QString(run, fs.TimeSeparator);
            break;
        default:
            out += fmt.mid(i, run);
            break;
        }
        if (lc == u'h') lastWasHour = true;
        else if (lc.isLetter()) lastWasHour = false;
        i += run;
    }
}

} // namespace

QString FormatDateTime(const QString& fmt, TDateTime value, const FormatSettings& settings) {
    QString out;
    FormatDateTimeInto(out, fmt.isEmpty() ? QStringLiteral("c") : fmt, value, settings, 0);
    return out;
}

QString DateToStr(TDateTime value, const FormatSettings& settings) {
    return FormatDateTime(settings.ShortDateFormat, value, settings);
}

QString TimeToStr(TDateTime value, const FormatSettings& settings) {
    return FormatDateTime(settings.LongTimeFormat, value, settings);
}

QString DateTimeToStr(TDateTime value, const FormatSettings& settings) {
    return FormatDateTime(QStringLiteral("c"), value, settings);
}

} // namespace dunel
