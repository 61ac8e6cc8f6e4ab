/*
 * Checks the drawing helpers against fixed expected values, both as returned data and as pixels
 * painted into an image.
 */
#include "controls/gfxgraphutils.h"
#include "testing/pictures.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace dunel;

TEST(GfxGraphUtils, GradientBandsStepFromTheStartAndEndExactlyAtTheEnd) {
    // Band edges round halves to even: 2.5 -> 2, 7.5 -> 8.
    const std::vector<TGradientBand> expected{
        {QRect(0, 0, 10, 2), RGBColor(50, 25, 0)},
        {QRect(0, 2, 10, 3), RGBColor(100, 50, 0)},
        {QRect(0, 5, 10, 3), RGBColor(150, 75, 0)},
        {QRect(0, 8, 10, 2), RGBColor(200, 100, 0)},
    };
    // A step adds 50 to red and 25 to green, and the first band is already one step away from
    // black.
    EXPECT_EQ(GfxGradientBands(QRect(0, 0, 10, 10), 4, gdVertical, clBlack, RGBColor(200, 100, 0)), expected);
    EXPECT_TRUE(GfxGradientBands(QRect(0, 0, 10, 10), 0, gdVertical, clBlack, clWhite).empty());

    // Nine columns in three steps give bands 3 wide, and a channel falls by 85 a step: 255 - 85 =
    // 170. The last band starts at 3 + 6 = 9.
    const auto h = GfxGradientBands(QRect(3, 4, 9, 2), 3, gdHorizontal, clWhite, clBlack);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], (TGradientBand{QRect(3, 4, 3, 2), RGBColor(170, 170, 170)}));
    EXPECT_EQ(h[2], (TGradientBand{QRect(9, 4, 3, 2), clBlack}));

    EXPECT_EQ(GfxGradientSteps(QRect(0, 0, 50, 3), gdVertical), 3);
    EXPECT_EQ(GfxGradientSteps(QRect(0, 0, 1000, 3), gdHorizontal), 255);

    // Painted: every row of a band in its colour, nothing outside the rectangle.
    QImage image(12, 12, QImage::Format_RGB32);
    // Qt::green is pure green, the value later compared as clLime, so unpainted pixels are
    // recognisable.
    image.fill(Qt::green);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&image);
        GfxGradientFill(p, QRect(1, 1, 10, 10), 4, gdVertical, clBlack, RGBColor(200, 100, 0));
        // Zero steps yield no bands, so this white fill must leave the first one untouched.
        GfxGradientFill(p, QRect(1, 1, 10, 10), 0, gdVertical, clWhite, clWhite);
    }
    // The rectangle starts at row 1, so the bands cover rows 1-2, 3-5, 6-8 and 9-10.
    EXPECT_EQ(PixelAt(image, 1, 1), RGBColor(50, 25, 0));
    EXPECT_EQ(PixelAt(image, 10, 2), RGBColor(50, 25, 0));
    EXPECT_EQ(PixelAt(image, 5, 3), RGBColor(100, 50, 0));
    EXPECT_EQ(PixelAt(image, 5, 10), RGBColor(200, 100, 0));
    EXPECT_EQ(PixelAt(image, 0, 5), clLime);
    EXPECT_EQ(PixelAt(image, 11, 11), clLime);
}

TEST(GfxGraphUtils, ColourShifts) {
    // Here halves go away from zero: 177.5 becomes 178 and 127.5 becomes 128.
    EXPECT_EQ(GfxLightenColor(RGBColor(100, 0, 255), 50), RGBColor(178, 128, 255));
    const struct {
        TColor In;
        int Percent;
        TColor Out;
    } contrast[] = {
        {clWhite, 20, RGBColor(204, 204, 204)},
        {clBlack, 20, RGBColor(51, 51, 51)},
        // Halves go to the even neighbour: 10.5 -> 10, 25.5 -> 26, 127.5 -> 128.
        {RGBColor(150, 150, 150), 10, RGBColor(160, 160, 160)},
        // Luminance 0.701: just above the line, so darkened.
        {RGBColor(0, 255, 255), 10, RGBColor(0, 229, 229)},
        {clYellow, 50, RGBColor(127, 127, 0)},
        {RGBColor(100, 100, 100), 100, clWhite},
    };
    for (const auto& c : contrast) EXPECT_EQ(GfxContrastColor(c.In, c.Percent), c.Out) << c.In;
    EXPECT_EQ(GfxContrastColorRGB(clBlack, 10, 20, 40), RGBColor(26, 51, 102));
    EXPECT_DOUBLE_EQ(GfxLuminance(255, 255, 255), 1.0);
}

TEST(GfxGraphUtils, RectanglesPointsAndLineClipping) {
    // The negative aDy shrinks the rectangle by one at top and bottom: y 10 becomes 11, height 5
    // becomes 3.
    EXPECT_EQ(GfxInflateRect(QRect(10, 10, 5, 5), 2, -1), QRect(8, 11, 9, 3));
    const QRect r(0, 0, 10, 10);
    // Inclusive edges: (10,10) belongs to this rectangle, though QRect::contains() would refuse
    // it.
    EXPECT_TRUE(GfxPtInRect({10, 10}, r));
    EXPECT_TRUE(GfxPtInRect({0, 0}, r));
    EXPECT_FALSE(GfxPtInRect({11, 5}, r));
    EXPECT_FALSE(GfxPtInRect({5, -1}, r));

    const QRect clip(0, 0, 5, 5);
    const struct {
        QLine In;
        int Result;
        QLine Out;
    } cases[] = {
        {QLine(1, 1, 4, 3), 2, QLine(1, 1, 4, 3)},
        {QLine(-10, 2, 10, 2), 1, QLine(0, 2, 5, 2)},
        // Drawn the other way: found by the second pass, ends kept in order.
        {QLine(10, 2, -10, 2), 1, QLine(5, 2, 0, 2)},
        {QLine(-5, -5, 15, 15), 1, QLine(0, 0, 5, 5)},
        {QLine(2, -10, 2, 3), 1, QLine(2, 0, 2, 3)},
        {QLine(-10, -10, -5, 20), 0, QLine(-10, -10, -5, 20)},
    };
    // In the last case the line passes the heights of the top and bottom edges at x = -8, left of
    // the clip, so nothing moves.
    for (const auto& c : cases) {
        QLine line = c.In;
        EXPECT_EQ(GfxClipLine(line, clip), c.Result) << c.In.x1() << "," << c.In.y1();
        EXPECT_EQ(line, c.Out) << c.In.x1() << "," << c.In.y1();
    }
}
