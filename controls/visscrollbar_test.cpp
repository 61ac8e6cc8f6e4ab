#include "controls/visscrollbar.h"

#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace dunel;

namespace {

QPoint Centre(const QRect& aRect) { return aRect.topLeft() + QPoint(aRect.width() / 2, aRect.height() / 2); }

struct TBarFixture {
    explicit TBarFixture(QSize aSize, bool aVertical = true, bool aInvert = true) {
        bar.SetVertical(aVertical);
        bar.resize(aSize);
        bar.SetInvertAxis(aInvert);
        bar.SetOnPosChange([this](TLyxVisScrollBar*) { ++changes; });
    }
    void Set(double aMin, double aMax, double aPosMin, double aPosMax) {
        bar.SetMinMax(aMin, aMax);
        bar.SetPosMinMax(aPosMin, aPosMax);
        bar.Redraw();
    }
    void Click(TLyxVisScrollBarButtonType aType) { MouseClick(&bar, Centre(bar.Button(aType))); }
    void Drag(QPoint aFrom, QPoint aTo) {
        MouseMove(&bar, aFrom, Qt::NoButton);
        MousePress(&bar, aFrom);
        MouseMove(&bar, aTo);
        MouseRelease(&bar, aTo);
    }

    TLyxVisScrollBar bar;
    int changes = 0;
};

} // namespace

// Buttons are squares at both ends; the bar sits in the track by the values,
// measured from the bottom (right) on an inverted axis.
TEST(VisScrollBar, LayoutOfButtonsTrackAndBar) {
    const struct {
        bool Vertical, Invert;
        QRect Down, Track, Bar, PageUp;
    } cases[] = {
        {true, true, {0, 200, 20, 20}, {0, 20, 20, 180}, {0, 120, 20, 60}, {0, 20, 20, 100}},
        {true, false, {0, 200, 20, 20}, {0, 20, 20, 180}, {0, 40, 20, 60}, {0, 20, 20, 20}},
        {false, true, {200, 0, 20, 20}, {20, 0, 180, 20}, {120, 0, 60, 20}, {20, 0, 100, 20}},
        {false, false, {200, 0, 20, 20}, {20, 0, 180, 20}, {40, 0, 60, 20}, {20, 0, 20, 20}},
    };
    for (const auto& c : cases) {
        TBarFixture f(c.Vertical ? QSize(20, 220) : QSize(220, 20), c.Vertical, c.Invert);
        f.Set(0, 90, 10, 40);
        const std::string what = (c.Vertical ? "vertical" : "horizontal") + std::string(c.Invert ? " inverted" : "");
        EXPECT_EQ(f.bar.Button(vsbtUp), QRect(0, 0, 20, 20)) << what;
        EXPECT_EQ(f.bar.Button(vsbtDown), c.Down) << what;
        EXPECT_EQ(f.bar.ScrollRect(), c.Track) << what;
        EXPECT_DOUBLE_EQ(f.bar.Scale(), 2.0) << what;
        EXPECT_EQ(f.bar.BarRect(), c.Bar) << what;
        EXPECT_EQ(f.bar.Button(vsbtPageUp), c.PageUp) << what;
    }
}

TEST(VisScrollBar, ArrowAndPageStepsStopAtTheRangeEnds) {
    const struct {
        bool Invert;
        TLyxVisScrollBarButtonType Button;
        double From, To;
        int Clicks;
        double PosMin, PosMax;
    } cases[] = {
        {true, vsbtUp, 95, 99, 1, 96, 100},
        {true, vsbtUp, 95, 99, 2, 96, 100},
        {true, vsbtDown, 1, 5, 3, 0, 4},
        {false, vsbtUp, 10, 12, 2, 8, 10},
        {true, vsbtPageUp, 10, 30, 1, 30, 50},
        {true, vsbtPageUp, 10, 30, 4, 80, 100},
        {true, vsbtPageDown, 30, 50, 2, 0, 20},
        {false, vsbtPageDown, 10, 30, 1, 30, 50},
    };
    for (const auto& c : cases) {
        TBarFixture f(QSize(20, 220), true, c.Invert);
        f.Set(0, 100, c.From, c.To);
        for (int i = 0; i < c.Clicks; ++i) f.Click(c.Button);
        EXPECT_DOUBLE_EQ(f.bar.PosMin(), c.PosMin) << static_cast<int>(c.Button) << " x" << c.Clicks;
        EXPECT_DOUBLE_EQ(f.bar.PosMax(), c.PosMax) << static_cast<int>(c.Button) << " x" << c.Clicks;
        EXPECT_EQ(f.changes, c.Clicks);
    }
}

