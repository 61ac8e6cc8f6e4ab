/*
 * Pins down how value texts are read and shown: the integer rule with its stop positions, numbers
 * with either decimal separator, and the display formats that are accepted or refused. Expected
 * texts are built with the running locale's separator, so the same tables hold under a "," locale
 * too. Refusals are compared as one text of exception class and message.
 */
#include "orn/model/valuetext.h"
#include "foundation/formatsettings.h"
#include "testing/exceptiontext.h"
#include "testing/localerun.h"
#include "testing/qtprint.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace dunel;

namespace {

// The user's decimal separator: the suite also runs under a "," locale.
QString Sep() { return QString(DefaultFormatSettings().DecimalSeparator); }

// The expected text is the exception's class name, a colon and the message, which quotes the
// format unchanged, even an empty one.
QString InvalidFormat(const QString& aFormat) {
    return QStringLiteral("EConvertError:Format '") + aFormat + QStringLiteral("' invalid or incompatible with argument");
}

} // namespace

TEST(ValueText, TheLocaleRunIsReallyAnotherLocale) { ExpectTheLocaleRunIsReal(Sep()); }

TEST(ValueText, IntegerTextRule) {
    struct Case {
        const char* text;
        int32_t position; // 0: read
        int32_t value;
    };
    // Positions are 1-based and count blanks, signs and prefixes. "2147483648" stops at 10, the
    // digit that leaves the 32-bit range; "-2147483649" stops at 11 because the sign takes a
    // place. Blanks are skipped in front only, so "1 " stops at 2.
    const Case cases[] = {
        {"0", 0, 0},
        {"  -12", 0, -12},
        {"+7", 0, 7},
        {"2147483647", 0, INT32_MAX},
        {"-2147483648", 0, INT32_MIN},
        {"$FF", 0, 255},
        {"x10", 0, 16},
        {"X10", 0, 16},
        {"0x7fffffff", 0, INT32_MAX},
        {"0XFFFFFFFF", 0, -1},
        {"-$10", 0, -16},
        {"$000000001", 10, 0}, // a ninth hex digit
        {"", 1, 0},
        {"   ", 4, 0},
        {"+", 2, 0},
        {"12a", 3, 0},
        {"2147483648", 10, 0},
        {"-2147483649", 11, 0},
        {"$", 2, 0},
        {"0x", 3, 0},
        {"$1G", 3, 0},
        {"1 ", 2, 0},
        {"1.5", 2, 0},
        {"--1", 2, 0},
    };
    for (const Case& c : cases) {
        // No case reads as 12345, so a failed read that touched the output would show.
        int32_t value = 12345;
        EXPECT_EQ(ParseIntegerText(QString::fromLatin1(c.text), value), c.position) << c.text;
        EXPECT_EQ(value, c.position == 0 ? c.value : 12345) << c.text;
    }
}

TEST(ValueText, NumbersTakeEitherSeparatorWhateverTheLocale) {
    for (const char* text : {"12.5", "12,5", " 12.5 ", "1.25e1"}) {
        double value = 0;
        EXPECT_TRUE(TryValueTextToFloat(QString::fromLatin1(text), value)) << text;
        EXPECT_EQ(value, 12.5) << text;
    }
    double value = 0;
    // Either separator may stand for the decimal point, but not both in one text: "1,2.5" is
    // refused, not read as 12.5.
    EXPECT_FALSE(TryValueTextToFloat(QStringLiteral("1,2.5"), value));
    EXPECT_FALSE(TryValueTextToFloat(QString(), value));
    EXPECT_EQ(ExceptionText([] { ValueTextToFloat(QStringLiteral("abc")); }),
              QStringLiteral("EConvertError:Значение 'abc' не является числом!"));
}

TEST(ValueText, DisplayFormats) {
    struct Case {
        const char* format;
        double value;
        QString text;
    };
    const QString s = Sep();
    // Ties round away from zero: 2.5 without decimals gives 3, -4.25 with one gives -4.3. For e
    // and g the precision counts significant digits: 1234.5 with 3 gives 1.23E+003. Without a
    // precision f shows two decimals, so "%255f" of 0 is 251 blanks plus the four characters of
    // "0.00".
    const Case cases[] = {
        {"%.3f", 10, "10" + s + "000"},
        {"%f", 2.5, "2" + s + "50"},
        {"%.0f", 2.5, "3"},
        {"%.1f °C", -4.25, "-4" + s + "3 °C"},
        {"t=%8.2f|", 3.14159, "t=    3" + s + "14|"},
        {"t=%-8.2f|", 3.14159, "t=3" + s + "14    |"},
        {"%0:.2f", 1, "1" + s + "00"},
        {"100%% = %.1F", 7, "100% = 7" + s + "0"},
        {"%.3e", 1234.5, "1" + s + "23E+003"},
        {"%g", 0.5, "0" + s + "5"},
        {"%.4g", 123456, "1" + s + "235E5"},
        {"%.40f", 1, "1" + s + QString(18, u'0')}, // at most 18 decimals
        {"%255f", 0, QString(251, u' ') + "0" + s + "00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFloatValue(QString::fromUtf8(c.format), c.value, DefaultFormatSettings()), c.text) << c.format;

    // Thousands and the separators of the settings given.
    TFormatSettings comma = FixedFormatSettings();
    comma.DecimalSeparator = u',';
    comma.ThousandSeparator = u' ';
    EXPECT_EQ(FormatFloatValue(QStringLiteral("%.2n"), 1234567.891, comma), QStringLiteral("1 234 567,89"));
    EXPECT_EQ(FormatFloatValue(QStringLiteral("%.2f"), 1.5, FixedFormatSettings()), QStringLiteral("1.50"));
    // The money form carries the number.
    EXPECT_TRUE(FormatFloatValue(QStringLiteral("%m"), 12, DefaultFormatSettings()).contains(QStringLiteral("12")));
}

// Width 256 is refused here while 255 passes in DisplayFormats, which fixes the border. Length
// modifiers as in "%lf" are refused too, although C would accept them.
TEST(ValueText, HostileDisplayFormatsAreRefused) {
    // Package texts get one floating-point conversion and nothing else.
    for (const char* format : {"", "abc", "%%", "%d", "%s", "%x", "%u", "%p", "%.3f %.3f", "%f%f", "%1:f", "%*f",
                               "%.*f", "%", "%5", "%.3", "%+f", "%#f", "% f", "%-", "%8-f", "%256f", "%.256f",
                               "%99999999999f", "%n%s", "%ls", "%lf", "%Lf", "%hf", "%qf"}) {
        const QString text = QString::fromLatin1(format);
        EXPECT_EQ(ExceptionText([&] { FormatFloatValue(text, 1, DefaultFormatSettings()); }), InvalidFormat(text)) << format;
    }
}
