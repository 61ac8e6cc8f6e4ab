/*
 * Checks the helpers with fixed inputs and worked results, above all at the edges: the largest and
 * smallest integers, bases just outside the range, halves in rounding, rectangles with odd sizes
 * and a path of separators alone. Each test builds its own data, so they can run in any order.
 * Exceptions are compared as one text: the class name, a colon and the message.
 */
#include "foundation/helpers.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dunel;

TEST(NumberBases, DigitsInEveryBase) {
    EXPECT_EQ(IntToBaseStr(255, 16), QStringLiteral("FF"));
    EXPECT_EQ(IntToBaseStr(0, 2), QStringLiteral("0"));
    EXPECT_EQ(IntToBaseStr(0xFFFFFFFFu, 36), QStringLiteral("1Z141Z3"));
    EXPECT_EQ(Int64ToBaseStr(36, 35), QStringLiteral("Z"));
    EXPECT_EQ(Int64ToBaseStr(2, 5), QStringLiteral("101"));
    EXPECT_EQ(Int64ToBaseStr(16, INT64_MAX), QStringLiteral("7FFFFFFFFFFFFFFF"));
    // The magnitude is one more than INT64_MAX, so a signed negation would overflow here.
    EXPECT_EQ(Int64ToBaseStr(10, INT64_MIN), QStringLiteral("-9223372036854775808"));

    const QString bad = QStringLiteral("Exception:Значение основания должно содержаться в диапазоне от 2 до 36");
    EXPECT_EQ(ExceptionText([] { IntToBaseStr(1, 37); }), bad);
    EXPECT_EQ(ExceptionText([] { IntToBaseStr(1, 1); }), bad);
    EXPECT_EQ(ExceptionText([] { Int64ToBaseStr(0, 1); }), bad);
}

TEST(NumberBases, ReadingDigits) {
    EXPECT_EQ(BaseStrToInt64(QStringLiteral("ff"), 16), 255);
    // Both letter cases count as 35: 35 * 36 + 35 = 1295.
    EXPECT_EQ(BaseStrToInt64(QStringLiteral("Zz"), 36), 35 * 36 + 35);
    EXPECT_EQ(BaseStrToInt64(QStringLiteral("19"), 8), 17); // digits are not checked against the base
    EXPECT_EQ(BaseStrToInt64(QString(), 10), 0);
    EXPECT_EQ(BaseStrToInt64(QStringLiteral("7FFFFFFFFFFFFFFF"), 16), INT64_MAX);
    EXPECT_EQ(ExceptionText([] { BaseStrToInt64(QStringLiteral("1-2"), 10); }),
              QStringLiteral("Exception:Значение '1-2' не является числом в системе счисления с основанием 10!"));
    EXPECT_EQ(ExceptionText([] { BaseStrToInt64(QStringLiteral("Я"), 36); }),
              QStringLiteral("Exception:Значение 'Я' не является числом в системе счисления с основанием 36!"));
}

TEST(TextNumbers, FloatWithEitherSeparatorAndPadding) {
    // A copy, so the comma set below does not reach the settings that dot refers to.
    TFormatSettings comma = FixedFormatSettings();
    comma.DecimalSeparator = u',';
    const TFormatSettings& dot = FixedFormatSettings();
    EXPECT_EQ(StrToFloatDefAnySep(QStringLiteral("1.5"), -1, comma), 1.5);
    EXPECT_EQ(StrToFloatDefAnySep(QStringLiteral("1,5"), -1, comma), 1.5);
    // The point becomes a second comma, "1,234,5", which is no number, so the default comes back.
    EXPECT_EQ(StrToFloatDefAnySep(QStringLiteral("1.234,5"), -1, comma), -1);
    EXPECT_EQ(StrToFloatDefAnySep(QStringLiteral("1,5"), -1, dot), 1.5);
    EXPECT_EQ(StrToFloatDefAnySep(QStringLiteral("abc"), 7, dot), 7);

    EXPECT_EQ(PadStr(QStringLiteral("7"), u'0', 3, true), QStringLiteral("007"));
    EXPECT_EQ(PadStr(QStringLiteral("7"), u' ', 3, false), QStringLiteral("7  "));
    EXPECT_EQ(PadStr(QStringLiteral("1234"), u'0', 3, true), QStringLiteral("1234"));
}