// Range -50..50 over a track of 180 pixels: 1.8 pixels per unit.
TEST(VisScrollBar, DraggingEndsAndBar) {
    TBarFixture f(QSize(20, 220));
    f.Set(-50, 50, -30, 20);
    ASSERT_EQ(f.bar.BarRect(), QRect(0, 74, 20, 90));

    MouseMove(&f.bar, {10, 165}, Qt::NoButton);
    EXPECT_EQ(f.bar.HoverAction(), vsbacMinSizing);
    EXPECT_EQ(f.bar.cursor().shape(), Qt::SplitVCursor);
    // The lower end follows the mouse down to y = 182: the value there.
    f.Drag({10, 164}, {10, 182});
    EXPECT_NEAR(f.bar.PosMin(), -50 + (200 - 182) / 1.8, 1e-9);
    EXPECT_DOUBLE_EQ(f.bar.PosMax(), 20);

    f.Drag({10, 74}, {10, 65});
    EXPECT_NEAR(f.bar.PosMax(), -50 + (200 - 65) / 1.8, 1e-9);

    // The whole bar 18 pixels up: both limits 10 units up.
    MouseMove(&f.bar, {10, 120}, Qt::NoButton);
    EXPECT_EQ(f.bar.HoverAction(), vsbacMove);
    f.Drag({10, 120}, {10, 102});
    EXPECT_NEAR(f.bar.PosMin(), -30, 1e-9);
    EXPECT_NEAR(f.bar.PosMax(), 35, 1e-9);
    // Further than the range allows: stopped at its end, width kept.
    f.Drag({10, 120}, {10, -400});
    EXPECT_DOUBLE_EQ(f.bar.PosMax(), 50);
    EXPECT_NEAR(f.bar.PosMin(), -15, 1e-9);
    // An end dragged past the other stays a pixel away from it.
    const QRect bar = f.bar.BarRect();
    f.Drag({10, bar.y() + bar.height()}, {10, 0});
    EXPECT_NEAR(f.bar.PosMax() - f.bar.PosMin(), 1 / 1.8, 1e-9);
    EXPECT_EQ(f.changes, 5);
}

TEST(VisScrollBar, ValuesSetInCodeAreNormalisedSilently) {
    TBarFixture f(QSize(20, 220));
    const struct {
        double PosMin, PosMax, WantMin, WantMax;
    } cases[] = {{120, 150, 70, 100}, {-20, 10, 0, 30}, {-10, 200, 0, 100}, {20, 40, 20, 40}};
    for (const auto& c : cases) {
        f.Set(0, 100, c.PosMin, c.PosMax);
        EXPECT_DOUBLE_EQ(f.bar.PosMin(), c.WantMin);
        EXPECT_DOUBLE_EQ(f.bar.PosMax(), c.WantMax);
    }
    EXPECT_EQ(f.changes, 0);
}

// An empty range has no scale: the bar cannot be dragged, and nothing
// divides by zero.
TEST(VisScrollBar, EmptyRangeIsInert) {
    TBarFixture f(QSize(20, 220));
    f.Set(5, 5, 5, 5);
    EXPECT_EQ(f.bar.Scale(), 0);
    f.Drag({10, 200}, {10, 100});
    EXPECT_EQ(f.bar.PosMin(), 5);
    EXPECT_EQ(f.bar.PosMax(), 5);
}

// Values that are no finite number are refused (the range or the window
// keeps what it had); a range too wide to measure has no scale; the bar
// stays in the track whatever the values.
TEST(VisScrollBar, ValuesThatAreNoFiniteNumbersAreRefused) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double Min, Max, PosMin, PosMax;
        double WantMin, WantMax, WantPosMin, WantPosMax;
    } cases[] = {
        {kNaN, kNaN, kNaN, kNaN, 0, 100, 20, 40},
        {-kInf, kInf, 20, 40, 0, 100, 20, 40},
        {0, 100, -kInf, kNaN, 0, 100, 20, 40},
        {-1e308, 1e308, -1e308, 1e308, -1e308, 1e308, -1e308, 1e308},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Min << ".." << c.Max << ", " << c.PosMin << ".." << c.PosMax);
        TBarFixture f(QSize(20, 220));
        f.Set(0, 100, 20, 40);
        f.Set(c.Min, c.Max, c.PosMin, c.PosMax);
        EXPECT_EQ(f.bar.Minimum(), c.WantMin);
        EXPECT_EQ(f.bar.Maximum(), c.WantMax);
        EXPECT_EQ(f.bar.PosMin(), c.WantPosMin);
        EXPECT_EQ(f.bar.PosMax(), c.WantPosMax);
        EXPECT_TRUE(std::isfinite(f.bar.Scale()));
        const QRect track = f.bar.ScrollRect(), bar = f.bar.BarRect();
        EXPECT_TRUE(bar.top() >= track.top() && bar.top() + bar.height() <= track.top() + track.height())
            << bar.top() << " " << bar.height();
        f.Drag(Centre(bar), Centre(bar) + QPoint(0, -30));
        EXPECT_TRUE(std::isfinite(f.bar.PosMin()) && std::isfinite(f.bar.PosMax()));
    }
}

