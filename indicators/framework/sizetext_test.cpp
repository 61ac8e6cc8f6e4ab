/*
 * Tests the conversion of size texts to pixels, then the frame rectangles and font settings built
 * on it. The first test needs only two plain widgets tied together as owner and control. The
 * second takes a whole 800 x 600 test tab, writes size texts into the properties of a style set
 * and compares the resulting rectangles and font.
 */
#include "indicators/framework/sizetext.h"
#include "testing/indicatortesting.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// A control whose owner is a window of aWidth x aHeight.
struct TOwned {
    QWidget Owner;
    // Declared after Owner and therefore destroyed first. It then leaves its parent in time; in
    // the other order Owner would try to delete a child that is a member, not a heap object.
    QWidget Control{&Owner};
    TOwned(int aWidth, int aHeight) {
        Owner.resize(aWidth, aHeight);
        SetIndicatorOwner(&Control, &Owner);
    }
};

} // namespace

TEST(SizeText, PixelsFromSizeTexts) {
    // Halves go to the even neighbour: 12.5 gives 12 and 13.5 gives 14. Swapping 800 x 600 for 600
    // x 800 keeps "10" at 12, since only the shorter side counts.
    const struct {
        int Width, Height;
        const char* Text;
        int Pixels;
    } cases[] = {
        {800, 600, "", 0},       {800, 600, "12D", 12},   {800, 600, "12.6d", 13},  {800, 600, "12.5D", 12},
        {800, 600, "13.5D", 14}, {800, 600, "-3D", -3},   {800, 600, " 7 D", 7},    {800, 600, "abc", 0},
        {800, 600, "10", 12},    {800, 600, "10%", 12},   {600, 800, "10", 12},     {1000, 500, "10", 10},
        {1000, 500, "2.5", 2},   {1000, 500, "3.5%", 4}, {800, 600, "12,5D", 0},  {800, 600, "D", 0},       {800, 600, "%", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TOwned owned(c.Width, c.Height);
        EXPECT_EQ(SizeTextToPixels(QString::fromUtf8(c.Text), &owned.Control), c.Pixels);
    }
    // Relative sizes need the owner; an empty text does not.
    QWidget orphan;
    EXPECT_EQ(SizeTextToPixels(QString(), &orphan), 0);
    // An absolute text throws as well, because the owner is looked up before the suffix.
    EXPECT_EQ(ExceptionText([&] { SizeTextToPixels(QStringLiteral("5D"), &orphan); }), "Exception:Error Message");
}

TEST(SizeText, FrameRectanglesAndFonts) {
    TIndicatorTestTab tab({}, QSize(800, 600));
    const IIndicatorStylesPtr styles = tab.Styles()->Styles()->NewStyles(TTestStyles::Class());
    const ICustomXMLPropertiesPtr props = styles->Props();
    const auto set = [&](const char* aPath, const char* aValue) {
        props->FindPropertyByFullName(QString::fromUtf8(aPath))->SetValue(QString::fromUtf8(aValue));
    };
    set("Frame\\Margin\\l", "1D");
    set("Frame\\Margin\\t", "2D");
    set("Frame\\Margin\\r", "3D");
    set("Frame\\Margin\\b", "10");
    set("Frame\\Widths\\l", "-2D");
    set("Frame\\Widths\\t", "4D");
    set("Frame\\Padding\\r", "5D");
    const ICustomXMLPropertyPtr frame = props->FindPropertyByName("Frame");
    QWidget* control = tab.Add<TTextValueIndicator>();
    // The bottom margin "10" is relative: 10 * 600 / 500 = 12. The margin alone therefore leaves
    // 100 - 1 - 3 = 96 by 50 - 2 - 12 = 36.
    const QRect base(0, 0, 100, 50);

    // Margin alone; with the widths (the negative one ignored); with all three.
    EXPECT_EQ(DeflateRectByFrame(frame, base, control, true, false, false), QRect(1, 2, 96, 36));
    // The top width moves y from 2 to 6 and cuts the height from 36 to 32; x stays at 1 despite
    // the "-2D".
    EXPECT_EQ(DeflateRectByFrame(frame, base, control, true, false, true), QRect(1, 6, 96, 32));
    // The right padding takes another 5 off the width: 96 - 5 = 91.
    EXPECT_EQ(DeflateRectByFrame(frame, base, control, true, true, true), QRect(1, 6, 91, 32));
    EXPECT_EQ(DeflateRectByFrame(nullptr, base, control, true, true, true), base);
    // As plain offsets, a negative width moves the edge outwards.
    EXPECT_EQ(GetDeflatedRect(base, props->FindPropertyByFullName("Frame\\Widths"), control), QRect(-2, 4, 102, 46));

    // The font group: the media library's "sans", its size text in pixels
    // taken as points at 96 pixels per inch, the style's bits; without a
    // size, 8 points.
    ASSERT_EQ(tab.Host->logicalDpiY(), 96);
    // The resolution checked above is what makes pixels equal points here: 20 * 96 / 96 = 20.
    const ICustomXMLPropertyPtr font = props->FindPropertyByName("f");
    EXPECT_EQ(props->FindPropertyByFullName("f\\Size")->Value(), "7");
    set("f\\Size", "20D");
    props->FindPropertyByFullName("f\\Style")->SetAsFontStyle(TFontStyles{fsBold, fsUnderline});
    QFont applied;
    ApplyFontProps(font, applied, control);
    EXPECT_EQ(applied.family(), "Tahoma");
    set("f\\Name", "serif");
    ApplyFontProps(font, applied, control);
    EXPECT_EQ(applied.family(), "Times New Roman");
    EXPECT_EQ(applied.pointSize(), 20);
    EXPECT_TRUE(applied.bold());
    EXPECT_TRUE(applied.underline());
    EXPECT_FALSE(applied.italic());
    props->FindPropertyByFullName("f\\Size")->ClearValue();
    props->FindPropertyByFullName("f\\Name")->ClearValue();
    ApplyFontProps(font, applied, control);
    // With the size cleared, the result is the fixed 8 points, not the "7" that the property held
    // at first.
    EXPECT_EQ(applied.pointSize(), 8);
    EXPECT_EQ(applied.family(), "Tahoma");
}
