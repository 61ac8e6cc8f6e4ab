// Frames of the indicators' charts drawn offscreen into their buffer: the
// stacked-axis chart with four cages of two lines each (8 series, pens
// 3 pixels wide at this height) at 1200 x 700, over recordings of 1,000 to
// 1,000,000 points a series (a million is about 28 hours at 10 records a
// second).
//
// Beside it, in the same process and frame for frame in turn, the same
// chart in QCustomPlot 2.1 (Debian's Qt 6 build): four axis rectangles
// stacked, two graphs in each, the same points, colours, pen width, ranges
// and windows, replotted into its buffer. Twice: in its fast mode (fast
// polylines, and lines without antialiasing as ours are: "qcp"), and with
// fast polylines and its default antialiasing ("qcp_aa").
//
// What a frame costs depends on what changed since the last one:
//   Still:   nothing but a redraw (the pointer line moved): the reduced
//            points of every series are reused.
//   Append:  one new record in every series (live recording), the window
//            following it.
//   Scroll:  the horizontal window moved (panning, following the pointer):
//            every series is reduced again for the new columns.
// Arguments: points a series; visible records (0: the whole recording,
// 10000: its last 10,000); a pause every so many records (0: none), a
// point without a value that breaks every line (QCustomPlot's: NaN).
// Each run draws 50 frames of each chart. Counters: the median and the
// worst frame of each (ms, wall clock: ms, worst_ms, qcp_ms, ...), the
// worst in the thread's CPU time (the machine's other work left out:
// cpu_worst_ms, qcp_cpu_worst_ms), and the ratios of the medians (ours to
// QCustomPlot's: ratio, ratio_aa). The benchmark's own time is ours.
// BM_ReduceOnePass is the reduction by one pass over all points (points
// out of X order take it), for reference. BM_TrackerScope draws the
// overview strip's curves of 8 such series (its own decimation, one pass).

#include "bench/benchsupport.h"
#include "indicators/library/multichart.h"
#include "indicators/library/trackerscope.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace dunel;

namespace {

constexpr int kSeries = 8;
constexpr int kCages = 4;
constexpr double kStep = 0.1; // seconds between records
constexpr int kWidth = 1200;
constexpr int kHeight = 700;
constexpr int kFrames = 50;

double Signal(int aSeries, int aIndex) {
    const double t = aIndex * kStep;
    // A slow wave, a faster one and a little deterministic noise.
    return 50 + 30 * std::sin(t / (40.0 + 7 * aSeries)) + 10 * std::sin(t / (3.0 + aSeries)) +
           ((aIndex * 7919 + aSeries * 104729) % 97) / 97.0 * 6;
}

TColor SeriesColour(int aSeries) { return RGBColor(40 * aSeries, 255 - 30 * aSeries, (90 * aSeries) % 256); }

// A pause before record aIndex (never before the first).
bool PauseBefore(int aIndex, int aPauseEvery) { return aPauseEvery > 0 && aIndex > 0 && aIndex % aPauseEvery == 0; }

struct TOurChart {
    TOurChart(int aPoints, int aPauseEvery) {
        chart.resize(kWidth, kHeight);
        for (int c = 0; c < kCages; ++c) chart.NewCage();
        for (int s = 0; s < kSeries; ++s) {
            TChartSeriesPtr series = chart.CageList().Items(s % kCages)->NewSeries();
            series->SetColor(SeriesColour(s));
            series->SetTitle(QStringLiteral("Параметр %1").arg(s + 1));
            series->MutablePoints().Reserve(aPoints + aPoints / std::max(aPauseEvery, 1) + 100000);
            for (int i = 0; i < aPoints; ++i) Add(*series, s, i, aPauseEvery);
            series->PointsChanged();
        }
    }
    // As the time charts do: a pause is a point without a value at the
    // record before it.
    static void Add(TChartSeries& aSeries, int aSeriesIndex, int aIndex, int aPauseEvery) {
        TChartPoints& points = aSeries.MutablePoints();
        if (PauseBefore(aIndex, aPauseEvery)) points.AddNull((aIndex - 1) * kStep, aIndex - 1);
        points.Add(aIndex * kStep, Signal(aSeriesIndex, aIndex), aIndex);
    }
    int PenWidth() const { return chart.Series(0)->PenWidth(); }
    void Window(double aFrom, double aTo) {
        for (int c = 0; c < kCages; ++c) chart.CageList().Items(c)->HorizAxis()->SetMinMax(aFrom, aTo);
    }
    void Add(int aIndex, int aPauseEvery) {
        for (int s = 0; s < kSeries; ++s) {
            Add(*chart.Series(s), s, aIndex, aPauseEvery);
            chart.Series(s)->PointsChanged();
        }
    }
    void Frame() {
        chart.Invalidate();
        benchmark::DoNotOptimize(chart.Picture().constBits());
    }

