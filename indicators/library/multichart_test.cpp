#include "indicators/library/multichart.h"

#include "testing/charttests.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace dunel;

namespace {

// 600 x 400: margins 7% left, 2% top and right, 7% bottom give the chart
// rectangle (42, 8) to (587, 371), 364 rows high.
struct TCagesFixture {
    explicit TCagesFixture(int aCages = 3) {
        chart.resize(600, 400);
        // Shown, so that a new size reaches the chart at once.
        chart.show();
        chart.SetOnCagesRepos([this](TChart*) { ++repos; });
        chart.SetOnActiveCageChange([this](TChart*) { ++activeChanges; });
        for (int i = 0; i < aCages; ++i) Add();
        repos = activeChanges = 0;
    }
    TChartAxesCage* Add() {
        TChartAxesCage* cage = chart.NewCage();
        cage->SetOnClick([this](TChartAxesCage* aCage) { events.push_back("click " + Name(aCage)); });
        cage->SetOnVertAxisClick([this](TChartAxesCage* aCage) { events.push_back("vert " + Name(aCage)); });
        cage->SetOnHorzAxisClick([this](TChartAxesCage* aCage) { events.push_back("horz " + Name(aCage)); });
        cage->SetOnVertAxisMouseMove(
            [this](TChartAxesCage* aCage, Qt::KeyboardModifiers, int, int) { events.push_back("over " + Name(aCage)); });
        return cage;
    }
    TChartAxesCage* Cage(int aIndex) { return chart.CageList().Items(aIndex); }
    std::string Name(const TChartAxesCage* aCage) { return std::to_string(chart.CageList().IndexOf(aCage)); }
    std::vector<double> Sizes() {
        std::vector<double> sizes;
        for (int i = 0; i < chart.CageList().Count(); ++i) sizes.push_back(Cage(i)->VertSizePercent());
        return sizes;
    }
    void Drag(QPoint aFrom, std::initializer_list<QPoint> aTo) {
        MouseMove(&chart, aFrom, Qt::NoButton);
        MousePress(&chart, aFrom);
        for (const QPoint& p : aTo) MouseMove(&chart, p);
        MouseRelease(&chart, std::data(aTo)[aTo.size() - 1]);
    }

    TMultiChart2 chart;
    int repos = 0;
    int activeChanges = 0;
    std::vector<std::string> events;
};

void ExpectSizes(const std::vector<double>& aActual, const std::vector<double>& aExpected, const char* aWhat) {
    ASSERT_EQ(aActual.size(), aExpected.size()) << aWhat;
    for (size_t i = 0; i < aActual.size(); ++i) EXPECT_NEAR(aActual[i], aExpected[i], 1e-9) << aWhat << " cage " << i;
}

} // namespace

// Each new cage takes 100 / (n + 1) before the sizes are scaled back to a
// total of 100; a removed cage's share goes to the others.
TEST(MultiChart, CageHeightsAddUpToOneHundred) {
    TCagesFixture f(0);
    f.Add();
    ExpectSizes(f.Sizes(), {100}, "one");
    f.Add();
    ExpectSizes(f.Sizes(), {200.0 / 3, 100.0 / 3}, "two");
    f.Add();
    ExpectSizes(f.Sizes(), {50, 25, 25}, "three");
    f.repos = 0;

    // The layout: each cage from the end of the one above; its horizontal
    // axis on its lower edge, in percent from the bottom, and in pixels.
    ASSERT_EQ(f.chart.ChartRect(), QRect(QPoint(42, 8), QPoint(587, 371)));
    const struct {
        double Start, End, Position;
        int Top, Bottom;
    } layout[] = {{0, 50, 50, 8, 189}, {50, 75, 25, 190, 280}, {75, 100, 0, 281, 371}};
    for (int i = 0; i < 3; ++i) {
        const TChartAxesCage* c = f.Cage(i);
        EXPECT_NEAR(c->VertAxis()->StartPosition(), layout[i].Start, 1e-9) << i;
        EXPECT_NEAR(c->VertAxis()->EndPosition(), layout[i].End, 1e-9) << i;
        EXPECT_NEAR(c->HorizAxis()->PositionPercent(), layout[i].Position, 1e-9) << i;
        EXPECT_EQ(c->VertAxis()->StartPixel(), layout[i].Top) << i;
        EXPECT_EQ(c->VertAxis()->EndPixel(), layout[i].Bottom) << i;
        EXPECT_EQ(c->HorizAxis()->PositionPixel(), layout[i].Bottom) << i;
        EXPECT_EQ(c->CageRect(), QRect(QPoint(42, layout[i].Top), QPoint(587, layout[i].Bottom))) << i;
    }

    f.chart.CageList().Delete(1);
    ExpectSizes(f.Sizes(), {200.0 / 3, 100.0 / 3}, "second removed");
    EXPECT_EQ(f.repos, 1);

    // Sizes set by their holder while updating are scaled once at the end.
    f.chart.CageList().BeginUpdate();
    f.Cage(0)->SetVertSizePercent(30);
    f.Cage(1)->SetVertSizePercent(10);
    f.chart.CageList().EndUpdate();
    EXPECT_EQ(f.repos, 1);
    f.chart.CageList().RecalcVerSizes();
    ExpectSizes(f.Sizes(), {75, 25}, "rescaled");
    EXPECT_EQ(f.repos, 2);
}

