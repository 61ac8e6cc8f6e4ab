// Frames of the indicators' charts drawn offscreen into their buffer: the
// stacked-axis chart with four cages of two lines each (8 series) at
// 1200 x 700, over a short recording (10,000 points a series) and a long
// one (1,000,000 points a series, about 28 hours at 10 records a second).
//
// What a frame costs depends on what changed since the last one:
//   Still:   nothing but a redraw (the pointer line moved): the reduced
//            points of every series are reused.
//   Append:  one new record in every series (live recording).
//   Scroll:  the horizontal window moved (panning, following the pointer):
//            every series is reduced again for the new columns.
// Window "all" shows the whole recording, "10k" the last 10,000 records.
// BM_ReduceOnePass is the reduction by one pass over all points (points out
// of X order take it), for reference. BM_TrackerScope draws the overview
// strip's curves of 8 such series (its own decimation, one pass).

#include "bench/benchsupport.h"
#include "indicators/library/multichart.h"
#include "indicators/library/trackerscope.h"
#include "testing/testfont.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace dunel;

namespace {

constexpr int kSeries = 8;
constexpr int kCages = 4;
constexpr double kStep = 0.1; // seconds between records

double Signal(int aSeries, int aIndex) {
    const double t = aIndex * kStep;
    // A slow wave, a faster one and a little deterministic noise.
    return 50 + 30 * std::sin(t / (40.0 + 7 * aSeries)) + 10 * std::sin(t / (3.0 + aSeries)) +
           ((aIndex * 7919 + aSeries * 104729) % 97) / 97.0 * 6;
}

struct TBenchChart {
    explicit TBenchChart(int aPoints) {
        chart.resize(1200, 700);
        for (int c = 0; c < kCages; ++c) chart.NewCage();
        for (int s = 0; s < kSeries; ++s) {
            TChartSeriesPtr series = chart.CageList().Items(s % kCages)->NewSeries();
            series->SetColor(RGBColor(40 * s, 255 - 30 * s, (90 * s) % 256));
            series->SetTitle(QStringLiteral("Параметр %1").arg(s + 1));
            series->MutablePoints().Reserve(aPoints + 100000);
            for (int i = 0; i < aPoints; ++i) series->MutablePoints().Add(i * kStep, Signal(s, i), i);
            series->PointsChanged();
        }
        count = aPoints;
    }
    void Window(double aFrom, double aTo) {
        for (int c = 0; c < kCages; ++c) chart.CageList().Items(c)->HorizAxis()->SetMinMax(aFrom, aTo);
    }
    void Frame() {
        chart.Invalidate();
        benchmark::DoNotOptimize(chart.Picture().constBits());
    }

    TMultiChart2 chart;
    int count = 0;
};

// Shared between benchmarks: building a million-point chart takes a while.
TBenchChart& Chart(int aPoints) {
    static std::unique_ptr<TBenchChart> small, large;
    std::unique_ptr<TBenchChart>& slot = aPoints <= 10000 ? small : large;
    if (!slot || slot->count != aPoints) slot = std::make_unique<TBenchChart>(aPoints);
    return *slot;
}

// arg 0: points a series; arg 1: visible records (0 = all).
void SetWindow(TBenchChart& aChart, int aVisible) {
    const double last = (aChart.count - 1) * kStep;
    aChart.Window(aVisible > 0 ? last - aVisible * kStep : 0, last);
}

void BM_Still(benchmark::State& aState) {
    TBenchChart& c = Chart(static_cast<int>(aState.range(0)));
    SetWindow(c, static_cast<int>(aState.range(1)));
    c.Frame();
    for (auto _ : aState) c.Frame();
}

void BM_Append(benchmark::State& aState) {
    TBenchChart& c = Chart(static_cast<int>(aState.range(0)));
    SetWindow(c, static_cast<int>(aState.range(1)));
    c.Frame();
    for (auto _ : aState) {
        const int i = c.count++;
        for (int s = 0; s < kSeries; ++s) c.chart.Series(s)->Add(i * kStep, Signal(s, i), i);
        // The window follows the newest record, as the time charts do.
        SetWindow(c, static_cast<int>(aState.range(1)));
        c.Frame();
    }
}

void BM_Scroll(benchmark::State& aState) {
    TBenchChart& c = Chart(static_cast<int>(aState.range(0)));
    const int visible = static_cast<int>(aState.range(1));
    const double width = (visible > 0 ? visible : c.count) * kStep;
    // The whole recording visible: the window still moves a little.
    const double room = std::max(c.count * kStep - width, width / 10);
    double from = 0;
    for (auto _ : aState) {
        from = std::fmod(from + width / 997, room);
        c.Window(from, from + width);
        c.Frame();
    }
}

void BM_ReduceOnePass(benchmark::State& aState) {
    TBenchChart& c = Chart(static_cast<int>(aState.range(0)));
    SetWindow(c, 0);
    const TChartAxis* h = c.chart.CageList().Items(0)->HorizAxis();
    const TColumnRange range{.Map = h->Map(), .First = h->StartPixel(), .Last = h->EndPixel()};
    std::vector<int32_t> kept;
    for (auto _ : aState)
        for (int s = 0; s < kSeries; ++s) c.chart.Series(s)->Points().ReduceLinear(range, kept);
}

void BM_TrackerScope(benchmark::State& aState) {
    const int points = static_cast<int>(aState.range(0));
    TTrackerScopeControl tracker;
    tracker.resize(1200, 60);
    for (int s = 0; s < kSeries; ++s) {
        auto* maker = static_cast<TScopeMaker*>(tracker.ScopeMakerList().NewItem());
        for (int i = 0; i < points; ++i) maker->ScopeCtrlPoints().AddPoint(i * kStep, Signal(s, i));
    }
    tracker.SetMinMax(0, points * kStep);
    tracker.SetGateMinMax(0, points * kStep / 10);
    for (auto _ : aState) {
        tracker.UpdateScope();
        benchmark::DoNotOptimize(tracker.Picture().constBits());
    }
}

} // namespace

BENCHMARK(BM_Still)->Args({10000, 0})->Args({1000000, 0})->Args({1000000, 10000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append)->Args({10000, 0})->Args({1000000, 0})->Args({1000000, 10000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scroll)->Args({10000, 0})->Args({1000000, 0})->Args({1000000, 10000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceOnePass)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackerScope)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return RunOffscreenBenchmarks(argc, argv); }
