#include "indicators/library/trackerscope.h"

#include "testing/charttests.h"
#include "testing/pictures.h"
#include "testing/widgetinput.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace dunel;

namespace {

std::unique_ptr<TScopeMaker> MakerOf(const std::vector<TScopePoint>& aPoints) {
    auto maker = std::make_unique<TScopeMaker>();
    for (const TScopePoint& p : aPoints) maker->ScopeCtrlPoints().AddPoint(p.X, p.Y);
    return maker;
}

// A white picture with a curve drawn in black into (20, 10, 400, 40).
struct TScopeCanvas {
    TScopeCanvas() : image(440, 60, QImage::Format_RGB32) { image.fill(Qt::white); }
    QPoint Draw(TAbstractScopeMaker& aMaker, TScopePoint aMax, TScopePoint aMin) {
        QPainter p(&image);
        p.setPen(Qt::black);
        return aMaker.CreateScopeDebug(p, rect, nullptr, aMax, aMin);
    }
    // Columns with curve pixels, and columns whose curve spans aRows or more.
    std::pair<int, int> Columns(int aRows) const {
        int touched = 0, tall = 0;
        for (int x = 0; x < image.width(); ++x) {
            const int n = CountColour(image, QRect(x, 0, 1, image.height()), clBlack);
            touched += n > 0;
            tall += n >= aRows;
        }
        return {touched, tall};
    }
    QImage image;
    const QRect rect{20, 10, 400, 40};
};

struct TTrackerFixture {
    TTrackerFixture() {
        tracker.resize(240, 50);
        tracker.show();
        tracker.SetMinMax(0, 100);
        tracker.SetOnChange([this](TTrackerScopeControl*) { ++changes; });
        tracker.SetOnGateChange([this](TTrackerScopeControl*) { ++gateChanges; });
    }
    TTrackerScopeControl tracker;
    int changes = 0, gateChanges = 0;
};

} // namespace

TEST(TrackerScope, FindPointIndex) {
    EXPECT_EQ(MakerOf({})->FindPointIndex(3), -1);
    const auto maker = MakerOf({{1, 0}, {2, 0}, {4, 0}, {8, 0}});
    const struct {
        double X;
        int Index;
    } cases[] = {{0, 0}, {1, 0}, {1.5, 0}, {2, 1}, {3, 1}, {4, 2}, {7.9, 2}, {8, 3}, {9, 3}};
    for (const auto& c : cases) EXPECT_EQ(maker->FindPointIndex(c.X), c.Index) << c.X;
    TScopePoint p{5, 5};
    maker->GetPoints(9, p);
    EXPECT_EQ(p.X, 0);
    EXPECT_EQ(p.Y, 0);
}

// 10,000 points on a 400-pixel strip: 25 a column, drawn a column at a
// time as a line from the lowest to the highest point of each.
TEST(TrackerScope, DecimatedCurveFillsEachColumn) {
    std::vector<TScopePoint> points;
    for (int i = 0; i < 10000; ++i) points.push_back({double(i), double((i * 7919) % 100) / 99});
    auto maker = MakerOf(points);
    TScopeCanvas canvas;
    canvas.Draw(*maker, {9999, 1}, {0, 0});
    const auto [touched, tall] = canvas.Columns(35);
    EXPECT_GE(touched, 398);
    EXPECT_LE(touched, 401);
    EXPECT_GE(tall, 390);
    EXPECT_EQ(maker->LastMaximum().X, 9999);
    EXPECT_EQ(maker->LastMinimum().Y, 0);
}

// Few points are joined one by one; a point beyond the bounds is moved
// onto them along its line.
TEST(TrackerScope, CurveEndsAreCutAtTheBounds) {
    auto maker = MakerOf({{0, 0}, {10, 10}, {20, 0}});
    TScopeCanvas canvas;
    const QPoint last = canvas.Draw(*maker, {15, 10}, {5, 0});
    EXPECT_EQ(last, QPoint(420, 30));
    EXPECT_EQ(PixelAt(canvas.image, 20, 30), clBlack);
    EXPECT_EQ(PixelAt(canvas.image, 220, 10), clBlack);
    EXPECT_EQ(PixelAt(canvas.image, 120, 20), clBlack);
    EXPECT_EQ(CountColour(canvas.image, QRect(0, 0, 20, 60), clBlack), 0);
}

// A line that leaves the rectangle is cut there, and the next line still
// starts from the point itself: (10, 20) lies above the bounds, so the
// line from it to (20, 0) enters at the top on its own slope.
TEST(TrackerScope, LineAfterALeavingLineKeepsItsSlope) {
    auto maker = MakerOf({{0, 0}, {10, 20}, {20, 0}});
    TScopeCanvas canvas;
    canvas.Draw(*maker, {20, 10}, {0, 0});
    // From (220, -30) to (420, 50): at x = 370 the row 30.
    EXPECT_TRUE(ColourNear(canvas.image, {370, 30}, clBlack, 0));
    EXPECT_EQ(CountColour(canvas.image, QRect(370, 35, 1, 16), clBlack), 0);
    EXPECT_EQ(CountColour(canvas.image, QRect(0, 0, 440, 10), clBlack), 0);
}

