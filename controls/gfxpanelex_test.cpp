/*
 * Checks the panel and the splitter by drawing them into an image and reading single pixels back,
 * and by comparing docked geometry before and after a resize. Where docking matters, a form of
 * known size is shown first, so that the layout has settled before sizes are read. Expected
 * gradient colours come partly from GfxGradientBands and partly from written-out values, which pin
 * down the first and last steps.
 */
#include "controls/gfxpanelex.h"

#include "controls/align.h"
#include "controls/gfxsplitter.h"
#include "testing/pictures.h"

#include <QDialog>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Takes a widget type with a public Paint, so the panel and the splitter share it. Magenta marks
// what Paint leaves untouched; the tests look for it as clFuchsia.
template <class W>
QImage Render(W& aWidget) {
    QImage image(aWidget.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter p(&image);
    aWidget.Paint(p);
    return image;
}

} // namespace

TEST(GfxPanelEx, StatusBarLookClientAreaAndGrip) {
    QWidget form;
    form.resize(300, 200);
    auto* bar = new TGfxPanelEx(&form);
    bar->resize(300, 20);
    bar->SetStyle(vpsStatusBar);
    bar->SetGradientStart(clWhite);
    bar->SetGradientEnd(RGBColor(0, 60, 120));
    SetAlign(bar, alBottom);
    // The grip state is worked out in the panel's resize handler, and a hidden widget gets its
    // pending resize event only when it is shown.
    form.show();

    // Top down 2, bottom up 1, right in by the height less one: the grip's room.
    EXPECT_EQ(bar->contentsRect(), QRect(0, 2, 281, 17));
    EXPECT_TRUE(bar->GripEnabled());
    // On this 300 x 20 bar the grip square covers x 284 to 299 and y 4 to 19, so 280 lies just
    // left of it.
    EXPECT_TRUE(bar->HitTestGrip({295, 15}));
    EXPECT_FALSE(bar->HitTestGrip({280, 15}));

    const QImage image = Render(*bar);
    const auto band = GfxGradientBands(QRect(0, 0, 300, 6), 6, gdVertical, clWhite, RGBColor(0, 60, 120));
    for (int row = 0; row < 6; ++row) EXPECT_EQ(PixelAt(image, 100, row), band[size_t(row)].Color) << row;
    // Row 6 is the first one below the band and row 19 the last of the bar; both have the plain
    // end colour.
    EXPECT_EQ(PixelAt(image, 100, 6), RGBColor(0, 60, 120));
    EXPECT_EQ(PixelAt(image, 100, 19), RGBColor(0, 60, 120));

    bar->SetStyle(vpsStatusPane);
    // Margins of 2, 1, 4 and 0 leave 300 - 6 = 294 by 20 - 1 = 19.
    EXPECT_EQ(bar->contentsRect(), QRect(2, 1, 294, 19));
    const QImage pane = Render(*bar);
    EXPECT_EQ(PixelAt(pane, 298, 10), ColorToRGB(clBtnShadow));
    EXPECT_EQ(PixelAt(pane, 299, 10), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(PixelAt(pane, 150, 10), clFuchsia); // the parent's background shows through

    // On a dialog of fixed size there is no grip, and no hit test.
    QDialog fixed;
    // setFixedSize makes the minimum and maximum sizes equal, which is what IsSizeableWindow looks
    // at.
    fixed.setFixedSize(200, 100);
    auto* status = new TGfxPanelEx(&fixed);
    status->SetStyle(vpsStatusBar);
    status->resize(200, 20);
    SetAlign(status, alBottom);
    fixed.show();
    EXPECT_FALSE(status->GripEnabled());
    EXPECT_FALSE(status->HitTestGrip({195, 15}));
}

TEST(GfxPanelEx, GradientLookFillsTheClientAreaIn255StepsAtMost) {
    TGfxPanelEx panel;
    panel.resize(1000, 30);
    panel.SetStyle(vpsGradient);
    panel.SetGradientStart(clBlack);
    panel.SetGradientEnd(clWhite);
    const QImage image = Render(panel);
    const auto bands = GfxGradientBands(panel.rect(), 255, gdHorizontal, clBlack, clWhite);
    ASSERT_EQ(bands.size(), 255u);
    EXPECT_EQ(PixelAt(image, 0, 15), bands.front().Color);
    // A band has the colour at the end of its step: the first of 255 steps from black to white is
    // already 1, and the last reaches 255.
    EXPECT_EQ(PixelAt(image, 0, 15), RGBColor(1, 1, 1));
    EXPECT_EQ(PixelAt(image, 999, 0), clWhite);
    // 500 * 255 / 1000 is 127.5 and the division drops the fraction, so pixel 500 belongs to band
    // 127.
    EXPECT_EQ(PixelAt(image, 500, 29), bands[size_t(500 * 255 / 1000)].Color);
}

TEST(GfxPanelEx, PercentPositioningKeepsTheChildrensShare) {
    QWidget form;
    form.resize(400, 200);
    auto* panel = new TGfxPanelEx(&form);
    SetAlign(panel, alClient);
    panel->SetPercentPositioning(true);
    auto* left = new QWidget(panel);
    left->resize(100, 10);
    SetAlign(left, alLeft);
    auto* splitter = new TGfxSplitter(panel);
    splitter->resize(4, 10);
    SetAlign(splitter, alLeft);
    auto* top = new QWidget(panel);
    top->resize(10, 50);
    SetAlign(top, alTop);
    auto* client = new QWidget(panel);
    SetAlign(client, alClient);
    form.show();

    // The panel goes from 400 x 200 to 600 x 300, so 100 becomes 150 and 50 becomes 75, while the
    // splitter keeps its 4.
    form.resize(600, 300);
    EXPECT_EQ(left->width(), 150);
    EXPECT_EQ(splitter->width(), 4);
    EXPECT_EQ(top->height(), 75);
    // The client gets the rest: it starts at 150 + 4 = 154, is 600 - 154 = 446 wide and has 300 -
    // 75 = 225 below the top child.
    EXPECT_EQ(client->geometry(), QRect(154, 75, 446, 225));
    // Without it, docked children keep their size.
    panel->SetPercentPositioning(false);
    // Scaling would have halved the left child to 75.
    form.resize(300, 300);
    EXPECT_EQ(left->width(), 150);
}

TEST(GfxSplitter, GradientAndStylePainting) {
    QWidget parent;
    parent.resize(100, 100);
    auto* splitter = new TGfxSplitter(&parent);
    splitter->resize(60, 3);
    SetAlign(splitter, alTop);
    splitter->SetGradientDirection(gdVertical);
    splitter->SetGradientStart(clBlack);
    splitter->SetGradientEnd(RGBColor(90, 90, 90));
    parent.show();
    // Docking to the top stretches the bar to the parent's width of 100 and keeps its height of 3.
    ASSERT_EQ(splitter->size(), QSize(100, 3));

    // Three pixels high: three steps, one row each.
    QImage image = Render(*splitter);
    EXPECT_EQ(PixelAt(image, 50, 0), RGBColor(30, 30, 30));
    EXPECT_EQ(PixelAt(image, 50, 1), RGBColor(60, 60, 60));
    EXPECT_EQ(PixelAt(image, 50, 2), RGBColor(90, 90, 90));

    const TColor hi = ColorToRGB(clBtnHighlight), sh = ColorToRGB(clBtnShadow);
    splitter->SetStyle(vssRaisedLine);
    image = Render(*splitter);
    // The middle of three rows is 3 / 2 = 1, so the lines take rows 1 and 2 and row 0 keeps its
    // gradient colour.
    EXPECT_EQ(PixelAt(image, 50, 1), hi);
    EXPECT_EQ(PixelAt(image, 50, 2), sh);
    EXPECT_EQ(PixelAt(image, 50, 0), RGBColor(30, 30, 30));

    splitter->resize(100, 8);
    // With the fill off, the pixels inside the frame stay magenta.
    splitter->SetGradientFill(false);
    splitter->SetStyle(vssRaised);
    image = Render(*splitter);
    EXPECT_EQ(PixelAt(image, 0, 4), hi);   // left edge
    EXPECT_EQ(PixelAt(image, 50, 0), hi);  // top edge
    EXPECT_EQ(PixelAt(image, 99, 0), sh);  // the top-right corner goes to the shadow
    EXPECT_EQ(PixelAt(image, 0, 7), sh);   // and so does the bottom-left one
    EXPECT_EQ(PixelAt(image, 50, 4), clFuchsia);

    // Bump: two raised halves across the bar's thickness.
    splitter->SetStyle(vssBump);
    image = Render(*splitter);
    // Eight rows split into 0 to 3 and 4 to 7, so the first half's shadow edge meets the second
    // half's highlight edge.
    EXPECT_EQ(PixelAt(image, 50, 3), sh);
    EXPECT_EQ(PixelAt(image, 50, 4), hi);
}
