/*
 * Pins the colour conversions, the text forms and the rounding of the shading functions to exact
 * values. The system colour checks take their expected value from the palette of the running
 * application, so they hold under different themes. The shading cases sit on halves, on the limit
 * of 200 and beyond 100 percent, where a change of rounding or clamping would show first.
 */
#include "foundation/ui/colors.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

using namespace dunel;

TEST(Colors, TColorIsBlueGreenRed) {
    EXPECT_EQ(TColorToQColor(clRed), QColor(255, 0, 0));
    EXPECT_EQ(TColorToQColor(0x00336699), QColor(0x99, 0x66, 0x33));
    EXPECT_EQ(QColorToTColor(QColor(0x99, 0x66, 0x33)), 0x00336699);
    EXPECT_EQ(QColorToTColor(QColor(Qt::transparent)), clNone);
    EXPECT_EQ(TColorToQColor(clNone).alpha(), 0);

    const QColor face = QGuiApplication::palette().color(QPalette::Active, QPalette::Button);
    EXPECT_EQ(ColorToRGB(clBtnFace), RGBColor(face.red(), face.green(), face.blue()));
    EXPECT_EQ(TColorToQColor(clBtnFace), face);
    EXPECT_EQ(ColorToRGB(0x123456), 0x123456);
}

TEST(Colors, HtmlTextBothWays) {
    EXPECT_EQ(ColorToHtml(0x0000FF), QStringLiteral("#FF0000"));
    EXPECT_EQ(ColorToHtml(0x00ABCDEF), QStringLiteral("#EFCDAB"));
    EXPECT_EQ(HtmlToColor(QStringLiteral("#F00")), 0x0000FF);
    EXPECT_EQ(HtmlToColor(QStringLiteral("#12aB3c")), 0x3CAB12);
    // Five digits fit neither form, and the length is checked before the digits are read.
    EXPECT_EQ(HtmlToColor(QStringLiteral("#FF000")), clNone);
    EXPECT_EQ(HtmlToColor(QString()), clNone);
    EXPECT_EQ(HtmlToColor(QStringLiteral("$FF0000")), 0xFF0000);
    EXPECT_EQ(HtmlToColor(QStringLiteral("$8000000F")), clBtnFace);
    EXPECT_EQ(HtmlToColor(QStringLiteral("clRed")), clRed);
    EXPECT_EQ(HtmlToColor(QStringLiteral("CLBTNFACE")), clBtnFace);
    EXPECT_EQ(HtmlToColor(QStringLiteral("12345")), 12345);
    // Only the part before the first colon, the exception's class, is compared, so the wording of
    // the message may change.
    EXPECT_EQ(ExceptionText([] { HtmlToColor(QStringLiteral("#GG0000")); }).section(u':', 0, 0), QStringLiteral("EConvertError"));
    // Starts like a colour name but matches none, so it falls through to the number conversion,
    // which raises.
    EXPECT_EQ(ExceptionText([] { HtmlToColor(QStringLiteral("clНет")); }).section(u':', 0, 0), QStringLiteral("EConvertError"));
}

TEST(Colors, Shading) {
    EXPECT_EQ(DarkenColor(0x808080, 50), 0x404040);
    EXPECT_EQ(LightenColor(0x000000, 50), 0x808080); // 127.5 rounds up
    EXPECT_EQ(ContrastColor(clWhite, 10), RGBColor(229, 229, 229)); // 25.5 rounds to 26
    // The green channel alone selects darkening: 10 loses 1, and 201 loses 20.1, rounded to 20.
    EXPECT_EQ(ContrastColor(RGBColor(10, 201, 0), 10), RGBColor(9, 181, 0));
    EXPECT_EQ(ContrastColor(RGBColor(5, 200, 5), 50), RGBColor(130, 228, 130)); // 27.5 rounds to 28
    EXPECT_EQ(ContrastColor(RGBColor(201, 0, 0), 50), RGBColor(101, 0, 0));     // 100.5 rounds to 100
    // 128 - 384 is -256, which the clamp turns into 0.
    EXPECT_EQ(DarkenColor(0x808080, 300), 0x000000);   // clamped, not wrapped
    EXPECT_EQ(LightenColor(0x808080, 300), 0xFFFFFF);
}
