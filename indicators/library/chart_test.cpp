#include "indicators/library/chart.h"

#include "testing/charttests.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QFontMetrics>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace dunel;

namespace {

// A chart whose rectangle is its margins: 10% of 400 x 300 leaves room
// enough for small labels, so the rectangle is (40, 30) to (359, 269).
struct TChartFixture {
    TChartFixture(int aWidth = 400, int aHeight = 300) {
        chart.resize(aWidth, aHeight);
        chart.SetMargins({.Left = 10, .Top = 10, .Right = 10, .Bottom = 10});
        chart.LeftAxis()->SetVisible(false);
        chart.BottomAxis()->SetVisible(false);
    }
    // A fixed range 0..aMax on a new axis without grid.
    TChartAxis* Axis(bool aHorizontal, double aMax = 10) {
        TChartAxis* a = chart.NewCustomAxis(aHorizontal);
        a->SetAutomatic(false);
        a->SetMinMax(0, aMax);
        a->SetGridPen({.Visible = false});
        return a;
    }
    TChartSeriesPtr Series(TChartAxis* aHorizontal, TChartAxis* aVertical) {
        TChartSeriesPtr s = chart.NewSeries();
        s->SetHorizAxis(aHorizontal);
        s->SetVertAxis(aVertical);
        s->SetColor(clRed);
        return s;
    }
    TChart chart;
};

} // namespace