    TMultiChart2 chart;
};

struct TPeerChart {
    // aShared: a chart whose points this one draws too (none: its own).
    TPeerChart(int aPoints, int aPauseEvery, int aPenWidth, bool aAntialiased, const TPeerChart* aShared) {
        plot.resize(kWidth, kHeight);
        // Hidden, the plot gets no resize event: its buffers take the viewport.
        plot.setViewport(QRect(0, 0, kWidth, kHeight));
        plot.setPlottingHint(QCP::phFastPolylines, true);
        if (!aAntialiased) plot.setNotAntialiasedElements(QCP::aeAll);
        plot.plotLayout()->clear();
        std::vector<QCPAxisRect*> rects;
        for (int c = 0; c < kCages; ++c) {
            auto* rect = new QCPAxisRect(&plot);
            plot.plotLayout()->addElement(c, 0, rect);
            rect->axis(QCPAxis::atLeft)->setRange(0, 100);
            // Only the bottom area labels the time, as the cages do.
            rect->axis(QCPAxis::atBottom)->setTickLabels(c == kCages - 1);
            rects.push_back(rect);
            xAxes.push_back(rect->axis(QCPAxis::atBottom));
        }
        for (int s = 0; s < kSeries; ++s) {
            QCPAxisRect* rect = rects[static_cast<size_t>(s % kCages)];
            QCPGraph* graph = plot.addGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
            graph->setPen(QPen(TColorToQColor(SeriesColour(s)), aPenWidth));
            graph->setName(QStringLiteral("Параметр %1").arg(s + 1));
            if (aShared) {
                graph->setData(aShared->graphs[static_cast<size_t>(s)]->data());
            } else {
                QVector<QCPGraphData> data;
                data.reserve(aPoints + aPoints / std::max(aPauseEvery, 1));
                for (int i = 0; i < aPoints; ++i) {
                    if (PauseBefore(i, aPauseEvery)) data.append(QCPGraphData((i - 1) * kStep, qQNaN()));
                    data.append(QCPGraphData(i * kStep, Signal(s, i)));
                }
                graph->data()->set(data, true);
            }
            graphs.push_back(graph);
        }
    }
    void Window(double aFrom, double aTo) {
        for (QCPAxis* axis : xAxes) axis->setRange(aFrom, aTo);
    }
    void Add(int aIndex, int aPauseEvery) {
        for (int s = 0; s < kSeries; ++s) {
            if (PauseBefore(aIndex, aPauseEvery)) graphs[static_cast<size_t>(s)]->addData((aIndex - 1) * kStep, qQNaN());
            graphs[static_cast<size_t>(s)]->addData(aIndex * kStep, Signal(s, aIndex));
        }
    }
    void Frame() { plot.replot(QCustomPlot::rpQueuedRefresh); }

    QCustomPlot plot;
    std::vector<QCPAxis*> xAxes;
    std::vector<QCPGraph*> graphs;
};

// The three charts over the same recording.
struct TBenchCharts {
    TBenchCharts(int aPoints, int aPauseEvery)
        : size(aPoints), pauseEvery(aPauseEvery), count(aPoints), ours(aPoints, aPauseEvery),
          peer(aPoints, aPauseEvery, ours.PenWidth(), false, nullptr),
          peerAntialiased(aPoints, aPauseEvery, ours.PenWidth(), true, &peer) {}
    void Window(double aFrom, double aTo) {
        ours.Window(aFrom, aTo);
        peer.Window(aFrom, aTo);
        peerAntialiased.Window(aFrom, aTo);
    }
    // The last aVisible records (0: all).
    void FollowLast(int aVisible) {
        const double last = (count - 1) * kStep;
        Window(aVisible > 0 ? last - aVisible * kStep : 0, last);
    }
    void Append() {
        const int i = count++;
        ours.Add(i, pauseEvery);
        // The two QCustomPlot charts share their points.
        peer.Add(i, pauseEvery);
    }