// Height 50: handles 7 wide; the track leaves 14 pixels on both sides and
// LeftIndent more on the left.
TEST(TrackerScope, Geometry) {
    TTrackerFixture f;
    EXPECT_EQ(f.tracker.Indent(), 7);
    EXPECT_EQ(f.tracker.TrackRect(), QRect(14, 0, 212, 50));
    EXPECT_EQ(f.tracker.ScopeRect(), QRect(14, 7, 212, 36));
    EXPECT_DOUBLE_EQ(f.tracker.Dx(), 2.12);
    EXPECT_EQ(f.tracker.ColumnOf(50), 120);
    EXPECT_DOUBLE_EQ(f.tracker.ValueAt(120), 50);
    f.tracker.SetLeftIndent(10);
    EXPECT_EQ(f.tracker.TrackRect(), QRect(24, 0, 202, 50));
    f.tracker.SetMinMax(10, 10);
    EXPECT_DOUBLE_EQ(f.tracker.Dx(), 1);
    EXPECT_EQ(f.tracker.ColumnOf(12), 26);
}

// The gate stays inside the range, its width kept where the range allows;
// the pointer stays inside it too and drags the gate along: to the gate's
// end, or centred on it.
TEST(TrackerScope, GateAndPointerRules) {
    TTrackerFixture f;
    const struct {
        double Min, Max, WantMin, WantMax;
    } gates[] = {{-20, 10, 0, 30}, {90, 130, 60, 100}, {-20, 150, 0, 100}, {30, 40, 30, 40}};
    for (const auto& g : gates) {
        const int before = f.gateChanges;
        f.tracker.SetGateMinMax(g.Min, g.Max);
        EXPECT_DOUBLE_EQ(f.tracker.GateMin(), g.WantMin) << g.Min << ".." << g.Max;
        EXPECT_DOUBLE_EQ(f.tracker.GateMax(), g.WantMax) << g.Min << ".." << g.Max;
        EXPECT_EQ(f.gateChanges, before + 1);
    }

    const struct {
        TGatePosAling Align;
        double Position, WantPosition, GateMin, GateMax;
        int GateChanges;
    } moves[] = {
        {TGatePosAling::Left, 35, 35, 30, 40, 0},
        {TGatePosAling::Left, 70, 70, 60, 70, 1},
        {TGatePosAling::Left, 12, 12, 12, 22, 1},
        {TGatePosAling::Left, 250, 100, 90, 100, 1},
        {TGatePosAling::Center, 50, 50, 45, 55, 1},
        {TGatePosAling::Center, -5, 0, 0, 10, 1},
    };
    for (const auto& m : moves) {
        f.tracker.SetGatePosAling(m.Align);
        const int changes = f.changes, gateChanges = f.gateChanges;
        f.tracker.SetPosition(m.Position);
        EXPECT_DOUBLE_EQ(f.tracker.Position(), m.WantPosition) << m.Position;
        EXPECT_DOUBLE_EQ(f.tracker.GateMin(), m.GateMin) << m.Position;
        EXPECT_DOUBLE_EQ(f.tracker.GateMax(), m.GateMax) << m.Position;
        EXPECT_EQ(f.changes, changes + 1);
        EXPECT_EQ(f.gateChanges, gateChanges + m.GateChanges) << m.Position;
    }
    f.tracker.SetMinMax(60, 80);
    EXPECT_EQ(f.tracker.Position(), 60);
}

