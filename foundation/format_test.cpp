/*
 * Checks text formatting, number and date conversion and string helpers, mostly by running tables
 * of inputs against exact expected text. Expectations that depend on separators mostly use fixed
 * settings, adjusted where a case needs it, so the results do not follow the machine's locale. One
 * test changes the process-wide locale and puts it back, because the tests share one process.
 */
#include "foundation/datetime.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"
#include "testing/localenumbers.h"

#include <QLocale>
#include <clocale>
#include <cmath>
#include <functional>
#include <string>
#include <gtest/gtest.h>

using namespace dunel;

TEST(Format, Placeholders) {
    // Arguments sit in a vector because an initializer_list does not own its elements and could
    // not be kept in a table; FormatV takes the pointer and count directly.
    struct Case { QString fmt; std::vector<TFormatArg> args; QString expected; };
    // Several rows pin rounding: 2.5 at no decimals gives 3, so halves go away from zero, and 0.15
    // at one decimal gives 0.2 although the stored double lies slightly below 0.15. A negative
    // number that rounds to zero loses its minus sign. The last row shows that placeholders inside
    // an argument are not expanded again.
    const std::vector<Case> cases = {
        {"%s: \"%s\" not assigned!", {QString("TList"), QString("aX")}, "TList: \"aX\" not assigned!"},
        {"%d", {42}, "42"},
        {"%d", {-42}, "-42"},
        {"%.3d", {7}, "007"},
        {"%.3d", {-7}, "-007"},
        {"%.6d", {12}, "000012"},
        {"%.4X", {0xABu}, "00AB"},
        {"%.2X", {uint8_t(5)}, "05"},
        {"%x", {255}, "FF"},
        {"%x", {-1}, "FFFFFFFF"},
        {"%x", {int64_t(-1)}, "FFFFFFFFFFFFFFFF"},
        {"%u", {-1}, "4294967295"},
        {"%5s|%-5s|", {QString("ab"), QString("cd")}, "   ab|cd   |"},
        {"%.2s", {QString("abcdef")}, "ab"},
        {"%1:s %0:s %s", {QString("a"), QString("b")}, "b a b"},
        {"100%%", {}, "100%"},
        {"%*d", {4, 7}, "   7"},
        {"%.2f", {3.14159}, "3.14"},
        {"%f", {2.5}, "2.50"},
        {"%.0f", {2.5}, "3"},
        {"%.1f", {0.15}, "0.2"},
        {"%.2f", {-0.001}, "0.00"},
        {"%.2f", {9.999}, "10.00"},
        {"%.3f", {0.0004}, "0.000"},
        {"%.3f", {0.0005}, "0.001"},
        {"%.1f", {1e20}, "100000000000000000000.0"},
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%g", {0.1}, "0.1"},
        {"%e", {1234.5}, "1.23450000000000E+003"},
        {"%s", {QChar(u'Ж')}, "Ж"},
        {"%s", {QStringLiteral("%d %s")}, "%d %s"},
    };
    TFormatSettings fs = FixedFormatSettings();
    // Set explicitly because the %n row expects commas between the thousands.
    fs.ThousandSeparator = u',';
    for (const auto& c : cases)
        EXPECT_EQ(FormatV(c.fmt, c.args.data(), int(c.args.size()), fs), c.expected) << c.fmt.toStdString();
}

// The message quotes the complete format string, not just the placeholder that failed. FAIL()
// right after a call makes the test fail when nothing is thrown.
TEST(Format, MismatchesRaiseConvertError) {
    const QString invalid = QStringLiteral("Format '%d' invalid or incompatible with argument");
    try {
        Format("%d", {QString("x")});
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), invalid);
    }
    // The argument kind must match the letter in both directions: an integer is neither text nor a
    // float, and 2.0 is not an integer even though its value is whole.
    EXPECT_THROW(Format("%s", {5}), EConvertError);
    EXPECT_THROW(Format("%f", {5}), EConvertError);
    EXPECT_THROW(Format("%d", {2.0}), EConvertError);
    EXPECT_THROW(Format("%q", {5}), EConvertError);
    EXPECT_THROW(Format("abc%", {}), EConvertError);
    try {
        // The first %s uses up the only argument, so the second one raises the separate "No
        // argument" message.
        Format("%s %s", {QString("a")});
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No argument for format '%s %s'"));
    }
}

