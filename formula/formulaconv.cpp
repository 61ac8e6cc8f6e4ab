#include "formula/formulaconv.h"

#include "formula/formulaerrors.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace dunel {

// ---- pictures -------------------------------------------------------------------

namespace {

// The sections of a picture: ";" outside quoted text separates them.
QList<QStringView> Sections(QStringView aFormat) {
    QList<QStringView> sections;
    qsizetype start = 0;
    QChar quote;
    for (qsizetype i = 0; i < aFormat.size(); ++i) {
        const QChar c = aFormat[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u';') {
            sections << aFormat.mid(start, i - start);
            start = i + 1;
            if (sections.size() == 2) break; // a third section runs to the end
        }
    }
    sections << aFormat.mid(start);
    return sections;
}

bool IsExponentAt(QStringView aSection, qsizetype aIndex) {
    const QChar c = aSection[aIndex];
    return (c == u'E' || c == u'e') && aIndex + 1 < aSection.size() &&
           (aSection[aIndex + 1] == u'+' || aSection[aIndex + 1] == u'-');
}

// What a section asks for.
struct TPicture {
    int IntCount = 0;    // digit placeholders before the decimal point
    int MinInt = 0;      // from the first "0" there to the point
    int FracCount = 0;   // digit placeholders after the point
    int MinFrac = 0;     // up to the last "0" there
    bool Thousands = false;
    bool Scientific = false;
    int ExpDigits = 0;

    explicit TPicture(QStringView aSection) {
        bool point = false;
        bool exponent = false;
        int firstZero = -1;
        QChar quote;
        for (qsizetype i = 0; i < aSection.size(); ++i) {
            const QChar c = aSection[i];
            if (!quote.isNull()) {
                if (c == quote) quote = QChar();
                continue;
            }
            if (c == u'\'' || c == u'"') {
                quote = c;
            } else if (exponent) {
                continue; // only the exponent's own zeros, counted below
            } else if (c == u'0' || c == u'#') {
                if (point) {
                    ++FracCount;
                    if (c == u'0') MinFrac = FracCount;
                } else {
                    if (c == u'0' && firstZero < 0) firstZero = IntCount;
                    ++IntCount;
                }
            } else if (c == u'.') {
                point = true;
            } else if (c == u',') {
                Thousands = true;
            } else if (IsExponentAt(aSection, i)) {
                Scientific = true;
                exponent = true;
                for (qsizetype k = i + 2; k < aSection.size() && aSection[k] == u'0'; ++k) ++ExpDigits;
            }
        }
        if (firstZero >= 0) MinInt = IntCount - firstZero;
    }
};

// The digits of the number: the integer part without leading zeros (empty
// for 0) and the fraction, rounded as the picture says.
struct TDigits {
    QString IntPart;
    QString FracPart;
    int Exponent = 0;
    bool Zero = true;
};

TDigits FixedDigits(double aMagnitude, const TPicture& aPicture) {
    static const TFormatSettings kPoint = [] {
        TFormatSettings fs;
        fs.DecimalSeparator = u'.';
        return fs;
    }();
    const QString text = FloatToStrFixed(aMagnitude, aPicture.FracCount, kPoint);
    const qsizetype point = text.indexOf(u'.');
    TDigits d;
    d.IntPart = point < 0 ? text : text.left(point);
    if (point >= 0) d.FracPart = text.mid(point + 1);
    if (d.IntPart == u"0") d.IntPart.clear();
    d.Zero = d.IntPart.isEmpty() && d.FracPart.count(u'0') == d.FracPart.size();
    // The fixed form stops at 18 decimals; places past them are zeros.
    if (d.FracPart.size() < aPicture.FracCount) d.FracPart += QString(aPicture.FracCount - d.FracPart.size(), u'0');
    return d;
}

// A double holds no more than this many significant digits worth writing;
// places past them are zeros.
constexpr int kMaxSignificantDigits = 18;

TDigits ScientificDigits(double aMagnitude, const TPicture& aPicture) {
    const int total = std::max(1, aPicture.IntCount + aPicture.FracCount);
    const int precision = std::min(total, kMaxSignificantDigits);
    // d.ddddddddddddddddde-dddd fits with room to spare.
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, aMagnitude, std::chars_format::scientific, precision - 1);
    if (r.ec != std::errc()) throw FormulaException(QStringLiteral("Number cannot be written by the picture"));
    const std::string_view s(buffer, static_cast<size_t>(r.ptr - buffer));
    const size_t e = s.find('e');
    std::string digits;
    digits.reserve(static_cast<size_t>(total));
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits += s[i];
    digits.resize(static_cast<size_t>(total), '0');
    int exponent = 0;
    std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
    TDigits d;
    d.Zero = aMagnitude == 0;
    // The first digit stands at the last integer placeholder.
    d.Exponent = d.Zero ? 0 : exponent - aPicture.IntCount + 1;
    const size_t split = static_cast<size_t>(aPicture.IntCount);
    d.IntPart = QString::fromLatin1(digits.substr(0, std::min(split, digits.size())));
    d.FracPart = QString::fromLatin1(digits.substr(std::min(split, digits.size())));
    return d;
}

