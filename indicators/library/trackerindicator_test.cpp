#include "indicators/library/trackerindicator.h"

#include "indicators/library/simpleparamindicator.h"
#include "testing/charttests.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/timechartstesting.h"
#include "testing/widgetinput.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dunel;

namespace {

const QString kStripElement = QStringLiteral(R"(<c n="strip"><prs><p n="chrt"><v>chart</v></p></prs></c>)");

// "a": a slow wave, each record 8 above or below it; "b" a slower one.
double TrackerWave(int aIndex) { return 50 + 30 * std::sin(aIndex / 400.0); }
TChartRecord TrackerRecord(int aIndex) {
    return {.T = 10 * aIndex,
            .A = static_cast<int>(std::lround(TrackerWave(aIndex))) + (aIndex % 2 ? 8 : -8),
            .B = static_cast<int>(std::lround(30 + 10 * std::cos(aIndex / 700.0))),
            .C = 500};
}

struct TStripFixture {
    // aStripFirst: the dashboard makes the strip before the chart (so the
    // strip hears the data index before the chart does).
    explicit TStripFixture(TWorkModeKind aMode = wmWork, bool aStripFirst = false) : tab(aMode) {
        if (aStripFirst) strip = AddStrip(kStripElement);
        chart = tab.AddChart(QString::fromUtf8(kTimeChartElement), QRect(0, 0, 800, 300));
        if (aStripFirst) strip->Init();
        else strip = AddStrip(kStripElement);
    }
    TTrackerMultiChartIndcr* AddStrip(const QString& aElement) {
        auto* made = tab.Add<TTrackerMultiChartIndcr>(aElement);
        made->setGeometry(0, 300, 800, 60);
        made->Init();
        return made;
    }
    TTrackerMultiChartControl* Strip() const { return strip->Tracker(); }
    // The strip's steps of the data index wait for the queue.
    static void Settle() { MainThread().ProcessPending(); }
    // The window of each cage, as "min..max".
    QStringList Windows() const {
        QStringList windows;
        const TChartAxesCageList& cages = chart->Chart()->CageList();
        for (int i = 0; i < cages.Count(); ++i)
            windows << QStringLiteral("%1..%2").arg(cages.Items(i)->HorizAxis()->Minimum()).arg(cages.Items(i)->HorizAxis()->Maximum());
        return windows;
    }
    QString Gate() const { return QStringLiteral("%1..%2").arg(Strip()->GateMin()).arg(Strip()->GateMax()); }
    // The series each curve of the strip draws.
    std::vector<TChartSeries*> Curves() const {
        std::vector<TChartSeries*> curves;
        for (int i = 0; i < Strip()->ScopeMakerList().Count(); ++i)
            curves.push_back(static_cast<TSeriesScopeMaker*>(Strip()->ScopeMakerList().Get(i))->Series().get());
        return curves;
    }

    TTimeChartTab tab;
    TMultiChartIndcr* chart;
    TTrackerMultiChartIndcr* strip;
};

} // namespace

// The strip binds to the time chart its setting names, also one the
// dashboard makes after it; a wrong name, or a name of another kind of
// indicator, binds nothing; a chart that goes is forgotten.
TEST(Tracker, BindsToTheNamedTimeChart) {
    TTimeChartTab tab;
    tab.Add<TSimpleParamIndicator>(QStringLiteral(R"(<c n="value"><prs><p n="p"><v>a</v></p></prs></c>)"));
    auto* early = tab.Add<TTrackerMultiChartIndcr>(kStripElement);
    EXPECT_EQ(early->MultiChartIndcr(), nullptr) << "the chart is not made yet";
    auto* chart = tab.AddChart();
    early->Init();
    EXPECT_EQ(early->MultiChartIndcr(), chart);

    const struct {
        const char* Name;
        bool Bound;
    } names[] = {{"", false}, {"nothing", false}, {"value", false}, {"chart", true}};
    for (const auto& n : names) {
        early->Props()->FindPropertyByName(QStringLiteral("chart"))->SetValue(QString::fromUtf8(n.Name));
        EXPECT_EQ(early->MultiChartIndcr() == chart, n.Bound) << n.Name;
        if (!n.Bound) {
            EXPECT_EQ(early->MultiChartIndcr(), nullptr) << n.Name;
        }
    }

    delete chart;
    EXPECT_EQ(early->MultiChartIndcr(), nullptr);
    tab.Append(TrackerRecord(0)); // events reach a strip without a chart
    TStripFixture::Settle();
}