TEST(TextNumbers, ReverseBytesAndMulDiv) {
    uint8_t buf[] = {1, 2, 3, 4, 5};
    ReverseBytes(buf, 4);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), std::vector<uint8_t>({4, 3, 2, 1, 5}));
    // A count of 0 changes nothing: the first byte is still the 4 that the call before put there.
    ReverseBytes(buf, 0);
    EXPECT_EQ(buf[0], 4);

    struct Case { int32_t a, b, c, expected; };
    // 255 * 50 / 100 is 127.5 and goes to 128, its negatives to -128; 5 / 3 goes up to 2 and 4 / 3
    // down to 1. In the last case the product, 4000000000, is beyond int32_t although the result
    // fits.
    for (const Case& k : std::vector<Case>{{255, 50, 100, 128}, {128, 50, 100, 64}, {-255, 50, 100, -128},
                                           {255, -50, 100, -128}, {5, 1, 3, 2}, {4, 1, 3, 1}, {1, 1, 0, -1},
                                           {2000000000, 2, 4, 1000000000}})
        EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.expected) << k.a << "*" << k.b << "/" << k.c;
}

TEST(Rectangles, PlacementAndEdges) {
    EXPECT_EQ(SquareInRect(QRect(0, 0, 100, 40), raHCenter), QRect(30, 0, 40, 40));
    // The square fills the height, so a vertical flag has nothing to move and the left edge stays
    // at 0.
    EXPECT_EQ(SquareInRect(QRect(0, 0, 100, 40), raVCenter), QRect(0, 0, 40, 40));
    EXPECT_EQ(SquareInRect(QRect(0, 0, 100, 40), raRight | raBottom), QRect(60, 0, 40, 40));
    EXPECT_EQ(SquareInRect(QRect(10, 10, 40, 100), raVCenter | raHCenter), QRect(10, 40, 40, 40));
    EXPECT_EQ(SquareInRect(QRect(10, 10, 40, 100), raBottom), QRect(10, 70, 40, 40));

    // Odd sizes are halved downwards before the subtraction: 101 / 2 - 20 / 2 = 40 and 51 / 2 - 10
    // / 2 = 20.
    EXPECT_EQ(AlignRectInRect(QRect(0, 0, 101, 51), 20, 10, raHCenter | raVCenter, false), QRect(40, 20, 20, 10));
    EXPECT_EQ(AlignRectInRect(QRect(0, 0, 100, 50), 20, 10, raRight | raBottom, false), QRect(80, 40, 20, 10));
    EXPECT_EQ(AlignRectInRect(QRect(5, 6, 100, 50), 20, 10, 0, true), QRect(5, 6, 10, 10));

    // A negative amount shrinks: the top goes down by 3 and the height loses 6.
    EXPECT_EQ(InflateRectBy(QRect(10, 10, 20, 20), 2, -3), QRect(8, 13, 24, 14));
    EXPECT_TRUE(PtInRectInclusive(QPoint(100, 40), QRect(0, 0, 100, 40)));
    EXPECT_TRUE(PtInRectInclusive(QPoint(0, 0), QRect(0, 0, 100, 40)));
    EXPECT_FALSE(PtInRectInclusive(QPoint(101, 40), QRect(0, 0, 100, 40)));
    EXPECT_FALSE(PtInRectInclusive(QPoint(50, -1), QRect(0, 0, 100, 40)));
}

TEST(TreePaths, EmptyPartsAreSkipped) {
    // Separators at the start, in a row and at the end each leave an empty part to drop.
    EXPECT_EQ(TreePathParts(QStringLiteral("/x//y/"), u'/'), QStringList({"x", "y"}));
    EXPECT_EQ(TreePathParts(QStringLiteral("Датчики\\Давление"), u'\\'), QStringList({"Датчики", "Давление"}));
    EXPECT_TRUE(TreePathParts(QStringLiteral("//"), u'/').isEmpty());
}