QString WriteSection(QStringView aSection, const TPicture& aPicture, TDigits aDigits, bool aMinus,
                     const TFormatSettings& aSettings) {
    // Trailing zeros of the fraction go where "#" allows; leading zeros of the
    // integer part come where "0" asks for them.
    while (aDigits.FracPart.size() > aPicture.MinFrac && aDigits.FracPart.endsWith(u'0')) aDigits.FracPart.chop(1);
    if (aDigits.IntPart.size() < aPicture.MinInt)
        aDigits.IntPart.prepend(QString(aPicture.MinInt - aDigits.IntPart.size(), u'0'));

    const QString& digits = aDigits.IntPart;
    const qsizetype count = digits.size();
    QString out = aMinus ? QStringLiteral("-") : QString();
    auto writeDigit = [&](qsizetype aFromLeft) {
        out += digits[aFromLeft];
        const qsizetype fromRight = count - 1 - aFromLeft;
        if (aPicture.Thousands && fromRight > 0 && fromRight % 3 == 0) out += aSettings.ThousandSeparator;
    };
    // Integer digits beyond the placeholders come before the first one.
    qsizetype written = 0;
    auto writeLeading = [&] {
        for (; written < count - aPicture.IntCount; ++written) writeDigit(written);
    };
    bool leadingDone = false;
    int intPlace = 0;
    int fracPlace = 0;
    bool point = false;
    bool exponent = false;
    QChar quote;
    for (qsizetype i = 0; i < aSection.size(); ++i) {
        const QChar c = aSection[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            else out += c;
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (exponent) {
            if (c != u'0') out += c;
        } else if (c == u'0' || c == u'#') {
            if (point) {
                if (fracPlace < aDigits.FracPart.size()) out += aDigits.FracPart[fracPlace];
                ++fracPlace;
                continue;
            }
            if (!leadingDone) {
                writeLeading();
                leadingDone = true;
            }
            const qsizetype fromRight = aPicture.IntCount - 1 - intPlace;
            if (fromRight < count) writeDigit(count - 1 - fromRight);
            ++intPlace;
        } else if (c == u'.') {
            if (point) continue;
            if (!leadingDone) {
                writeLeading();
                leadingDone = true;
            }
            point = true;
            if (!aDigits.FracPart.isEmpty()) out += aSettings.DecimalSeparator;
        } else if (c == u',') {
            continue;
        } else if (aPicture.Scientific && IsExponentAt(aSection, i)) {
            out += c;
            const int e = aDigits.Exponent;
            if (e < 0) out += u'-';
            else if (aSection[i + 1] == u'+') out += u'+';
            const QString number = QString::number(std::abs(e));
            if (number.size() < aPicture.ExpDigits) out += QString(aPicture.ExpDigits - number.size(), u'0');
            out += number;
            ++i; // the sign
            exponent = true;
        } else {
            out += c;
        }
    }
    if (!leadingDone) writeLeading();
    return out;
}

} // namespace