TEST(Numbers, GeneralFormatAndReader) {
    struct Case { double v; const char* text; };
    // Output keeps 15 significant digits, so 123456789012345678 becomes 1.23456789012346E17. The
    // rows also fix where the exponent form starts: 1e14 is written out while 1e15 is not, and
    // 0.0001 is plain while 0.00001 is 1E-5.
    const Case cases[] = {
        {0, "0"},          {1, "1"},           {-1.5, "-1.5"},     {0.1, "0.1"},
        {1e20, "1E20"},    {1e15, "1E15"},     {1e14, "100000000000000"},
        {1.5e-7, "1.5E-7"}, {0.0001, "0.0001"}, {0.00001, "1E-5"},
        {123456789012345678.0, "1.23456789012346E17"}, {3.14159265358979, "3.14159265358979"},
        {1.0 / 3.0, "0.333333333333333"}, {2.675, "2.675"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToStr(c.v), QString::fromLatin1(c.text)) << c.text;
        // Compared with the parsed text and not with the original value, since a text cut to 15
        // digits, such as that of 1/3, need not read back to the same double.
        EXPECT_DOUBLE_EQ(StrToFloat(QString::fromLatin1(c.text)), CLocaleDouble(c.text)) << c.text;
    }
    EXPECT_EQ(FloatToStr(std::nan("")), "NAN");
    EXPECT_EQ(FloatToStr(-INFINITY), "-INF");
    double v;
    // Spaces around the number are accepted, while the list of bad texts below shows that a space
    // inside it is not.
    EXPECT_TRUE(TryStrToFloat(" 12.5e3 ", v));
    EXPECT_EQ(v, 12500);
    // A comma is refused as the decimal separator here, as are an empty text, a second point, an
    // exponent without digits and a doubled sign.
    for (const char* bad : {"", "1,5", "1.2.3", "abc", "1e", "--1", "1 2"}) EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
    try {
        StrToFloat("1,5");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Значение '1,5' не является числом!"));
    }
}

// The conversion errors reach the user (an edit box, a value shown as a
// time, a formula's result): they say in Russian what the text is not.
TEST(Numbers, ConversionErrorsSayInRussianWhatTheTextIsNot) {
    // Each conversion is wrapped in a callable so that functions with different signatures can
    // share one loop. The date row uses 30 February and the time row hour 24, both just past the
    // valid range.
    const struct {
        const char* What;
        std::function<void()> Convert;
        const char* Message;
    } cases[] = {
        {"float", [] { StrToFloat(QStringLiteral("1,5")); }, "Значение '1,5' не является числом!"},
        {"float", [] { StrToFloat(QStringLiteral("abc")); }, "Значение 'abc' не является числом!"},
        {"integer", [] { StrToInt(QStringLiteral("zz")); }, "Значение 'zz' не является целым числом!"},
        {"int64", [] { StrToInt64(QStringLiteral("1.5")); }, "Значение '1.5' не является целым числом!"},
        {"date", [] { EncodeDate(2024, 2, 30); }, "Недопустимые год, месяц или день даты!"},
        {"time", [] { EncodeTime(24, 0, 0, 0); }, "Недопустимые часы, минуты, секунды или миллисекунды времени!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        try {
            c.Convert();
            // ADD_FAILURE records the problem without leaving the function, so the remaining rows
            // still run.
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.Message));
        }
    }
    // These two helpers return their text and throw nothing, so they are compared directly.
    EXPECT_EQ(NotATimeMessage(QStringLiteral("abc")), QStringLiteral("Значение 'abc' не является временем!"));
    EXPECT_EQ(NotADateTimeMessage(QStringLiteral("31.02")), QStringLiteral("Значение '31.02' не является датой и временем!"));
}

TEST(Numbers, IndependentOfTheUsersLocale) {
    // The fixed settings stay '.' whatever the locale says.
    const QLocale saved;
    // The process's own locale comes back afterwards: the tests after this
    // one run under it.
    const std::string savedC = setlocale(LC_ALL, nullptr);
    // Qt and the C library keep separate locales, so both are switched to one that writes a
    // decimal comma. If the system lacks ru_RU.UTF-8, setlocale changes nothing and only the Qt
    // half is in effect.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    setlocale(LC_ALL, "ru_RU.UTF-8");
    EXPECT_EQ(FloatToStr(1234.5), "1234.5");
    EXPECT_EQ(StrToFloat("1234.5"), 1234.5);
    EXPECT_EQ(Format("%.2f", {1.5}, FixedFormatSettings()), "1.50");
    EXPECT_EQ(FixedFormatSettings().DecimalSeparator, QChar(u'.'));
    // A comma is used when the caller's settings ask for it, both for writing and for reading.
    TFormatSettings comma = FixedFormatSettings();
    comma.DecimalSeparator = u',';
    EXPECT_EQ(FloatToStr(1234.5, comma), "1234,5");
    EXPECT_EQ(StrToFloat("1234,5", comma), 1234.5);
    // Restored from a std::string copy, because the buffer returned by setlocale may be
    // overwritten by later calls. The checks above are EXPECT and not ASSERT, so a failed one
    // still reaches this point.
    setlocale(LC_ALL, savedC.c_str());
    QLocale::setDefault(saved);
}