TEST(Chart, ReadableStepsAndTicks) {
    const struct {
        double Raw, Step;
    } steps[] = {{0.7, 1}, {1, 1}, {1.2, 2}, {2, 2}, {2.0000000001, 2}, {3, 5}, {7, 10}, {0.03, 0.05}, {120, 200},
                 {0, 0}, {-1, 0}, {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& c : steps) EXPECT_DOUBLE_EQ(ReadableStep(c.Raw), c.Step) << c.Raw;

    const struct {
        double Min, Max, Pixels, Spacing, Step;
        std::vector<QString> Labels;
    } cases[] = {
        {0, 100, 240, 20, 10, {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}},
        {0, 1, 300, 60, 0.2, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {-3.7, 12.2, 100, 25, 5, {"0", "5", "10"}},
        {-0.3, 1.6, 40, 20, 1, {"0", "1"}},
        {0, 0.001, 500, 250, 0.0005, {"0.0000", "0.0005", "0.0010"}},
        {1000, 2e6, 1000, 400, 1e6, {"1000000", "2000000"}},
        {5, 5, 100, 20, 0, {"5"}},
    };
    for (const auto& c : cases) {
        const TAxisTicks ticks = AxisTicks(c.Min, c.Max, c.Pixels, c.Spacing);
        EXPECT_DOUBLE_EQ(ticks.Step, c.Step) << c.Min << ".." << c.Max;
        std::vector<QString> labels;
        for (const double v : ticks.Values) labels.push_back(AxisLabelText(v, ticks.Step));
        EXPECT_EQ(labels, c.Labels) << c.Min << ".." << c.Max;
    }
    EXPECT_TRUE(AxisTicks(0, std::numeric_limits<double>::quiet_NaN(), 100, 10).Values.empty());
    EXPECT_TRUE(AxisTicks(0, 1e300, 100, 10).Values.size() <= 100);
}

// The chart rectangle is (40, 30) to (359, 269). An axis spans its share
// of it; the minimum sits at the bottom (left) unless inverted; offsets
// keep pixels free at the ends; and every value comes back from its pixel.
TEST(Chart, ValuePixelRoundTrips) {
    const struct {
        const char* What;
        bool Horizontal, Inverted;
        double Start, End, Position;
        int MinOffset, MaxOffset;
        int StartPixel, EndPixel, PositionPixel;
        double PixelOfMin, PixelOfMax;
    } cases[] = {
        {"vertical", false, false, 0, 100, 0, 0, 0, 30, 269, 40, 269, 30},
        {"vertical inverted", false, true, 0, 100, 0, 0, 0, 30, 269, 40, 30, 269},
        {"vertical 25..75 at 50%", false, false, 25, 75, 50, 0, 0, 90, 209, 200, 209, 90},
        {"vertical, maximum offset 10", false, false, 0, 50, 0, 0, 10, 30, 149, 40, 149, 40},
        {"horizontal", true, false, 0, 100, 0, 0, 0, 40, 359, 269, 40, 359},
        {"horizontal inverted", true, true, 0, 100, 0, 0, 0, 40, 359, 269, 359, 40},
        {"horizontal 50..100 at 50%", true, false, 50, 100, 50, 5, 0, 200, 359, 149, 205, 359},
    };
    for (const auto& c : cases) {
        TChartFixture f;
        TChartAxis* a = f.Axis(c.Horizontal, 100);
        a->SetInverted(c.Inverted);
        a->SetStartPosition(c.Start);
        a->SetEndPosition(c.End);
        a->SetPositionPercent(c.Position);
        a->SetMinimumOffset(c.MinOffset);
        a->SetMaximumOffset(c.MaxOffset);
        ASSERT_EQ(f.chart.ChartRect(), QRect(QPoint(40, 30), QPoint(359, 269))) << c.What;
        EXPECT_EQ(a->StartPixel(), c.StartPixel) << c.What;
        EXPECT_EQ(a->EndPixel(), c.EndPixel) << c.What;
        EXPECT_EQ(a->PositionPixel(), c.PositionPixel) << c.What;
        EXPECT_DOUBLE_EQ(a->ValueToPixel(0), c.PixelOfMin) << c.What;
        EXPECT_DOUBLE_EQ(a->ValueToPixel(100), c.PixelOfMax) << c.What;
        for (const double v : {0.0, 12.5, 50.0, 99.9, 100.0, -20.0, 130.0})
            EXPECT_NEAR(a->PixelToValue(a->ValueToPixel(v)), v, 1e-9) << c.What << " " << v;
        for (int p = c.StartPixel; p <= c.EndPixel; p += 7)
            EXPECT_NEAR(a->ValueToPixel(a->PixelToValue(p)), p, 1e-9) << c.What << " pixel " << p;
    }
}

// An empty range sits in the middle and every pixel reads as its value.
TEST(Chart, EmptyRangeMapsToTheMiddle) {
    TChartFixture f;
    TChartAxis* a = f.Axis(false);
    a->SetMinMax(5, 5);
    EXPECT_DOUBLE_EQ(a->ValueToPixel(5), (30 + 269) / 2.0);
    EXPECT_DOUBLE_EQ(a->PixelToValue(31), 5);
}

// Automatic ends come from the active series against the axis; an end
// set fixed stays.
TEST(Chart, AutomaticRangeFollowsTheSeries) {
    TChartFixture f;
    TChartAxis* h = f.Axis(true);
    TChartAxis* v = f.chart.NewCustomAxis(false);
    TChartSeriesPtr s = f.Series(h, v);
    s->Add(1, -5);
    s->Add(2, 25);
    s->AddNull(3);
    EXPECT_EQ(v->Minimum(), -5);
    EXPECT_EQ(v->Maximum(), 25);
    // Only the maximum automatic, as a fixed minimum needs.
    v->SetAutomatic(false);
    v->SetAutomaticMaximum(true);
    EXPECT_FALSE(v->Automatic());
    v->SetMinMax(0, 100);
    s->Add(4, 40);
    EXPECT_EQ(v->Minimum(), 0);
    EXPECT_EQ(v->Maximum(), 40);
    // An inactive series does not count.
    s->SetActive(false);
    TChartSeriesPtr other = f.Series(h, v);
    other->Add(0, 7);
    EXPECT_EQ(v->Maximum(), 7);
}

// Stairs run along first, then up or down; a fast line goes straight.
// Points (0, 2), (5, 8), (10, 2) on 0..10 by 0..10 over the chart
// rectangle: x = 40 + 31.9 v, y = 269 - 23.9 v.
TEST(Chart, StairsAndLinesByPixels) {
    for (const bool stairs : {false, true}) {
        TChartFixture f;
        TChartSeriesPtr s = f.Series(f.Axis(true), f.Axis(false));
        s->SetStairs(stairs);
        s->Add(0, 2);
        s->Add(5, 8);
        s->Add(10, 2);
        const QImage picture = f.chart.Picture();
        // Along the low level left of the step, up at x = 199, along the
        // high level, down at the right end.
        const QPoint low(100, 221), riser(199, 150), high(260, 77), diagonal(120, 149);
        EXPECT_EQ(ColourNear(picture, low, clRed), stairs) << "stairs " << stairs;
        EXPECT_EQ(ColourNear(picture, riser, clRed), stairs) << "stairs " << stairs;
        EXPECT_EQ(ColourNear(picture, high, clRed), stairs) << "stairs " << stairs;
        EXPECT_EQ(ColourNear(picture, diagonal, clRed), !stairs) << "stairs " << stairs;
    }
}

// A null point breaks the line; a line to a point far outside the range
// is cut at the axes' rectangle; a single spike among 200,000 points
// survives the reduction to pixel columns.
TEST(Chart, NullsClippingAndSpikesByPixels) {
    TChartFixture f;
    TChartAxis* h = f.Axis(true);
    TChartAxis* v = f.Axis(false);
    TChartSeriesPtr broken = f.Series(h, v);
    broken->Add(0, 5);
    broken->Add(2, 5);
    broken->AddNull(3);
    broken->Add(4, 5);
    broken->Add(6, 5);
    broken->Add(7, 1000);
    TChartSeriesPtr dense = f.Series(h, v);
    dense->SetColor(clBlue);
    for (int i = 0; i < 200000; ++i) dense->Add(i / 20000.0, i == 123457 ? 9 : 1);

    const QImage picture = f.chart.Picture();
    const int row5 = static_cast<int>(std::floor(v->ValueToPixel(5)));
    auto column = [&](double aX) { return static_cast<int>(std::floor(h->ValueToPixel(aX))); };
    EXPECT_TRUE(ColourNear(picture, {column(1), row5}, clRed, 0));
    EXPECT_FALSE(ColourNear(picture, {column(3), row5}, clRed, 1));
    EXPECT_TRUE(ColourNear(picture, {column(5), row5}, clRed, 0));
    // The steep line leaves through the top row and nothing is drawn above.
    EXPECT_EQ(CountColour(picture, QRect(0, 0, 400, 30), clRed), 0);
    EXPECT_GT(CountColour(picture, QRect(column(6), 30, column(7) - column(6), 1), clRed), 0);
    // The spike: from the base line up to the row of 9.
    const int spike = column(123457 / 20000.0);
    EXPECT_TRUE(ColourNear(picture, {spike, static_cast<int>(std::floor(v->ValueToPixel(9)))}, clBlue, 1));
    EXPECT_TRUE(ColourNear(picture, {spike, static_cast<int>(std::floor(v->ValueToPixel(4)))}, clBlue, 1));
}

// A series' before-drawing event may narrow its clip; both events run
// around its line.
TEST(Chart, SeriesDrawingEvents) {
    TChartFixture f;
    TChartSeriesPtr s = f.Series(f.Axis(true), f.Axis(false));
    s->Add(0, 5);
    s->Add(10, 5);
    std::vector<QString> calls;
    s->SetOnBeforeDraw([&](TSeriesDrawing& aDrawing) {
        calls.push_back("before");
        EXPECT_EQ(aDrawing.Clip, QRect(QPoint(40, 30), QPoint(359, 269)));
        aDrawing.Clip.setLeft(200);
    });
    s->SetOnAfterDraw([&](TSeriesDrawing& aDrawing) {
        calls.push_back("after");
        EXPECT_EQ(aDrawing.Clip.left(), 200);
    });
    const QImage picture = f.chart.Picture();
    EXPECT_EQ(calls, (std::vector<QString>{"before", "after"}));
    EXPECT_EQ(CountColour(picture, QRect(40, 140, 160, 20), clRed), 0);
    EXPECT_GT(CountColour(picture, QRect(200, 140, 160, 20), clRed), 150);
}

// The pointer line crosses the chart rectangle at its value's column and
// is left out when that column lies outside.
TEST(Chart, PointerLine) {
    TChartFixture f;
    TChartAxis* h = f.Axis(true);
    bool drawn = false, outside = true;
    f.chart.SetOnAfterDraw([&](TChart* aChart, QPainter& aPainter) {
        drawn = aChart->DrawPointerLine(aPainter, *h, 5, {.Color = clOlive, .Width = 1});
        outside = aChart->DrawPointerLine(aPainter, *h, 11, {.Color = clOlive, .Width = 1});
    });
    const QImage picture = f.chart.Picture();
    EXPECT_TRUE(drawn);
    EXPECT_FALSE(outside);
    const int x = static_cast<int>(std::floor(h->ValueToPixel(5)));
    EXPECT_EQ(CountColour(picture, QRect(x, 0, 1, 300), clOlive), 240);
    EXPECT_EQ(CountColour(picture, QRect(0, 0, 400, 300), clOlive), 240);
}

// The right button drags every horizontal axis along; the vertical ones
// stay; OnScroll reports each step.
TEST(Chart, PanningMovesTheHorizontalAxes) {
    TChartFixture f;
    TChartAxis* h = f.Axis(true, 100);
    TChartAxis* v = f.Axis(false, 100);
    int scrolls = 0;
    f.chart.SetOnScroll([&](TChart*) { ++scrolls; });
    MousePress(&f.chart, {200, 150}, Qt::RightButton);
    MouseMove(&f.chart, {200, 150}, Qt::RightButton);
    EXPECT_EQ(scrolls, 0);
    f.chart.SetPanning(TChartPanning::Horizontal);
    MouseRelease(&f.chart, {200, 150}, Qt::RightButton);
    MousePress(&f.chart, {200, 150}, Qt::RightButton);
    MouseMove(&f.chart, {168, 150}, Qt::RightButton);
    MouseMove(&f.chart, {136, 110}, Qt::RightButton);
    MouseRelease(&f.chart, {136, 110}, Qt::RightButton);
    EXPECT_EQ(scrolls, 2);
    // 64 pixels at 3.19 pixels per unit.
    EXPECT_NEAR(h->Minimum(), 64 / 3.19, 1e-9);
    EXPECT_NEAR(h->Maximum(), 100 + 64 / 3.19, 1e-9);
    EXPECT_EQ(v->Minimum(), 0);
    EXPECT_EQ(v->Maximum(), 100);
}

// The owner hears every press, move and release; a double click is a
// second press, then the double click.
TEST(Chart, MouseEventsReachTheOwner) {
    TChartFixture f;
    std::vector<std::string> heard;
    auto record = [&](const char* aWhat) {
        return [&heard, aWhat](TChart*, const TChartMouseEvent& aEvent) {
            heard.push_back(std::string(aWhat) + " " + std::to_string(aEvent.Pos.x()));
        };
    };
    f.chart.SetOnMouseDown(record("down"));
    f.chart.SetOnMouseMove(record("move"));
    f.chart.SetOnMouseUp(record("up"));
    f.chart.SetOnDoubleClick(record("double"));
    MouseMove(&f.chart, {50, 60}, Qt::NoButton);
    MouseDoubleClick(&f.chart, {51, 60});
    EXPECT_EQ(heard, (std::vector<std::string>{"move 50", "down 51", "up 51", "down 51", "double 51", "up 51"}));
}

// Labels at a readable step never overlap, and the room outside the chart
// rectangle takes whole labels and titles: nothing is cut at the edges.
// The picture shows two stacked bands with titles, as a diagram of bands.
TEST(Chart, LabelsFitAndPicture) {
    TChart chart;
    chart.resize(480, 320);
    chart.SetMargins({.Left = 2, .Top = 3, .Right = 3, .Bottom = 2});
    chart.LeftAxis()->SetVisible(false);
    TChartAxis* bottom = chart.BottomAxis();
    bottom->SetAutomatic(false);
    bottom->SetMinMax(0, 1250000);
    const TColor colours[] = {clRed, clGreen};
    std::vector<TChartAxis*> bands;
    for (int i = 0; i < 2; ++i) {
        TChartAxis* v = chart.NewCustomAxis(false);
        v->SetStartPosition(i * 50 + 1);
        v->SetEndPosition((i + 1) * 50);
        v->SetAutomatic(false);
        v->SetMinMax(-12345.5, 12345.5);
        v->SetTitle(i == 0 ? "A1" : "Давление, кПа");
        v->SetGridPen({.Color = clSilver, .Style = TChartPenStyle::SmallDots});
        TChartSeriesPtr s = chart.NewSeries();
        s->SetVertAxis(v);
        s->SetColor(colours[i]);
        s->SetPenWidth(2);
        s->SetStairs(i == 0);
        for (int k = 0; k <= 50; ++k) s->Add(k * 25000.0, (k % 7 - 3) * 3000.0 * (i == 0 ? 1 : 1.3));
        bands.push_back(v);
    }
    const QImage picture = chart.Picture();
    SavePng(picture, PicturePath("chart-bands.png"));

    const QFontMetrics fm(chart.font());
    const QRect r = chart.ChartRect();
    // Horizontal labels: whole, apart, inside the picture.
    const TAxisTicks& ticks = bottom->Ticks();
    ASSERT_GE(ticks.Values.size(), 3u);
    int widest = 0;
    for (const QString& t : bottom->Labels()) widest = std::max(widest, fm.horizontalAdvance(t));
    EXPECT_GT(ticks.Step * bottom->Map().Scale, widest);
    EXPECT_LE(bottom->BoundsRect().bottom(), 319);
    // Vertical labels and titles: left of the axis, from the picture's left
    // edge on.
    for (const TChartAxis* v : bands) {
        EXPECT_GE(v->BoundsRect().left(), 0);
        EXPECT_EQ(v->BoundsRect().right(), r.left());
        EXPECT_TRUE(std::find(v->Labels().begin(), v->Labels().end(), QString("-10000")) != v->Labels().end());
    }
    // Dark text left of each band's axis (labels and title), none of it in
    // the first two columns; the lines in their colours inside.
    for (const TChartAxis* v : bands) {
        const QRect labels(0, v->StartPixel(), r.left() - 4, v->EndPixel() - v->StartPixel());
        EXPECT_GT(CountDark(picture, labels), 100);
        EXPECT_EQ(CountDark(picture, QRect(0, 0, 2, 320)), 0);
    }
    EXPECT_GT(CountColour(picture, r, clRed), 100);
    EXPECT_GT(CountColour(picture, r, clGreen), 100);
    // The bottom labels below the rectangle.
    EXPECT_GT(CountDark(picture, QRect(r.left(), r.bottom() + 6, r.width(), 319 - r.bottom() - 6)), 50);
}

// A series removed from the chart, or whose axis was removed, is not
// drawn and reaches no chart; a holder's weak reference reads as none.
TEST(Chart, RemovedSeriesAndAxes) {
    std::weak_ptr<TChartSeries> held;
    {
        TChartFixture f;
        TChartAxis* h = f.Axis(true);
        TChartAxis* v = f.Axis(false);
        TChartSeriesPtr kept = f.Series(h, v);
        kept->Add(0, 5);
        kept->Add(10, 5);
        f.chart.RemoveCustomAxis(v);
        EXPECT_EQ(kept->VertAxis(), nullptr);
        EXPECT_EQ(CountColour(f.chart.Picture(), QRect(0, 0, 400, 300), clRed), 0);
        held = kept;
        f.chart.RemoveSeries(kept.get());
        EXPECT_EQ(f.chart.SeriesCount(), 0);
        kept->Add(11, 5); // reaches no chart
    }
    EXPECT_TRUE(held.expired());
}

// The lines written straight into the chart's buffer lie where the painter
// draws them with the same pen (within a pixel: the line algorithms and
// the way a wide pen is widened differ), stay inside the clip, and draw a
// column's strokes as one.
TEST(Chart, LinesIntoTheImageMatchThePainter) {
    TPixelPolyline line;
    {
        const QRect clip(10, 10, 180, 120);
        TPolylineBuilder builder(line, clip);
        // A zigzag, a column going down and up, a flat run, a jump out of
        // the clip and back, a lone point.
        const QPointF points[] = {{5, 60}, {40, 20}, {70, 110}, {70, 30}, {70, 90}, {71, 50}, {120, 50},
                                  {150, 200}, {170, 40}, {189, 41}};
        for (size_t i = 1; i < std::size(points); ++i) builder.Segment(points[i - 1], points[i]);
        builder.Break();
        builder.Segment({100, 120}, {100, 120});
        // Along the clip's edges, both ways: a wide pen must not leave it.
        const QPointF edges[] = {{15, 129}, {60, 127.5}, {100, 129.5}, {189.5, 100}, {188, 60}, {189.5, 20},
                                 {150, 10.5}, {100, 11}, {60, 10}, {10.5, 40}, {12, 80}, {10, 120}};
        builder.Break();
        for (size_t i = 1; i < std::size(edges); ++i) builder.Segment(edges[i - 1], edges[i]);
    }
    const QRect clip(10, 10, 180, 120);
    for (const int width : {1, 2, 3}) {
        QImage direct(200, 140, QImage::Format_RGB32), painted(200, 140, QImage::Format_RGB32);
        direct.fill(Qt::white);
        painted.fill(Qt::white);
        {
            QPainter p(&direct);
            DrawPolyline(p, line, clip, Qt::red, width);
        }
        {
            QPainter p(&painted);
            DrawPolylineWithPainter(p, line, clip, Qt::red, width);
        }
        const int drawn = CountColour(painted, painted.rect(), clRed);
        // Every pixel of either has one of the other next to it.
        int apart = 0;
        for (int y = 0; y < 140; ++y)
            for (int x = 0; x < 200; ++x) {
                if (PixelAt(direct, x, y) == clRed && !ColourNear(painted, {x, y}, clRed)) ++apart;
                if (PixelAt(painted, x, y) == clRed && !ColourNear(direct, {x, y}, clRed)) ++apart;
            }
        EXPECT_GT(drawn, width * 400) << width;
        EXPECT_EQ(apart, 0) << width;
        EXPECT_EQ(CountColour(direct, direct.rect(), clRed), CountColour(direct, clip, clRed)) << width;
        EXPECT_TRUE(ColourNear(direct, {100, 120}, clRed, 0)) << width;
        // The column x = 70 from row 30 to 110, once.
        EXPECT_EQ(CountColour(direct, QRect(70, 30, 1, 81), clRed), 81) << width;
    }
}

// Grid and tick lines written straight into the image from a stamp of
// their pen set exactly the pixels the painter sets for them, whatever the
// dashes, width, length and direction, and keep to the given rectangles.
TEST(Chart, StampedLinesMatchThePainter) {
    const QRegion only = QRegion(10, 5, 120, 60) + QRegion(0, 40, 160, 9);
    int compared = 0;
    for (const TChartPenStyle style : {TChartPenStyle::Solid, TChartPenStyle::Dot, TChartPenStyle::SmallDots})
        for (const int width : {1, 2, 3})
            for (const bool vertical : {true, false})
                for (const int length : {0, 1, 4, 37, 90}) {
                    const QPen pen = TChart::PenOf({.Color = clNavy, .Width = width, .Style = style});
                    const std::vector<QPoint> starts{{3, 2}, {20, 30}, {57, 44}, {140, 0}, {0, 58}};
                    for (const QRegion* region : {static_cast<const QRegion*>(nullptr), &only}) {
                        QImage stamped(160, 120, QImage::Format_RGB32), painted(160, 120, QImage::Format_RGB32);
                        stamped.fill(Qt::white);
                        painted.fill(Qt::white);
                        {
                            QPainter p(&stamped);
                            const TDirectTarget target = DirectTarget(p, region);
                            ASSERT_TRUE(target.Image);
                            TLineStamps stamps;
                            stamps.Draw(p, target, pen, vertical, length, starts);
                        }
                        {
                            QPainter p(&painted);
                            if (region) p.setClipRegion(*region);
                            p.setPen(pen);
                            for (const QPoint& from : starts)
                                p.drawLine(from, from + (vertical ? QPoint(0, length) : QPoint(length, 0)));
                        }
                        EXPECT_TRUE(stamped == painted) << static_cast<int>(style) << " " << width << " " << vertical << " "
                                                        << length << " " << (region != nullptr);
                        ++compared;
                    }
                }
    EXPECT_EQ(compared, 180);
}

// A frame whose window moved (a live recording, panning) is drawn into
// the buffer there is: a new buffer a frame (the copy of the kept parts
// made anew) costs the page faults of its memory each time the allocator
// hands out fresh memory. Also when the labels below grow a digit.
TEST(Chart, MovingFramesKeepTheirBuffer) {
    TChartFixture f(600, 300);
    TChartAxis* h = f.chart.BottomAxis();
    h->SetVisible(true);
    h->SetAutomatic(false);
    TChartSeriesPtr s = f.Series(h, f.Axis(false, 100));
    for (int i = 0; i <= 1100; ++i) s->Add(i, i % 50);
    const auto serial = [&] { return f.chart.Picture().cacheKey() >> 32; };
    h->SetMinMax(0, 500);
    const qint64 first = serial();
    for (const double from : {10.0, 20.5, 400.0, 990.0, 600.0}) {
        h->SetMinMax(from, from + 500);
        EXPECT_EQ(serial(), first) << from;
    }
}

// The kept background parts follow every change: after each step the
// picture is that of a whole drawing, and the step shows (a stale kept
// part would leave the former ticks, labels or size behind).
TEST(Chart, KeptBackgroundFollowsChanges) {
    TChart chart;
    chart.resize(360, 240);
    TChartAxis* bottom = chart.BottomAxis();
    bottom->SetAutomatic(false);
    bottom->SetMinMax(0, 100);
    bottom->SetGridPen({.Color = clSilver, .Style = TChartPenStyle::SmallDots});
    TChartAxis* left = chart.LeftAxis();
    left->SetAutomatic(false);
    left->SetMinMax(0, 50);
    left->SetTitle("Давление");
    TChartSeriesPtr s = chart.NewSeries();
    s->SetColor(clRed);
    for (int k = 0; k <= 90; k += 5) s->Add(k, k % 20 + 10);

    const auto whole = [&] {
        QImage image(chart.size(), QImage::Format_RGB32);
        QPainter p(&image);
        chart.Draw(p);
        return image;
    };
    const struct {
        const char* Name;
        std::function<void()> Change;
    } steps[] = {
        {"points only", [&] { s->Add(95, 40); }},
        {"window follows", [&] { bottom->SetMinMax(7.5, 107.5); }},
        {"window again", [&] { bottom->SetMinMax(13, 113); }},
        {"vertical range", [&] { left->SetMinMax(-1000, 1000); }},
        {"grid hidden", [&] { bottom->SetGridPen({.Visible = false}); }},
        {"background", [&] { chart.SetColor(clCream); }},
        {"size", [&] { chart.resize(300, 200); }},
        {"labels hidden", [&] { left->SetLabelsVisible(false); }},
    };
    QImage before = chart.Picture().copy();
    EXPECT_TRUE(before == whole());
    for (const auto& step : steps) {
        step.Change();
        const QImage after = chart.Picture().copy();
        EXPECT_TRUE(after == whole()) << step.Name;
        EXPECT_FALSE(after == before) << step.Name;
        before = after;
    }
}