QString FormatFloat(const QString& aFormat, double aValue, const TFormatSettings& aSettings) {
    if (!std::isfinite(aValue) || aFormat.isEmpty()) return FloatToStrGeneral(aValue, 15, aSettings);
    const QList<QStringView> sections = Sections(aFormat);
    auto usable = [&](int aIndex) { return sections.size() > aIndex && !sections[aIndex].isEmpty(); };
    int index = 0;
    if (aValue < 0 && usable(1)) index = 1;
    if (aValue == 0 && usable(2)) index = 2;
    TPicture picture(sections[index]);
    const double magnitude = std::fabs(aValue);
    if (!picture.Scientific && magnitude >= 1e18) return FloatToStrGeneral(aValue, 15, aSettings);
    TDigits digits = picture.Scientific ? ScientificDigits(magnitude, picture) : FixedDigits(magnitude, picture);
    if (digits.Zero && aValue != 0 && index != 2 && usable(2)) {
        // Rounded away to nothing: the zero section.
        index = 2;
        picture = TPicture(sections[index]);
        digits = picture.Scientific ? ScientificDigits(0, picture) : FixedDigits(0, picture);
    }
    const bool minus = aValue < 0 && index == 0 && !digits.Zero;
    return WriteSection(sections[index], picture, std::move(digits), minus, aSettings);
}

// ---- one floating-point conversion ----------------------------------------------

QString FormatF(const QString& aFormat, double aValue, const TFormatSettings& aSettings) {
    auto invalid = [&] {
        throw FormulaException(
            Format(QStringLiteral("Format '%s' is not one floating-point conversion with text"), {aFormat}));
    };
    const qsizetype n = aFormat.size();
    int conversions = 0;
    auto number = [&](qsizetype& aI) {
        int value = 0;
        while (aI < n && aFormat[aI] >= u'0' && aFormat[aI] <= u'9') {
            value = value * 10 + (aFormat[aI].unicode() - u'0');
            if (value > 999) invalid();
            ++aI;
        }
    };
    for (qsizetype i = 0; i < n;) {
        if (aFormat[i++] != u'%') continue;
        if (i < n && aFormat[i] == u'%') {
            ++i;
            continue;
        }
        if (i < n && aFormat[i] == u'-') ++i;
        number(i);
        if (i < n && aFormat[i] == u'.') {
            ++i;
            number(i);
        }
        if (i >= n) invalid();
        const char16_t type = aFormat[i++].toLower().unicode();
        if (type != u'e' && type != u'f' && type != u'g' && type != u'n') invalid();
        ++conversions;
    }
    if (conversions != 1) invalid();
    // Checked above: the formatter gets nothing but text, "%%" and the one
    // conversion of its one argument.
    return Format(aFormat, {aValue}, aSettings);
}

// ---- date-times from text ---------------------------------------------------------

namespace {

class TDateScanner {
public:
    TDateScanner(const QString& aText, const TFormatSettings& aSettings) : fText(aText), fSettings(aSettings) {}