// Sizes that add up to nothing are shared equally instead of becoming
// "not a number" (and the chart keeps its layout).
TEST(MultiChart, ZeroSizesAreSharedEqually) {
    TCagesFixture f(2);
    f.chart.CageList().BeginUpdate();
    f.Cage(0)->SetVertSizePercent(0);
    f.Cage(1)->SetVertSizePercent(0);
    f.chart.CageList().EndUpdate();
    f.chart.CageList().RecalcVerSizes();
    ExpectSizes(f.Sizes(), {50, 50}, "zero");
    EXPECT_EQ(f.Cage(1)->VertAxis()->StartPixel(), 190);
}

// Only the bottom visible cage shows horizontal labels and grid; a hidden
// cage gets no room and its lines are not drawn.
TEST(MultiChart, BottomCageShowsLabelsAndHiddenCagesTakeNoRoom) {
    TCagesFixture f;
    auto labels = [&] {
        std::vector<bool> shown;
        for (int i = 0; i < 3; ++i) {
            const TChartAxis* a = f.Cage(i)->HorizAxis();
            shown.push_back(a->Visible() && a->LabelsVisible() && a->GridPen().Visible);
        }
        return shown;
    };
    EXPECT_EQ(labels(), (std::vector<bool>{false, false, true}));
    TChartSeriesPtr s = f.Cage(2)->NewSeries();
    f.Cage(2)->SetVisible(false);
    EXPECT_EQ(labels(), (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(s->Active());
    EXPECT_TRUE(f.Cage(2)->CageRect().isEmpty());
    EXPECT_NEAR(f.Cage(1)->VertAxis()->EndPosition(), 75, 1e-9);
    f.Cage(2)->SetVisible(true);
    EXPECT_EQ(labels(), (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(s->Active());
    EXPECT_FALSE(f.Cage(2)->CageRect().isEmpty());
}

// Dragging a lower edge moves the boundary with the mouse, down to where
// either neighbour would be 3% high or less; releasing after a move tells
// the owner once. The last cage's lower edge cannot be grabbed.
TEST(MultiChart, DraggingCageEdgesStopsAtTheLimits) {
    TCagesFixture f;
    const double row = 100.0 / 364; // percent per pixel row

    MouseMove(&f.chart, {300, 189}, Qt::NoButton);
    EXPECT_EQ(f.chart.SizingAxis(), f.Cage(0)->HorizAxis());
    EXPECT_EQ(f.chart.cursor().shape(), Qt::SplitVCursor);
    // 20 rows down; then to where the cage below would keep 75 - 72.25 <= 3%
    // (refused: nothing moves); then 11 rows less, which leaves it 5.8%.
    f.Drag({300, 189}, {{300, 209}});
    EXPECT_EQ(f.repos, 1);
    ExpectSizes(f.Sizes(), {50 + 20 * row, 25 - 20 * row, 25}, "20 rows down");
    EXPECT_EQ(f.Cage(0)->VertAxis()->EndPixel(), 209);
    EXPECT_EQ(f.Cage(1)->VertAxis()->StartPixel(), 210);
    f.Drag({300, 209}, {{300, 270}});
    ExpectSizes(f.Sizes(), {50 + 20 * row, 25 - 20 * row, 25}, "refused");
    EXPECT_EQ(f.repos, 1);
    f.Drag({300, 209}, {{300, 270}, {300, 259}});
    ExpectSizes(f.Sizes(), {50 + 70 * row, 25 - 70 * row, 25}, "to 5.8%");
    EXPECT_EQ(f.repos, 2);

    // Upwards the cage itself keeps more than 3%.
    f.Drag({300, 259}, {{300, 15}});
    ExpectSizes(f.Sizes(), {50 + 70 * row, 25 - 70 * row, 25}, "refused upwards");
    f.Drag({300, 259}, {{300, 22}});
    ExpectSizes(f.Sizes(), {50 - 167 * row, 25 + 167 * row, 25}, "to 4.1%");
    for (double s : f.Sizes()) EXPECT_GT(s, 3);

    // A press and release without moving changes nothing and says nothing.
    const int before = f.repos;
    MouseMove(&f.chart, {300, 22}, Qt::NoButton);
    ASSERT_NE(f.chart.SizingAxis(), nullptr);
    MousePress(&f.chart, {300, 22});
    MouseRelease(&f.chart, {300, 22});
    EXPECT_EQ(f.repos, before);

    MouseMove(&f.chart, {300, 371}, Qt::NoButton);
    EXPECT_EQ(f.chart.SizingAxis(), nullptr);
    EXPECT_NE(f.chart.cursor().shape(), Qt::SplitVCursor);
    f.Drag({300, 371}, {{300, 340}});
    EXPECT_NEAR(f.Cage(2)->VertSizePercent(), 25, 1e-9);
}

// The active cage: a new cage takes it silently; stepping wraps; an index
// out of range clears it; a left click in a cage makes it active; a
// removed active cage leaves none, and the owner hears of it.
TEST(MultiChart, ActiveCage) {
    TCagesFixture f;
    EXPECT_EQ(f.chart.ActiveCage(), f.Cage(2));
    EXPECT_EQ(f.activeChanges, 0);
    f.chart.ActivateNextCage();
    EXPECT_EQ(f.chart.ActiveCage(), f.Cage(0));
    f.chart.ActivatePrevCage();
    EXPECT_EQ(f.chart.ActiveCage(), f.Cage(2));
    f.chart.ActivatePrevCage();
    EXPECT_EQ(f.chart.ActiveCage(), f.Cage(1));
    f.chart.ActivateCageByIndex(7);
    EXPECT_EQ(f.chart.ActiveCage(), nullptr);
    f.chart.ActivatePrevCage();
    EXPECT_EQ(f.chart.ActiveCage(), f.Cage(0));
    EXPECT_EQ(f.activeChanges, 5);

    MouseClick(&f.chart, {300, 230});
    EXPECT_EQ(f.chart.ActiveCage(), f.Cage(1));
    EXPECT_EQ(f.events, (std::vector<std::string>{"click 1"}));

    f.chart.CageList().Delete(1);
    EXPECT_EQ(f.chart.ActiveCage(), nullptr);
    EXPECT_EQ(f.activeChanges, 7);

    TMultiChart2 empty;
    empty.ActivateNextCage();
    empty.ActivatePrevCage();
    EXPECT_EQ(empty.ActiveCage(), nullptr);
}

// A click left of a cage's vertical axis goes to that cage; a click on
// the labels under the bottom axis to the bottom cage; a click inside a
// cage to no axis. The pointer over a vertical axis is reported too.
TEST(MultiChart, AxisClicksAreRoutedPerCage) {
    TCagesFixture f;
    const struct {
        QPoint At;
        std::vector<std::string> Events;
    } cases[] = {
        {{20, 100}, {"vert 0"}},
        {{20, 235}, {"vert 1"}},
        {{41, 330}, {"vert 2"}},
        {{300, 380}, {"horz 2"}},
        {{300, 235}, {"click 1"}},
        {{300, 395}, {}},
    };
    for (const auto& c : cases) {
        f.events.clear();
        MouseMove(&f.chart, c.At, Qt::NoButton);
        MouseClick(&f.chart, c.At);
        // The hover report of the vertical axes, then the click.
        if (!c.Events.empty() && c.Events[0].starts_with("vert")) {
            EXPECT_EQ(f.events.front(), "over " + c.Events[0].substr(5)) << c.At.x() << "," << c.At.y();
            f.events.erase(f.events.begin());
        }
        EXPECT_EQ(f.events, c.Events) << c.At.x() << "," << c.At.y();
    }
    MouseMove(&f.chart, {20, 235}, Qt::NoButton);
    EXPECT_EQ(f.chart.cursor().shape(), Qt::PointingHandCursor);
    MouseMove(&f.chart, {300, 235}, Qt::NoButton);
    EXPECT_EQ(f.chart.cursor().shape(), Qt::ArrowCursor);
}

// A cage's series: red, on the cage's axes, sized with the chart; gone
// with its cage. The range of the first cage and its first series.
TEST(MultiChart, CageSeriesSizesAndRange) {
    TCagesFixture f(2);
    double min, max, axisMin, axisMax;
    f.chart.GetHRange(min, max, axisMin, axisMax);
    EXPECT_EQ(std::vector<double>({min, max, axisMin, axisMax}), std::vector<double>({0, 100, 0, 100}));

    TChartSeriesPtr first = f.Cage(0)->NewSeries();
    TChartSeriesPtr second = f.Cage(1)->NewSeries();
    EXPECT_EQ(first->Color(), clRed);
    EXPECT_EQ(first->HorizAxis(), f.Cage(0)->HorizAxis());
    EXPECT_EQ(second->VertAxis(), f.Cage(1)->VertAxis());
    f.Cage(0)->HorizAxis()->SetMinMax(10, 20);
    first->Add(-5, 1);
    first->Add(15, 1);
    f.chart.GetHRange(min, max, axisMin, axisMax);
    EXPECT_EQ(std::vector<double>({min, max, axisMin, axisMax}), std::vector<double>({-5, 20, 10, 20}));

    // round(400 * 0.015) = 6 is raised to 8 points, pen 8 / 5 + 1 = 2; at
    // 800 rows 12 points and pen 3.
    EXPECT_EQ(f.Cage(1)->VertAxis()->LabelFont().Size, 8);
    EXPECT_EQ(first->PenWidth(), 2);
    f.chart.resize(600, 800);
    EXPECT_EQ(f.Cage(0)->HorizAxis()->LabelFont().Size, 12);
    EXPECT_EQ(second->PenWidth(), 3);

    // The cage's lines go with the cage; a holder's reference reads none.
    std::weak_ptr<TChartSeries> held = second;
    second.reset();
    f.chart.CageList().Delete(1);
    EXPECT_EQ(f.chart.SeriesCount(), 1);
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(f.chart.CustomAxisCount(), 2);

    f.chart.ClearAll();
    EXPECT_EQ(f.chart.SeriesCount(), 0);
    EXPECT_EQ(f.chart.CustomAxisCount(), 0);
    EXPECT_EQ(f.chart.CageList().Count(), 0);
    EXPECT_EQ(f.chart.ActiveCage(), nullptr);
}

// Three cages of lines, the middle one active: the bar marks it, titles
// stand in their series' colours, a line never leaves its cage, only the
// bottom cage has horizontal labels.
TEST(MultiChart, Picture) {
    TCagesFixture f;
    f.chart.SetHighlightColor(RGBColor(0x33, 0x99, 0xFF));
    const struct {
        const char* Title;
        TColor Colour;
        int Cage;
        double Amplitude;
    } lines[] = {{"Обороты", clBlue, 0, 60}, {"Давление газа", clRed, 1, 45},
                 {"Температура", clGreen, 1, 30}, {"Лямбда", clPurple, 2, 70}};
    for (const auto& l : lines) {
        TChartSeriesPtr s = f.Cage(l.Cage)->NewSeries();
        s->SetTitle(QString::fromUtf8(l.Title));
        s->SetColor(l.Colour);
        // The purple line runs past its range: it is cut at its cage.
        for (int i = 0; i <= 2000; ++i)
            s->Add(i / 20.0, 50 + l.Amplitude * std::sin(i / 90.0 + l.Amplitude) * (l.Cage == 2 ? 1.5 : 1));
    }
    f.chart.ActivateCageByIndex(1);
    const QImage picture = f.chart.Picture();
    SavePng(picture, PicturePath("multichart.png"));

    const TColor bar = RGBColor(0x33, 0x99, 0xFF);
    EXPECT_EQ(CountColour(picture, QRect(0, 190, 6, 91), bar), 6 * 91);
    EXPECT_EQ(CountColour(picture, QRect(0, 0, 6, 400), bar), 6 * 91);
    EXPECT_EQ(CountColour(picture, QRect(6, 0, 594, 400), bar), 0);
    // Titles at (47, 11) and below, in their colours.
    EXPECT_GT(CountColour(picture, QRect(47, 193, 120, 12), clRed), 10);
    EXPECT_GT(CountColour(picture, QRect(47, 206, 120, 12), clGreen), 10);
    // Clip: 3 rows below a cage's top, 2 above its bottom.
    EXPECT_EQ(CountColour(picture, QRect(43, 281, 544, 3), clPurple), 0);
    EXPECT_GT(CountColour(picture, QRect(43, 284, 544, 1), clPurple), 0);
    EXPECT_EQ(CountColour(picture, QRect(43, 370, 544, 2), clPurple), 0);
    EXPECT_GT(CountColour(picture, QRect(43, 369, 544, 1), clPurple), 0);
    // Horizontal labels only under the bottom cage.
    EXPECT_GT(CountDark(picture, QRect(40, 377, 550, 14)), 50);

    f.chart.ActivateCageByIndex(-1);
    EXPECT_EQ(CountColour(f.chart.Picture(), QRect(0, 0, 6, 400), bar), 0);
}