TEST(Numbers, Integers) {
    // The value field counts only when ok is true; rejected rows carry a placeholder 0.
    struct Case { const char* text; bool ok; int32_t value; };
    // Hexadecimal input may begin with $, 0x or x and covers the full 32-bit pattern, so $FFFFFFFF
    // reads as -1. Decimal input must fit the signed range, so 2147483648 is refused. A leading
    // space is allowed but a trailing one is not.
    const Case cases[] = {
        {"0", true, 0},        {"-12", true, -12},         {"+7", true, 7},
        {"$FF", true, 255},    {"0x1f", true, 31},         {"x10", true, 16},
        {"$FFFFFFFF", true, -1}, {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"", false, 0},          {"12a", false, 0},
        {"$", false, 0},       {"1 ", false, 0},           {" 5", true, 5},
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(StrToIntDef("zz", -3), -3);
    try {
        StrToInt("zz");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Значение 'zz' не является целым числом!"));
    }
    // The second argument is a minimum width: AB is padded to four digits, and 12345 stays whole
    // although only two were asked for.
    EXPECT_EQ(IntToHex(0xAB, 4), "00AB");
    EXPECT_EQ(IntToHex(0x12345, 2), "12345");
}

// Dates and times on screen are in the program's Russian format whatever
// the system's locale (English month names under the C locale before).
TEST(DateTime, TextOnScreenIsInTheRussianFormat) {
    const TDateTime value = EncodeDateTime(2026, 12, 14, 17, 17, 14, 0);
    EXPECT_EQ(DateTimeToStr(value), "14.12.2026 17:17:14");
    EXPECT_EQ(DateToStr(value), "14.12.2026");
    EXPECT_EQ(TimeToStr(value), "17:17:14");
    // With the time of day at midnight only the date is written, without 00:00:00.
    EXPECT_EQ(DateTimeToStr(DateOf(value)), "14.12.2026");
    // The month is expected in the genitive, as Russian requires after a day number.
    EXPECT_EQ(FormatDateTime("d mmmm yyyy, dddd", value), "14 декабря 2026, понедельник");
}

TEST(DateTime, EncodingDecodingAndFixedText) {
    // Dates count whole days from 1899-12-30, so 1 January 1900 is 2, and the time of day is the
    // fraction.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(2026, 12, 13), 46369.0);
    const TDateTime dt = EncodeDateTime(2024, 2, 29, 13, 5, 9, 7);
    int y, m, d, h, n, s, z;
    DecodeDateTime(dt, y, m, d, h, n, s, z);
    EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, z}), std::vector<int>({2024, 2, 29, 13, 5, 9, 7}));
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", dt, FixedFormatSettings()), "29.02.2024 13:05:09.007");
    EXPECT_EQ(DateToStr(dt, FixedFormatSettings()), "29.02.2024");
    // Before the epoch the time stays a positive fraction: -1.25 is 1899-12-29 06:00.
    DecodeDateTime(-1.25, y, m, d, h, n, s, z);
    EXPECT_EQ(std::vector<int>({y, m, d, h}), std::vector<int>({1899, 12, 29, 6}));
    // The whole part, -1, selects the day before the epoch and .25 adds six hours to it; the
    // fraction is not subtracted.
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    // Weekdays are numbered from 1 for Sunday.
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 13)), 1); // a Sunday
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_EQ(MilliSecondsBetween(IncMilliSecond(dt, 1500), dt), 1500);
    // Exact equality: the conversion to QDateTime and back must keep the 7 milliseconds.
    EXPECT_EQ(FromQDateTime(ToQDateTime(dt)), dt);
    // Rounding to the millisecond carries into the next day.
    DecodeDateTime(EncodeDate(2020, 1, 1) - 1e-10, y, m, d, h, n, s, z);
    // 1e-10 of a day is about 8.6 microseconds, far less than half a millisecond, so the time
    // rounds up to midnight and the day, month and year must all move with it.
    EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, z}), std::vector<int>({2020, 1, 1, 0, 0, 0, 0}));
}