    int size;
    int pauseEvery;
    int count;
    TOurChart ours;
    TPeerChart peer;
    TPeerChart peerAntialiased;
};

// Shared between benchmarks: building a million-point chart takes a while.
TBenchCharts& Charts(const benchmark::State& aState) {
    static std::unique_ptr<TBenchCharts> charts;
    const int points = static_cast<int>(aState.range(0)), pauseEvery = static_cast<int>(aState.range(2));
    if (!charts || charts->size != points || charts->pauseEvery != pauseEvery) {
        charts.reset();
        charts = std::make_unique<TBenchCharts>(points, pauseEvery);
    }
    return *charts;
}

class TFrameTimes {
public:
    // Draws with aFrame; returns its wall time (ms).
    template <class TFrame>
    double Time(TFrame&& aFrame) {
        const double cpu = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        aFrame();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        fWorstCpu = std::max(fWorstCpu, ThreadCpuMs() - cpu);
        fMs.push_back(ms);
        return ms;
    }
    double Median() const {
        std::vector<double> sorted = fMs;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        if (n == 0) return 0;
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double Worst() const { return fMs.empty() ? 0 : *std::max_element(fMs.begin(), fMs.end()); }
    double WorstCpu() const { return fWorstCpu; }

private:
    std::vector<double> fMs;
    double fWorstCpu = 0;
};

// Runs kFrames frames of each chart: aChange changes all three, then each
// draws, who goes first taking turns.
template <class TChange>
void RunFrames(benchmark::State& aState, TBenchCharts& aCharts, TChange&& aChange) {
    // Warmed up: the first frame after building lays everything out.
    aCharts.ours.Frame();
    aCharts.peer.Frame();
    aCharts.peerAntialiased.Frame();
    TFrameTimes ours, peer, peerAntialiased;
    const std::function<void()> draws[] = {[&] { aState.SetIterationTime(ours.Time([&] { aCharts.ours.Frame(); }) / 1000); },
                                           [&] { peer.Time([&] { aCharts.peer.Frame(); }); },
                                           [&] { peerAntialiased.Time([&] { aCharts.peerAntialiased.Frame(); }); }};
    int frame = 0;
    for (auto _ : aState) {
        aChange();
        for (int k = 0; k < 3; ++k) draws[(frame + k) % 3]();
        ++frame;
    }
    aState.counters["ms"] = ours.Median();
    aState.counters["worst_ms"] = ours.Worst();
    aState.counters["cpu_worst_ms"] = ours.WorstCpu();
    aState.counters["qcp_ms"] = peer.Median();
    aState.counters["qcp_worst_ms"] = peer.Worst();
    aState.counters["qcp_cpu_worst_ms"] = peer.WorstCpu();
    aState.counters["qcp_aa_ms"] = peerAntialiased.Median();
    aState.counters["ratio"] = ours.Median() / peer.Median();
    aState.counters["ratio_aa"] = ours.Median() / peerAntialiased.Median();
}

void BM_Still(benchmark::State& aState) {
    TBenchCharts& c = Charts(aState);
    c.FollowLast(static_cast<int>(aState.range(1)));
    RunFrames(aState, c, [] {});
}

void BM_Append(benchmark::State& aState) {
    TBenchCharts& c = Charts(aState);
    const int visible = static_cast<int>(aState.range(1));
    c.FollowLast(visible);
    RunFrames(aState, c, [&] {
        c.Append();
        // The window follows the newest record, as the time charts do.
        c.FollowLast(visible);
    });
}

void BM_Scroll(benchmark::State& aState) {
    TBenchCharts& c = Charts(aState);
    const int visible = static_cast<int>(aState.range(1));
    const double width = (visible > 0 ? visible : c.count) * kStep;
    // The whole recording visible: the window still moves a little.
    const double room = std::max(c.count * kStep - width, width / 10);
    double from = 0;
    RunFrames(aState, c, [&] {
        from = std::fmod(from + width / 997, room);
        c.Window(from, from + width);
    });
}

void BM_ReduceOnePass(benchmark::State& aState) {
    TOurChart chart(static_cast<int>(aState.range(0)), 0);
    chart.Window(0, (aState.range(0) - 1) * kStep);
    chart.Frame();
    const TChartAxis* h = chart.chart.CageList().Items(0)->HorizAxis();
    const TColumnRange range{.Map = h->Map(), .First = h->StartPixel(), .Last = h->EndPixel()};
    std::vector<int32_t> kept;
    for (auto _ : aState)
        for (int s = 0; s < kSeries; ++s) chart.chart.Series(s)->Points().ReduceLinear(range, kept);
}

void BM_TrackerScope(benchmark::State& aState) {
    const int points = static_cast<int>(aState.range(0));
    TTrackerScopeControl tracker;
    tracker.resize(kWidth, 60);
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

void FrameArgs(benchmark::internal::Benchmark* aBenchmark) {
    for (const int points : {1000, 10000, 100000, 1000000}) aBenchmark->Args({points, 0, 0});
    aBenchmark->Args({1000000, 10000, 0});
    // A pause every minute (at 10 records a second).
    aBenchmark->Args({10000, 0, 600})->Args({1000000, 0, 600});
    aBenchmark->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_Still)->Apply(FrameArgs);
BENCHMARK(BM_Append)->Apply(FrameArgs);
BENCHMARK(BM_Scroll)->Apply(FrameArgs);
BENCHMARK(BM_ReduceOnePass)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackerScope)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return RunOffscreenBenchmarks(argc, argv); }