// The strip follows the chart: its range is the recording's extent, its
// gate the window, its pointer the current record, its curves the active
// cage's series; scrolling, a new scale and a new active cage reach it.
// Made before the chart, it still shows the chart's newest points.
TEST(Tracker, FollowsTheTimeChart) {
    TStripFixture f(wmWork, true);
    ASSERT_EQ(f.strip->MultiChartIndcr(), f.chart);
    for (int i = 0; i <= 20; ++i) f.tab.Append(TrackerRecord(i)); // X 0 .. 200
    f.Settle();
    EXPECT_DOUBLE_EQ(f.Strip()->Minimum(), 0);
    EXPECT_DOUBLE_EQ(f.Strip()->Maximum(), 200);
    EXPECT_EQ(f.Gate(), "150..200");
    EXPECT_DOUBLE_EQ(f.Strip()->Position(), 200);
    TMultiChart2* multi = f.chart->Chart();
    EXPECT_EQ(f.Curves(), (std::vector<TChartSeries*>{multi->Series(0), multi->Series(1)}));

    f.tab.DataIndex()->SetCurrent(5);
    f.Settle();
    EXPECT_EQ(f.Gate(), "50..100") << "the chart's window, the record at its left edge";
    EXPECT_DOUBLE_EQ(f.Strip()->Position(), 50);
    f.chart->Props()->FindPropertyByFullName(QStringLiteral("horz\\scale"))->SetValue(QStringLiteral("80"));
    EXPECT_EQ(f.Gate(), "20..100");

    KeyPress(f.chart, Qt::Key_Down);
    EXPECT_EQ(f.Curves(), (std::vector<TChartSeries*>{multi->Series(2)}));
}

// A pause breaks the chart's lines with a point that has no value; the
// strip takes the record before the pause there, so its curves go on.
TEST(Tracker, APauseInTheChartReachesTheStripAsTheRecordBefore) {
    TStripFixture f;
    for (int i = 0; i < 20; ++i) f.tab.Append({.T = i < 12 ? i : i + 30, .A = 40 + i, .B = 30, .C = 500});
    f.Settle();
    const TChartSeries* series = f.chart->Chart()->Series(0);
    ASSERT_TRUE(series->IsNull(12));
    const TAbstractScopeMaker& curve = *f.Strip()->ScopeMakerList().Get(0);
    ASSERT_EQ(curve.Count(), 21);
    TScopePoint p;
    for (int k = 0; k < curve.Count(); ++k) {
        curve.GetPoints(k, p);
        EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y)) << k;
    }
    curve.GetPoints(12, p);
    EXPECT_DOUBLE_EQ(p.X, 11);
    EXPECT_DOUBLE_EQ(p.Y, 51);
}

// Dragging the gate steers every cage: its right handle widens the
// windows, the whole gate (right button) scrolls them together. The
// pointer sets the current record on the archive tab only.
TEST(Tracker, TheGateAndThePointerSteerTheCharts) {
    TStripFixture f(wmView);
    f.tab.WriteHistory(21, TrackerRecord); // X 0 .. 200, the window 150 .. 200
    f.tab.DataIndex()->SetCurrent(16);     // X 160
    f.Settle();
    TTrackerMultiChartControl* strip = f.Strip();
    ASSERT_EQ(f.Gate(), "150..200");
    const int y = strip->height() / 2;

    // The left handle: selected within Indent pixels left of the gate.
    const int left = strip->ColumnOf(150);
    MouseMove(strip, {left - 1, y}, Qt::NoButton);
    ASSERT_EQ(strip->SelectedGate(), 0);
    MousePress(strip, {left - 1, y});
    MouseMove(strip, {strip->ColumnOf(100) - 1, y});
    MouseRelease(strip, {strip->ColumnOf(100) - 1, y});
    EXPECT_NEAR(strip->GateMin(), 100, 1);
    EXPECT_EQ(f.Windows(), (QStringList{QStringLiteral("%1..200").arg(strip->GateMin()), QStringLiteral("%1..200").arg(strip->GateMin())}));

    // The whole gate, 100 to the left.
    const double width = strip->GateMax() - strip->GateMin();
    MouseMove(strip, {strip->ColumnOf(170), y}, Qt::NoButton);
    MousePress(strip, {strip->ColumnOf(170), y}, Qt::RightButton);
    MouseMove(strip, {strip->ColumnOf(70), y}, Qt::RightButton);
    MouseRelease(strip, {strip->ColumnOf(70), y}, Qt::RightButton);
    EXPECT_NEAR(strip->GateMax(), 100, 1);
    EXPECT_DOUBLE_EQ(strip->GateMax() - strip->GateMin(), width);
    const QString window = QStringLiteral("%1..%2").arg(strip->GateMin()).arg(strip->GateMax());
    EXPECT_EQ(f.Windows(), (QStringList{window, window}));

    // The pointer: the nearest record becomes current, and the strip's
    // pointer sits on its X.
    MouseMove(strip, {strip->ColumnOf(74), y}, Qt::NoButton);
    MouseClick(strip, {strip->ColumnOf(74), y});
    f.Settle();
    EXPECT_EQ(f.tab.DataIndex()->GetCurrent(), 7);
    EXPECT_DOUBLE_EQ(strip->Position(), 70);

    // On the work tab only the strip's pointer moves.
    f.tab.WorkMode()->SetCurrent(wmWork);
    MouseClick(strip, {strip->ColumnOf(126), y});
    f.Settle();
    EXPECT_EQ(f.tab.DataIndex()->GetCurrent(), 7);
    EXPECT_NEAR(strip->Position(), 126, 1);
}