// The left button sets the pointer; the right one drags the gate (centred
// on the press when that lies outside it); a handle drags its end; with
// the gate hidden no handle reacts. Range 0..100 over columns 14..226.
TEST(TrackerScope, MouseMovesPointerGateAndHandles) {
    TTrackerFixture f;
    f.tracker.SetGateMinMax(20, 40); // columns 56 and 99
    f.gateChanges = 0;

    MouseMove(&f.tracker, {52, 20}, Qt::NoButton);
    EXPECT_EQ(f.tracker.SelectedGate(), 0);
    EXPECT_EQ(f.tracker.cursor().shape(), Qt::SizeHorCursor);
    MouseMove(&f.tracker, {70, 20}, Qt::NoButton);
    EXPECT_EQ(f.tracker.SelectedGate(), -1);
    // The right handle, grabbed 4 pixels right of its column, to 130.
    MouseMove(&f.tracker, {103, 20}, Qt::NoButton);
    EXPECT_EQ(f.tracker.SelectedGate(), 1);
    MousePress(&f.tracker, {103, 20});
    MouseMove(&f.tracker, {130, 20});
    MouseRelease(&f.tracker, {130, 20});
    EXPECT_DOUBLE_EQ(f.tracker.GateMin(), 20);
    EXPECT_NEAR(f.tracker.GateMax(), (126 - 14) / 2.12, 1e-9);
    EXPECT_EQ(f.changes, 0);
    const double width = f.tracker.GateMax() - f.tracker.GateMin();

    // The right button outside the gate: centred there (then kept inside
    // the range), then dragged 50 pixels left with its width.
    MouseMove(&f.tracker, {200, 20}, Qt::NoButton);
    MousePress(&f.tracker, {200, 20}, Qt::RightButton);
    EXPECT_DOUBLE_EQ(f.tracker.GateMax(), 100);
    EXPECT_NEAR(f.tracker.GateMin(), 100 - width, 1e-9);
    const int grabbed = 200 - f.tracker.ColumnOf(f.tracker.GateMin());
    MouseMove(&f.tracker, {150, 20}, Qt::RightButton);
    MouseRelease(&f.tracker, {150, 20}, Qt::RightButton);
    EXPECT_NEAR(f.tracker.GateMin(), (150 - grabbed - 14) / 2.12, 1e-9);
    EXPECT_NEAR(f.tracker.GateMax() - f.tracker.GateMin(), width, 1e-9);

    // The left button: the pointer, then dragged past the end (the gate
    // follows it).
    MouseMove(&f.tracker, {120, 20}, Qt::NoButton);
    MousePress(&f.tracker, {120, 20});
    EXPECT_DOUBLE_EQ(f.tracker.Position(), 50);
    MouseMove(&f.tracker, {235, 20});
    MouseRelease(&f.tracker, {235, 20});
    EXPECT_EQ(f.changes, 2);
    EXPECT_DOUBLE_EQ(f.tracker.Position(), 100);
    EXPECT_DOUBLE_EQ(f.tracker.GateMax(), 100);
    MouseMove(&f.tracker, {150, 20});
    EXPECT_EQ(f.changes, 2);

    f.tracker.SetGateVisible(false);
    const int left = f.tracker.ColumnOf(f.tracker.GateMin());
    MouseMove(&f.tracker, {left - 2, 20}, Qt::NoButton);
    EXPECT_EQ(f.tracker.SelectedGate(), -1);
    EXPECT_EQ(f.tracker.cursor().shape(), Qt::ArrowCursor);
}

// The curves are drawn inverted and the gate layer XORed in: true colours
// inside the white gate, shifted ones outside; handles in the gate colour;
// the pointer line and a marker on the curve on top.
TEST(TrackerScope, Picture) {
    TTrackerScopeControl tracker;
    tracker.resize(400, 56); // handles 8 wide; curves in (16, 8, 368, 40)
    const TColor out = RGBColor(0xD0, 0xD0, 0xD0), handle = RGBColor(0x60, 0x60, 0x60);
    tracker.SetGateOutColor(out);
    tracker.SetGateInColor(clWhite);
    tracker.SetGateColor(handle);
    tracker.SetScopeColor(clBlue);
    tracker.SetPointerColor(clOlive);
    auto* maker = static_cast<TScopeMaker*>(tracker.ScopeMakerList().NewItem());
    for (int i = 0; i <= 3000; ++i) maker->ScopeCtrlPoints().AddPoint(i / 30.0, std::sin(i / 200.0));
    tracker.SetMinMax(0, 100);
    tracker.SetGateMinMax(40, 60);
    tracker.SetPosition(50);
    tracker.UpdateAll();
    const QImage picture = tracker.Picture().convertToFormat(QImage::Format_RGB32);
    SavePng(picture, PicturePath("tracker.png"));

    const int gateLeft = tracker.ColumnOf(40), gateRight = tracker.ColumnOf(60), pointer = tracker.ColumnOf(50);
    EXPECT_EQ(PixelAt(picture, gateLeft + 3, 2), clWhite);
    EXPECT_EQ(PixelAt(picture, 30, 2), out);
    EXPECT_EQ(PixelAt(picture, gateLeft - 4, 2), handle);
    EXPECT_EQ(PixelAt(picture, gateRight + 4, 2), handle);
    EXPECT_EQ(CountColour(picture, QRect(pointer, 0, 1, 56), clOlive), 56);
    EXPECT_EQ(CountColour(picture, QRect(0, 0, 400, 56), clOlive) - 56, CountColour(picture, QRect(pointer - 5, 0, 11, 20), clOlive) - 20);
    EXPECT_GT(CountColour(picture, QRect(gateLeft + 1, 0, pointer - gateLeft - 2, 56), clBlue), 20);
    const TColor shifted = clBlue ^ 0xFFFFFF ^ out;
    EXPECT_GT(CountColour(picture, QRect(16, 0, gateLeft - 30, 56), shifted), 50);
    EXPECT_EQ(CountColour(picture, QRect(16, 0, gateLeft - 30, 56), clBlue), 0);
    // The marker, 9 pixels across, around the curve's point at the pointer:
    // sin(1500 / 200) = 0.938 on row 8 + round((1 - 0.938) * 40 / 2) = 9.
    EXPECT_GT(CountColour(picture, QRect(pointer - 5, 7, 3, 5), clOlive), 0);
    EXPECT_GT(CountColour(picture, QRect(pointer + 3, 7, 3, 5), clOlive), 0);
    EXPECT_EQ(CountColour(picture, QRect(pointer - 5, 16, 11, 40), clOlive), 40);

    tracker.SetGateVisible(false);
    tracker.UpdateGate();
    EXPECT_EQ(PixelAt(tracker.Picture(), 30, 2), clWhite);
}