    bool DateTime(TDateTime& aValue) {
        TDateTime date = 0;
        TDateTime time = 0;
        fPos = 0;
        if (Date(date)) {
            Blanks();
            if (AtEnd()) {
                aValue = date;
                return true;
            }
            if (!Time(time)) return false;
            Blanks();
            if (!AtEnd()) return false;
            aValue = date >= 0 ? date + time : date - time;
            return true;
        }
        fPos = 0;
        if (!Time(time)) return false;
        Blanks();
        if (!AtEnd()) return false;
        aValue = time;
        return true;
    }

private:
    bool AtEnd() const { return fPos >= fText.size(); }
    void Blanks() {
        while (!AtEnd() && fText[fPos] == u' ') ++fPos;
    }
    bool Char(QChar aChar) {
        if (AtEnd() || fText[fPos] != aChar) return false;
        ++fPos;
        return true;
    }
    // Digits as a number (at most 9 of them); aDigits tells how many.
    bool Number(int& aValue, int& aDigits) {
        Blanks();
        aValue = 0;
        aDigits = 0;
        while (!AtEnd() && fText[fPos] >= u'0' && fText[fPos] <= u'9') {
            if (++aDigits > 9) return false;
            aValue = aValue * 10 + (fText[fPos].unicode() - u'0');
            ++fPos;
        }
        return aDigits > 0;
    }

    bool Date(TDateTime& aValue) {
        int numbers[3];
        int digits[3];
        int count = 0;
        if (!Number(numbers[0], digits[0])) return false;
        count = 1;
        while (count < 3 && Char(fSettings.DateSeparator)) {
            if (!Number(numbers[count], digits[count])) return false;
            ++count;
        }
        if (count < 2) return false;
        if (!AtEnd() && fText[fPos] != u' ') return false;
        // The order of day, month and year as the short date format has them.
        QString order;
        for (QChar c : fSettings.ShortDateFormat) {
            const QChar l = c.toLower();
            if ((l == u'd' || l == u'm' || l == u'y') && !order.contains(l)) order += l;
        }
        if (order.size() != 3) order = QStringLiteral("dmy");
        int year = -1, month = 0, day = 0, yearDigits = 4;
        int k = 0;
        for (QChar part : order) {
            if (part == u'y' && count == 2) continue; // no year written
            if (part == u'y') {
                year = numbers[k];
                yearDigits = digits[k];
            } else if (part == u'm') {
                month = numbers[k];
            } else {
                day = numbers[k];
            }
            ++k;
        }
        int nowYear, nowMonth, nowDay;
        DecodeDate(Now(), nowYear, nowMonth, nowDay);
        if (year < 0) {
            year = nowYear;
        } else if (yearDigits <= 2) {
            // Within 50 years before or after now.
            const int threshold = nowYear - 50;
            year += threshold / 100 * 100;
            if (year < threshold) year += 100;
        }
        return TryEncodeDate(year, month, day, aValue);
    }

    bool Time(TDateTime& aValue) {
        int hour, minute, second = 0, msec = 0, digits;
        if (!Number(hour, digits) || !Char(fSettings.TimeSeparator) || !Number(minute, digits)) return false;
        if (Char(fSettings.TimeSeparator)) {
            if (!Number(second, digits)) return false;
            if (Char(u'.') && !Number(msec, digits)) return false;
        }
        Blanks();
        // A 12-hour clock: 12 AM is midnight, 12 PM noon.
        const bool am = Suffix(fSettings.TimeAMString) || Suffix(QStringLiteral("AM"));
        const bool pm = !am && (Suffix(fSettings.TimePMString) || Suffix(QStringLiteral("PM")));
        if (am || pm) {
            if (hour == 0 || hour > 12) return false;
            hour = hour % 12 + (pm ? 12 : 0);
        }
        return TryEncodeTime(hour, minute, second, msec, aValue);
    }

    bool Suffix(const QString& aText) {
        if (aText.isEmpty() || !QStringView(fText).mid(fPos).startsWith(aText, Qt::CaseInsensitive)) return false;
        fPos += aText.size();
        return true;
    }

    const QString& fText;
    const TFormatSettings& fSettings;
    qsizetype fPos = 0;
};

} // namespace

bool TryStrToDateTime(const QString& aText, TDateTime& aValue, const TFormatSettings& aSettings) {
    const QString text = aText.trimmed();
    return TDateScanner(text, aSettings).DateTime(aValue);
}

} // namespace dunel
