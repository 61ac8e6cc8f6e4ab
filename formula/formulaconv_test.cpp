#include "formula/formulaconv.h"

#include "foundation/formatsettings.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>
#include <limits>

using namespace dunel;

namespace {

TFormatSettings Settings(const char* aShortDateFormat, char16_t aDateSeparator) {
    TFormatSettings s;
    s.DecimalSeparator = u',';
    s.ThousandSeparator = u' ';
    s.DateSeparator = aDateSeparator;
    s.TimeSeparator = u':';
    s.ShortDateFormat = QString::fromLatin1(aShortDateFormat);
    return s;
}

} // namespace

TEST(FormulaConversions, Pictures) {
    const TFormatSettings settings = Settings("dd.mm.yyyy", u'.');
    struct Case { const char* picture; double value; const char* text; };
    const Case cases[] = {
        {"0", 1.5, "2"}, {"0", 2.5, "3"}, {"0", -0.4, "0"}, {"0", -0.5, "-1"}, {"#", 0, ""}, {"0.00", 0, "0,00"},
        {"#.##", 0.5, ",5"}, {"0.##", 1.1, "1,1"}, {"0.##", 2, "2"}, {"00.000", 1.5, "01,500"}, {".00", 12.5, "12,50"},
        {"#,##0", 1234567, "1 234 567"}, {"#,##0.00", -1234.5, "-1 234,50"}, {"0,0", 1234, "1 234"}, {"#,##0", 12, "12"},
        {"000-000", 123456, "123-456"}, {"0-0", 123456, "12345-6"}, {"abc", 5, "abc5"}, {"'#'0", 5, "#5"},
        {"\"a;b\"0", 5, "a;b5"}, {"0 V", 12, "12 V"},
        {"0.00E+00", 12345, "1,23E+04"}, {"0.00E-00", 12345, "1,23E04"}, {"0.00e+0", 0.00012345, "1,23e-4"},
        {"##0.0E+0", 12346, "123,5E+2"}, {"0.0E+00", 0, "0,0E+00"}, {"0.0E+0", -2500, "-2,5E+3"},
        {"0;(0)", -5, "(5)"}, {"0;(0);zero", 0, "zero"}, {"0;;zero", -5, "-5"}, {"0.0;(0.0);zero", -0.04, "zero"},
        {"0.0", -0.04, "0,0"}, {"0;(0)", 5, "5"},
        {"0.0000000000000000000000000", 1.5, "1,5000000000000000000000000"},
        {"", 1234.5, "1234,5"}, {"0", 1e20, "1E20"}, {"0", std::numeric_limits<double>::infinity(), "INF"},
        {"0.00", std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFloat(QString::fromUtf8(c.picture), c.value, settings), QString::fromUtf8(c.text))
            << c.picture << " " << c.value;
}

// Pictures ask for more digits than a double holds: past 18 significant
// digits the places are filled with zeros, however many there are.
TEST(FormulaConversions, LongPicturesWithAnExponent) {
    const TFormatSettings settings = Settings("dd.mm.yyyy", u'.');
    auto text = [](const char* aBefore, int aCount, char16_t aRepeated, const char* aAfter) {
        return QString::fromLatin1(aBefore) + QString(aCount, aRepeated) + QString::fromLatin1(aAfter);
    };
    struct Case { QString picture; double value; QString text; };
    const Case cases[] = {
        {text("0.", 59, u'0', "E+00"), 1, text("1,", 59, u'0', "E+00")},
        {text("0.", 30, u'0', "E+0"), 1.0 / 3, text("3,33333333333333315", 13, u'0', "E-1")},
        {text("", 70, u'0', "E+0"), 5, text("5", 69, u'0', "E-69")},
        {text("0.", 400, u'#', "E-000"), 4.9406564584124654e-324, QStringLiteral("4,94065645841246544E-324")},
        {text("0.", 1000, u'0', "E+0"), 0, text("0,", 1000, u'0', "E+0")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFloat(c.picture, c.value, settings), c.text) << c.picture.size() << " " << c.value;
}

TEST(FormulaConversions, DateTimesFromText) {
    const TFormatSettings dmy = Settings("dd.mm.yyyy", u'.');
    const TDateTime day = EncodeDate(2024, 3, 5);
    int year, month, dayOfMonth;
    DecodeDate(Now(), year, month, dayOfMonth);
    struct Case { const char* text; bool ok; TDateTime value; };
    const Case cases[] = {
        {"05.03.2024", true, day}, {" 5.3.2024 ", true, day}, {"5.3.24", true, day},
        {"5.3", true, EncodeDate(year, 3, 5)},
        {"05.03.2024 14:07", true, day + EncodeTime(14, 7, 0, 0)},
        {"05.03.2024 14:07:09.250", true, day + EncodeTime(14, 7, 9, 250)},
        {"14:07:09", true, EncodeTime(14, 7, 9, 0)}, {"2:30 pm", true, EncodeTime(14, 30, 0, 0)},
        {"12:00 AM", true, 0}, {"12:15 PM", true, EncodeTime(12, 15, 0, 0)},
        {"13:00 PM", false, 0}, {"25:00", false, 0}, {"05.03.2024x", false, 0}, {"05/03/2024", false, 0},
        {"", false, 0}, {"05.03.2024 14", false, 0}, {"31.02.2024", false, 0}, {"5", false, 0},
        {"05.03.2024 14:07 junk", false, 0}, {"1234567890.1.1", false, 0},
    };
    for (const Case& c : cases) {
        TDateTime value = -1;
        EXPECT_EQ(TryStrToDateTime(QString::fromUtf8(c.text), value, dmy), c.ok) << c.text;
        if (c.ok) {
            EXPECT_NEAR(value, c.value, 1e-9) << c.text;
        }
    }
    TDateTime value;
    ASSERT_TRUE(TryStrToDateTime(QStringLiteral("2024-03-05"), value, Settings("yyyy-mm-dd", u'-')));
    EXPECT_EQ(value, day);
    ASSERT_TRUE(TryStrToDateTime(QStringLiteral("03/05/2024"), value, Settings("MM/dd/yyyy", u'/')));
    EXPECT_EQ(value, day);
}