TEST(DateTime, FormatTextsQuotesAndRuns) {
    const TDateTime dt = EncodeDateTime(2024, 2, 29, 13, 5, 9, 7);
    struct Case { QString format; QString text; };
    // Quoted text is copied literally, an unclosed quote runs to the end, and empty quotes vanish.
    // The am/pm and a/p marks switch hours to the 12-hour clock, so 13 becomes 01 or 1. The
    // letters mm mean minutes after hh but the month between year and day, and letter case does
    // not matter.
    const Case cases[] = {
        {QStringLiteral("\"y\"yy 'h'h"), QStringLiteral("y24 h13")}, {QStringLiteral("hh:mm am/pm"), QStringLiteral("01:05 pm")},
        {QStringLiteral("h a/p"), QStringLiteral("1 p")}, {QStringLiteral("yyyy'open"), QStringLiteral("2024open")},
        {QStringLiteral("\"\"''x"), QStringLiteral("x")}, {QStringLiteral("YyYy-Mm-dD"), QStringLiteral("2024-02-29")},
        // Long runs come out as a short one does.
        {QString(65535, u'"'), QString()}, {QString(65536, u'\''), QString()}, {QString(65536, u'x'), QString(65536, u'x')},
        {QString(65535, u'm'), QStringLiteral("February")}, {QString(65535, u'/'), QString(65535, u'.')},
    };
    TFormatSettings settings = FixedFormatSettings();
    // All twelve names are the same, so this checks that the long name is used but not which month
    // is looked up.
    settings.LongMonthNames = QStringList(12, QStringLiteral("February"));
    // The label shown on failure is cut to 20 characters because some formats are 65536 long.
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(c.format, dt, settings), c.text) << c.format.left(20).toStdString();
}

TEST(Strings, TwoCaseFoldings) {
    // UpperCase changes only Latin letters and leaves Cyrillic alone, while AnsiUpperCase changes
    // both. SameText and AnsiSameText divide in the same way.
    EXPECT_EQ(UpperCase(QStringLiteral("abc-жёz")), QStringLiteral("ABC-жёZ"));
    EXPECT_EQ(AnsiUpperCase(QStringLiteral("abc-жёz")), QStringLiteral("ABC-ЖЁZ"));
    EXPECT_TRUE(SameText("Sensor", "SENSOR"));
    EXPECT_FALSE(SameText(QStringLiteral("Блок"), QStringLiteral("БЛОК")));
    EXPECT_TRUE(AnsiSameText(QStringLiteral("Блок"), QStringLiteral("БЛОК")));
    // By character code 'a' (97) comes after 'B' (66), so a negative result shows that case is
    // ignored in ordering.
    EXPECT_LT(CompareText("a", "B"), 0);
    // The key of AnsiSameText folds every character as the comparison does.
    for (char32_t c = 1; c < 0x30000; ++c) {
        // Surrogate code points are not characters on their own and have no valid one-character
        // string.
        if (c >= 0xD800 && c < 0xE000) continue;
        const QString one = QString::fromUcs4(&c, 1);
        // ASSERT stops at the first mismatch, which keeps a broken folding from printing a failure
        // for thousands of characters.
        ASSERT_EQ(AnsiSameTextKey(one), one.toCaseFolded()) << uint32_t(c);
        // Two keys must be equal exactly when AnsiSameText calls the texts equal, tested on each
        // character and its upper-case form, including those whose upper case does not fold back
        // to the same text.
        ASSERT_EQ(AnsiSameTextKey(one) == AnsiSameTextKey(one.toUpper()), AnsiSameText(one, one.toUpper())) << uint32_t(c);
    }
    EXPECT_EQ(AnsiSameTextKey(QStringLiteral("Величина 10, Km")), QStringLiteral("величина 10, km"));
    // Positions start at 1, which leaves 0 free to mean not found. Copy counts its start in the
    // same way, so 2 and 3 select bcd.
    EXPECT_EQ(Pos("b", "abc"), 2);
    EXPECT_EQ(Pos("z", "abc"), 0);
    EXPECT_EQ(Copy("abcdef", 2, 3), "bcd");
    EXPECT_EQ(Trim(QString(" \t x \n")), "x");
    // With the last argument true the search ignores case, so both X and x are replaced.
    EXPECT_EQ(StringReplaceAll("aXbxc", "x", "-", true), "a-b-c");
}
