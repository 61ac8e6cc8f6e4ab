/*
 * Checks how a value text becomes the text shown and where a number text stands. Tables of inputs
 * and expected results go through ShowValueText, GroupDigits and SimpleParamPopupLines; the last
 * test measures NumberTextRect and NumberTextFlags with the test font. Expected texts with a
 * decimal point pass through Local, so they follow the separator in use. The checks are EXPECT
 * ones, so a failing row does not stop those after it.
 */
#include "indicators/library/paramvaluetext.h"
#include "indicators/library/simpleparamindicator.h"

#include "foundation/formatsettings.h"
#include "testing/qstringprint.h"
#include "testing/testfont.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// A decimal number as the user's locale writes it.
QString Local(const char* aText) {
    return QString::fromLatin1(aText).replace(u'.', DefaultFormatSettings().DecimalSeparator);
}

} // namespace

TEST(ParamValueText, NumbersTimesAndTextsAsShown) {
    // An empty setting is not the same as 0. In the rows for 3.14159, base 0 without decimals and
    // 2 decimals without a base both leave the text alone; it takes both settings to reach
    // slDecimal.
    const std::optional<int> none;
    const struct {
        int Kind;
        const char* Value;
        std::optional<int> Base, Decimals;
        // In bytes: one byte pads to 2 hexadecimal or 8 binary digits. For positive values this is
        // a minimum, so 300 in one byte keeps its third digit (1 2C), while -300 does not fit and
        // is shown in 64 bits.
        int Size;
        QString Shown;
        TShownLayout Layout;
    } cases[] = {
        // Nothing to show, and texts left alone.
        {kValueAsNumber, "", 1, none, 2, "<нет>", slPlain},
        {kValueAsText, "", none, none, 2, "<нет>", slPlain},
        {kValueAsText, "Ошибка 7", 1, 2, 2, "Ошибка 7", slPlain},
        {5, "abc", 1, none, 2, "abc", slPlain},
        {kValueAsNumber, "3.14159", none, 2, 2, "3.14159", slPlain},
        {kValueAsNumber, "3.14159", 0, none, 2, "3.14159", slPlain},
        // Decimal with decimals: rounded, in the user's locale.
        {kValueAsNumber, "3.14159", 0, 2, 2, Local("3.14"), slDecimal},
        {kValueAsNumber, "-2.4", 0, 0, 2, "-2", slDecimal},
        {kValueAsNumber, "7,26", 0, 1, 2, Local("7.3"), slDecimal},
        {kValueAsNumber, "abc", 0, 1, 2, Local("0.0"), slDecimal},
        // Hexadecimal and binary: padded to the parameter's width, grouped.
        {kValueAsNumber, "10", 1, none, 2, "00 0A", slDigits},
        {kValueAsNumber, "5", 2, none, 1, "0000 0101", slDigits},
        {kValueAsNumber, "5", 9, none, 1, "0000 0101", slDigits},
        {kValueAsNumber, "300", 1, none, 1, "1 2C", slDigits},
        {kValueAsNumber, "2.5", 1, none, 1, "02", slDigits},
        {kValueAsNumber, "3.5", 1, none, 1, "04", slDigits},
        {kValueAsNumber, "abc", 1, none, 1, "00", slDigits},
        {kValueAsNumber, "48879", 1, none, 0, "BE EF", slDigits},
        // Negative numbers are their two's complement in the width.
        {kValueAsNumber, "-1", 1, none, 2, "FF FF", slDigits},
        {kValueAsNumber, "-1", 1, none, 1, "FF", slDigits},
        {kValueAsNumber, "-2", 2, none, 1, "1111 1110", slDigits},
        {kValueAsNumber, "-300", 1, none, 1, "FF FF FF FF FF FF FE D4", slDigits},
        // Times: hours unbounded, "," read as ".", the sign in front.
        {kValueAsTime, "3725.4", 1, 2, 2, "1:02:05", slPlain},
        {kValueAsTime, "3725,4", none, none, 2, "1:02:05", slPlain},
        {kValueAsTime, "90000.5", none, none, 2, "25:00:00", slPlain},
        {kValueAsTime, "", none, none, 2, "0:00:00", slPlain},
        {kValueAsTime, "-90", none, none, 2, "-0:01:30", slPlain},
        {kValueAsTime, "-1", none, none, 2, "0:00:00", slPlain},
        {kValueAsTime, "zwei", none, none, 2, "<Значение 'zwei' не является временем!>", slPlain},
        {kValueAsTime, "1e300", none, none, 2, "<1e300>", slPlain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Kind << " \"" << c.Value << "\"");
        // The value is read as UTF-8 because one row holds Cyrillic text, which fromLatin1 would
        // garble.
        const TShownValue shown =
            ShowValueText(c.Kind, QString::fromUtf8(c.Value), TNumberFormat{.Base = c.Base, .Decimals = c.Decimals}, c.Size);
        EXPECT_EQ(shown.Text, c.Shown);
        EXPECT_EQ(shown.Layout, c.Layout);
    }
}