namespace {

int CountColour(const QImage& aImage, const QRect& aArea, QColor aColour) {
    int n = 0;
    const QRect area = aArea.intersected(aImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (aImage.pixelColor(x, y) == aColour) ++n;
    return n;
}

// Text is antialiased: its pixels are dark rather than exactly black.
int CountDark(const QImage& aImage, const QRect& aArea) {
    int n = 0;
    const QRect area = aArea.intersected(aImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (aImage.pixelColor(x, y).lightness() < 100) ++n;
    return n;
}

} // namespace

// The numbers stand inside a tall bar and outside a short one; the picture
// shows a vertical and a horizontal bar.
TEST(VisScrollBar, PictureOfBothOrientations) {
    const QColor bg(240, 240, 240), barColour(0x99, 0xC2, 0xFF), arrows(0x80, 0x80, 0x80);
    auto paint = [&](TBarFixture& aFixture) {
        aFixture.bar.SetBGColor(QColorToTColor(bg));
        aFixture.bar.SetBarColor(QColorToTColor(barColour));
        aFixture.bar.SetTextColor(clBlack);
        return aFixture.bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    TBarFixture vertical(QSize(40, 240));
    vertical.Set(0, 100, 40, 90);
    TBarFixture horizontal(QSize(320, 24), false, false);
    horizontal.Set(0, 100, 10, 30);
    const QImage v = paint(vertical), h = paint(horizontal);

    const TVisScrollBarTextBoxes vBoxes = vertical.bar.TextBoxes(), hBoxes = horizontal.bar.TextBoxes();
    EXPECT_FALSE(vBoxes.Outside);
    EXPECT_TRUE(hBoxes.Outside);
    const QRect vBar = vertical.bar.BarRect(), hBar = horizontal.bar.BarRect();
    EXPECT_TRUE(vBar.contains(vBoxes.MaxBox) && vBar.contains(vBoxes.MinBox));
    EXPECT_EQ(vBoxes.MaxBox.top(), vBar.top() + 1);
    EXPECT_EQ(hBoxes.MinBox.right(), hBar.left() - 2);
    EXPECT_EQ(hBoxes.MaxBox.left(), hBar.right() + 2);

    // Vertical: text inside the bar at both ends, bar colour between, the
    // background above it, chevrons only in the arrow buttons, separators.
    EXPECT_GT(CountDark(v, vBoxes.MaxBox), 0);
    EXPECT_GT(CountDark(v, vBoxes.MinBox), 0);
    EXPECT_EQ(v.pixelColor(Centre(vBar)), barColour);
    EXPECT_EQ(v.pixelColor(Centre(vertical.bar.Button(vsbtPageUp))), bg);
    EXPECT_GT(CountColour(v, vertical.bar.Button(vsbtUp), arrows), 20);
    EXPECT_GT(CountColour(v, vertical.bar.Button(vsbtDown), arrows), 20);
    EXPECT_EQ(CountColour(v, vertical.bar.ScrollRect(), arrows), 0);
    EXPECT_EQ(v.pixelColor(2, 39), barColour);
    EXPECT_EQ(v.pixelColor(2, 200), barColour);
    // Horizontal: the numbers beside the bar, none in it.
    EXPECT_GT(CountDark(h, hBoxes.MinBox), 0);
    EXPECT_GT(CountDark(h, hBoxes.MaxBox), 0);
    EXPECT_EQ(CountDark(h, hBar), 0);
    EXPECT_EQ(h.pixelColor(23, 12), barColour);

    QImage both(v.width() + h.width() + 30, std::max(v.height(), h.height()) + 20, QImage::Format_RGB32);
    both.fill(Qt::white);
    {
        QPainter p(&both);
        p.drawImage(10, 10, v);
        p.drawImage(v.width() + 20, 10, h);
    }
    SavePng(both, PicturePath(QStringLiteral("range_scroll_bar.png")));
}