// The strip over a long recording: every pixel column of the track draws
// its points' lowest to highest value as one line; the gate shows the
// curves in their own colours, outside it they are tinted; the pointer is
// an olive line.
TEST(Tracker, PictureOfALongRecording) {
    TStripFixture f(wmView);
    const int records = 6000;
    f.tab.WriteHistory(records, TrackerRecord);
    ASSERT_TRUE(PumpUntil([&] { return !f.chart->Loading(); }));
    f.chart->Props()->FindPropertyByFullName(QStringLiteral("horz\\scale"))->SetValue(QStringLiteral("20000"));
    f.tab.DataIndex()->SetCurrent(4500); // X 45000
    f.Settle();
    TTrackerMultiChartControl* strip = f.Strip();
    ASSERT_EQ(f.Gate(), "39990..59990");
    const QImage& picture = strip->Picture();
    SavePng(picture.scaled(picture.size() * 2), PicturePath(QStringLiteral("tracker.png")));

    const QRect scope = strip->ScopeRect();
    const TChartAxis* vert = f.chart->Chart()->CageList().Items(0)->VertAxis();
    const auto row = [&](double aY) {
        return scope.top() + static_cast<int>(std::lround((vert->Maximum() - aY) * scope.height() / (vert->Maximum() - vert->Minimum())));
    };
    // Inside the gate each column draws "a" from its lowest to its highest
    // point (8 below and above the wave) in red; a column whose points the
    // decimation's steps leave to the joining lines may miss an end.
    int columns = 0, full = 0;
    for (int x = strip->ColumnOf(40500); x < strip->ColumnOf(59500); ++x, ++columns) {
        const double wave = TrackerWave(static_cast<int>(std::lround(strip->ValueAt(x) / 10)));
        if (ColourNear(picture, {x, row(wave + 7)}, clRed, 1) && ColourNear(picture, {x, row(wave - 7)}, clRed, 1)) ++full;
    }
    ASSERT_GT(columns, 200);
    EXPECT_GE(full, columns * 9 / 10);
    EXPECT_EQ(CountColour(picture, QRect(strip->ColumnOf(50000), row(90), 1, row(70) - row(90)), clRed), 0) << "nothing above the curve";
    // Outside the gate neither the true colour nor white.
    const int outside = strip->ColumnOf(20000);
    EXPECT_EQ(CountColour(picture, QRect(outside, scope.top(), 1, scope.height()), clRed), 0);
    EXPECT_EQ(PixelAt(picture, outside, 1), ColorToRGB(clBtnFace)) << "the gate-out colour";
    EXPECT_EQ(PixelAt(picture, strip->ColumnOf(50000), 1), clWhite) << "the gate-in colour";
    // The pointer and its marker on "b".
    const int pointer = strip->ColumnOf(45000);
    EXPECT_GE(CountColour(picture, QRect(pointer, 0, 1, strip->height()), clOlive), strip->height() - 2);
}