// A short group ends up in front: A1B by 2 is cut before 1B. An empty text, or one shorter than
// the group, gets no space.
TEST(ParamValueText, GroupsFromTheRight) {
    const struct {
        const char* Text;
        int Group;
        const char* Grouped;
    } cases[] = {{"0A1B", 2, "0A 1B"}, {"00000101", 4, "0000 0101"}, {"A1B", 2, "A 1B"}, {"", 2, ""}, {"7", 4, "7"}};
    for (const auto& c : cases) EXPECT_EQ(GroupDigits(QString::fromLatin1(c.Text), c.Group), QString::fromLatin1(c.Grouped)) << c.Text;
}

// The lines come as decimal, hexadecimal, binary: 200 in one byte is C8 and 1100 1000. For 3,14159
// the decimal line keeps two decimals, while the other two show the value rounded to 3.
TEST(ParamValueText, PopupLinesInEveryBase) {
    const struct {
        const char* Value;
        int Decimals, Size;
        QStringList Lines;
    } cases[] = {
        {"200", 0, 1, {"200", "C8", "1100 1000"}},
        {"-1", 0, 4, {"-1", "FF FF FF FF", "1111 1111 1111 1111 1111 1111 1111 1111"}},
        // The decimal line takes its decimals even where the display does not.
        {"3,14159", 2, 2, {Local("3.14"), "00 03", "0000 0000 0000 0011"}},
        // Without a parameter: one byte's width.
        {"10", 0, 0, {"10", "0A", "0000 1010"}},
        {"x", 1, 1, {Local("0.0"), "00", "0000 0000"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SimpleParamPopupLines(QString::fromLatin1(c.Value), c.Decimals, c.Size), c.Lines) << c.Value;
}

// With places reserved, numbers of any length end where the reserved
// integer places end, for every alignment; without, the rectangle is kept.
TEST(ParamValueText, ReservedPlacesLineDigitsUp) {
    const QFont font(QString::fromLatin1(kTestFontFamily), 12);
    const QFontMetrics metrics(font);
    const QRect area(10, 0, 200, 20);
    const int zero = metrics.horizontalAdvance(QStringLiteral("0"));
    const int four = metrics.horizontalAdvance(QStringLiteral("0000"));
    const int two = metrics.horizontalAdvance(QStringLiteral("00"));
    const int separator = metrics.horizontalAdvance(DefaultFormatSettings().DecimalSeparator);
    // The reserved block is four digits, the separator and two digits. With digits 8 wide and a
    // separator of 4 it is 52 wide, and the integer places end at 10 + 32 = 42 on the left, 210 -
    // 16 - 4 = 190 on the right and (220 - 52) / 2 + 32 = 116 centred.
    const struct {
        int Flags;
        int IntegerEnd; // where the integer places end
    } alignments[] = {
        {Qt::AlignLeft, 10 + four},
        {Qt::AlignRight, 210 - two - separator},
        {Qt::AlignHCenter, (10 + 210 - (four + separator + two)) / 2 + four},
    };
    for (const auto& a : alignments)
        for (const QString& text : {QStringLiteral("5"), QStringLiteral("125"), QStringLiteral("0A 1B")}) {
            SCOPED_TRACE(testing::Message() << a.Flags << " " << text.toStdString());
            // The places after the separator are passed first: 2, then 4. The text 0A 1B has five
            // characters for four places, so it may reach further left but must keep the same end.
            const QRect r = NumberTextRect(metrics, text, a.Flags, area, 2, 4);
            // x() + width() is used because QRect::right() is one less.
            EXPECT_EQ(r.x() + r.width(), a.IntegerEnd);
            EXPECT_EQ(r.width(), metrics.horizontalAdvance(text));
            // The rectangle already carries the alignment asked for, so inside it the text is
            // drawn to the right in all three cases.
            EXPECT_EQ(NumberTextFlags(a.Flags, 2, 4) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        }
    // Integer places only, no fraction places: the separator takes no room.
    EXPECT_EQ(NumberTextRect(metrics, QStringLiteral("7"), Qt::AlignRight, area, 0, 3).x(), 210 - zero);
    // With no places reserved, the area and the flags, vertical ones included, come back as given.
    EXPECT_EQ(NumberTextRect(metrics, QStringLiteral("7"), Qt::AlignRight, area, 0, 0), area);
    EXPECT_EQ(NumberTextFlags(Qt::AlignHCenter | Qt::AlignVCenter, 0, 0), Qt::AlignHCenter | Qt::AlignVCenter);
}
