// A dashboard of parameter displays under a stream of controller data:
// simple parameter indicators ("sp") filling a 1280 x 800 tab, offscreen,
// each bound to a two-byte number over one of 10 sensors. A worker thread,
// standing for the controller link's thread, changes every sensor 20 times
// a second as completed reads do: each sensor announces its change there,
// its parameters copy their bytes and announce theirs, and the indicators
// ask for a redraw; the main thread draws the indicators' buffers and
// paints the window. The log keeps the program's level (no trace lines)
// and writes nowhere.
//
// BM_ParamDashboardAt20Hz/<seconds>/<displays>: 100, 200 or 400 displays
// on a grid of 20 columns (cells of 64 x 160, 64 x 80 or 64 x 40).
// BM_ParamDashboardHiddenAt20Hz: the same with the window minimised while
// the values stream; afterwards it is shown again and every display must
// draw the last value ("drawings_on_show" per display).
// BM_ParamDashboardMemoryAt20Hz/<seconds> (only with the environment
// variable DUNEL_BENCH_MEMORY_SECONDS): 200 displays streamed in segments
// of 30 s; the resident size after each goes to standard error.
//
// BM_ParamDashboardWithTimeChartAt20Hz: 200 displays in the upper 500
// pixels and a live time chart ("mchrt") of 8 series in 4 cages below
// them (1280 x 300), its horizontal parameter a time over a sensor of its
// own; every round is one pass of a work process (a record begins, the
// sensors change, the record ends), so each series gets one point a round
// and the window follows the newest record. "drawings" then also needs
// the chart to have painted every round's point.
//
// BM_WorkTabAt20Hz/<seconds>/<recording>: the program's own main tab (in
// work mode) with a package of 200 displays over one sensor of 400 bytes,
// a worker changing the sensor 20 times a second as a work process's pass
// does; with recording (1) each pass is a record of the tab's data index,
// the sensor keeps its history, and the recording's journal takes it to a
// file once a second, as the work tab's recording does; 0 is the same tab
// without recording. The two are run alternately by the plain run.
//
// Reported per run of a few seconds:
//   main_cpu_%     the main thread's CPU time over the wall time;
//   process_cpu_%  every thread's CPU time over the wall time;
//   link_cpu_%     the worker's, which stands for the controller link's
//                  thread (the rest of the process is the main thread's
//                  and the pool's);
//   frame_ms       the main thread's CPU time per round of changes;
//   process_frame_ms  every thread's CPU time per round;
//   threads        the process's threads (most seen while streaming);
//   latency_ms     from the start of a round until every indicator has
//                  drawn its value (median, and the largest);
//   drawings       drawings per indicator and round (1: each change drawn
//                  once; below 1 when rounds are coalesced);
//   hand_overs     calls queued to the main thread per round.

#include "bench/benchsupport.h"
#include "bench/valuestream.h"
#include "clients/recordingjournal.h"
#include "foundation/logger.h"
#include "foundation/quicklogger.h"
#include "indicators/library/simpleparamindicator.h"
#include "indicators/library/timecharts.h"
#include "orn/model/tabstate.h"
#include "testing/mainframetesting.h"
#include "testing/memorylogger.h"
#include "testing/paramindicatortesting.h"
#include "testing/testfont.h"

#include <QApplication>
#include <QEvent>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>

using namespace dunel;

namespace {

constexpr int kSensors = 10;
constexpr int kRate = 20; // changes per second of each value
constexpr int kColumns = 20;
constexpr int kDefaultDisplays = 200;

// The simple display that notes which value it drew last.
class TBenchParamIndicator : public TSimpleParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(TBenchParamIndicator, "bsp")
    explicit TBenchParamIndicator(QWidget* aOwner) : TSimpleParamIndicator(aOwner) {}

    int Drawings = 0;
    int LastDrawn = -1;

protected:
    void DrawBackground(QPainter& aCanvas) override {
        TSimpleParamIndicator::DrawBackground(aCanvas);
        ++Drawings;
        // The value the drawing read (its parameter changes only by rounds).
        LastDrawn = static_cast<int>(Parameter()->Data()->AsCardinal());
    }
};

// A style as packages give their displays: a frame, a font, right-aligned
// decimals on reserved places.
const char* const kStyle =
    R"(<s cn="sp" id="2" c="Число"><p><p n="frm"><p n="fc"><v>gray</v></p><p n="%BC%"><v>white</v></p>)"
    R"(<p n="ws"><p n="l"><v>1D</v></p><p n="t"><v>1D</v></p><p n="r"><v>1D</v></p><p n="b"><v>1D</v></p></p></p>)"
    R"(<p n="f"><p n="n"><v>test</v></p><p n="sz"><v>11D</v></p><p n="c"><v>black</v></p></p>)"
    R"(<p n="al"><p n="h"><v>2</v></p><p n="v"><v>1</v></p></p></p></s>)";

TBytes Round(int aValue, int aPerSensor) {
    TBytes bytes(2 * static_cast<size_t>(aPerSensor));
    for (int i = 0; i < aPerSensor; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(aValue & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((aValue >> 8) & 0xFF);
    }
    return bytes;
}

// The chart's series: the first parameter of each of 8 sensors, two a cage.
QString TimeChartElement() {
    QString cages;
    for (int c = 0; c < 4; ++c) {
        QString series;
        for (int k = 0; k < 2; ++k)
            series += QStringLiteral(R"(<r id="%1"><ps><p n="p"><v>P%2_0</v></p></ps></r>)").arg(k + 1).arg(2 * c + k);
        cages += QStringLiteral(R"(<r id="%1"><ps><p n="v"><p n="max"><v>%2</v></p><p n="min"><v>0</v></p></p>)"
                                R"(<p n="s"><rr>%3</rr></p></ps></r>)")
                     .arg(c + 1)
                     .arg(120) // a round's value is its number: five seconds at 20 Hz
                     .arg(series);
    }
    return QStringLiteral(R"(<c n="chart"><prs><p n="cs"><rr>%1</rr></p><p n="h"><p n="p"><v>time</v></p><p n="s"><v>50</v></p></p></prs></c>)")
        .arg(cages);
}

// Notes the number of points the chart had when it last painted, and the
// main thread's time drawing the chart (its picture is drawn here, before
// the paint copies it).
class TPaintWatch : public QObject {
public:
    explicit TPaintWatch(TMultiChartIndcr* aChart) : fChart(aChart) { aChart->Chart()->installEventFilter(this); }
    std::atomic<int> Painted{0};
    double DrawMs = 0;
    int Paints = 0;

protected:
    bool eventFilter(QObject* aObject, QEvent* aEvent) override {
        if (aEvent->type() == QEvent::Paint && fChart->Chart()->SeriesCount() > 0) {
            Painted = fChart->Chart()->Series(0)->Count();
            const double start = ThreadCpuMs();
            fChart->Chart()->Picture();
            DrawMs += ThreadCpuMs() - start;
            ++Paints;
        }
        return QObject::eventFilter(aObject, aEvent);
    }

private:
    TMultiChartIndcr* fChart;
};

// The tab with its sensors, parameters and displays (and the chart when
// asked), ready to stream.
struct TParamDashboard {
    TParamDashboard(int aDisplays, bool aWithChart)
        : Displays(aDisplays), PerSensor(aDisplays / kSensors), WithChart(aWithChart),
          Tab({.WorkMode = wmWork, .HistoryEnabled = aWithChart}, QSize(1280, 800)) {
        // The program's own log level (trace lines off), into a log that
        // keeps nothing: the tab's memory log would only grow here.
        SetLogLevel(ProgramLogLevel(QString()));
        RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
        Tab.LoadStyles(QString::fromUtf8(kStyle));
        const int displaysHeight = aWithChart ? 500 : 800;
        const QSize cell(1280 / kColumns, displaysHeight / (aDisplays / kColumns));
        for (int s = 0; s < kSensors; ++s) {
            const QString sensorName = QStringLiteral("S%1").arg(s);
            Sensors.push_back(Tab.AddSensor(sensorName, ""));
            Sensors.back()->SetDataSize(2 * PerSensor);
            for (int p = 0; p < PerSensor; ++p) {
                const QString name = QStringLiteral("P%1_%2").arg(s).arg(p);
                const auto parameter = Tab.AddNumber(name, Sensors.back(), TDataPart(2 * p, 2));
                if (aWithChart && p == 0) parameter->SetNeedHistory(true);
                const int i = s * PerSensor + p;
                auto* indicator = Tab.Add<TBenchParamIndicator>(QStringLiteral(
                    R"(<c s="2"><prs><p n="p"><v>%1</v></p><p n="an"><p n="s"><v>0</v></p><p n="c"><v>1</v></p>)"
                    R"(<p n="b"><v>5</v></p><p n="a"><v>1</v></p></p></prs></c>)").arg(name));
                indicator->setGeometry(QRect(QPoint((i % kColumns) * cell.width(), (i / kColumns) * cell.height()), cell - QSize(2, 2)));
                indicator->Init();
                indicator->CheckVisibleForUser();
                Indicators.push_back(indicator);
            }
        }
        // The time: one two-byte number over a sensor of its own.
        Clock = Tab.AddSensor(QStringLiteral("T"), "00 00");
        Tab.AddNumber(QStringLiteral("time"), Clock, TDataPart(0, 2))->SetNeedHistory(aWithChart);
        if (aWithChart) {
            Chart = Tab.Add<TMultiChartIndcr>(TimeChartElement());
            Chart->setGeometry(0, 500, 1280, 300);
            Chart->Init();
            Chart->CheckVisibleForUser();
            Watch = std::make_unique<TPaintWatch>(Chart);
        }
        DataIndex = Tab.Services->DataIndex();
        QApplication::processEvents();
    }

    int Drawn() const {
        return std::accumulate(Indicators.begin(), Indicators.end(), 0,
                               [](int aSum, const TBenchParamIndicator* aIndicator) { return aSum + aIndicator->Drawings; });
    }
    bool AllDrawn(int aRound) const {
        // Round r is record r - 1: the chart has painted r points.
        if (Watch && Watch->Painted < aRound) return false;
        return std::all_of(Indicators.begin(), Indicators.end(),
                           [aRound](const TBenchParamIndicator* aIndicator) { return aIndicator->LastDrawn >= aRound; });
    }
    // One pass of a work process: the round's record.
    void Change(int aRound) {
        if (WithChart) DataIndex->BeginAppend();
        if (WithChart)
            Clock->UpdateDataPart({{TDataPart::Empty(), TBytes{static_cast<uint8_t>(aRound & 0xFF), static_cast<uint8_t>(aRound >> 8)}}});
        const TBytes bytes = Round(aRound, PerSensor);
        for (const auto& sensor : Sensors) sensor->UpdateDataPart({{TDataPart::Empty(), bytes}});
        if (WithChart) DataIndex->EndAppend();
    }
    TStreamFigures Stream(int aSeconds, bool aWatchDrawings = true) {
        return RunValueStream(
            aSeconds, kRate, [this](int aRound) { Change(aRound); },
            aWatchDrawings ? std::function<bool(int)>([this](int aRound) { return AllDrawn(aRound); }) : std::function<bool(int)>());
    }

    const int Displays;
    const int PerSensor;
    const bool WithChart;
    TParamIndicatorTab Tab;
    std::vector<std::shared_ptr<TRecordingSensor>> Sensors;
    std::vector<TBenchParamIndicator*> Indicators;
    std::shared_ptr<TRecordingSensor> Clock;
    TMultiChartIndcr* Chart = nullptr;
    std::unique_ptr<TPaintWatch> Watch;
    std::shared_ptr<TDataIndexProvider> DataIndex;
};

void RunParamDashboard(benchmark::State& state, bool aWithChart) {
    const int seconds = static_cast<int>(state.range(0));
    const int displays = state.range(1) > 0 ? static_cast<int>(state.range(1)) : kDefaultDisplays;
    for (auto _ : state) {
        TParamDashboard dashboard(displays, aWithChart);
        const int before = dashboard.Drawn();
        const TStreamFigures figures = dashboard.Stream(seconds);
        ReportStreamCosts(state, figures);
        state.counters["latency_ms"] = figures.LatencyMs;
        state.counters["latency_max_ms"] = figures.LatencyMaxMs;
        state.counters["rounds_seen"] = figures.RoundsSeen;
        state.counters["drawings"] = static_cast<double>(dashboard.Drawn() - before) / (displays * seconds * kRate);
        if (TMultiChartIndcr* chart = dashboard.Chart) {
            state.counters["chart_points"] = chart->Chart()->Series(0)->Count();
            state.counters["chart_draw_ms"] = dashboard.Watch->DrawMs / (seconds * kRate);
            state.counters["chart_paints"] = static_cast<double>(dashboard.Watch->Paints) / (seconds * kRate);
        }
    }
}

void BM_ParamDashboardAt20Hz(benchmark::State& state) { RunParamDashboard(state, false); }
void BM_ParamDashboardWithTimeChartAt20Hz(benchmark::State& state) { RunParamDashboard(state, true); }

// The window minimised while the values stream: what nobody sees should
// cost close to nothing. Shown again, every display draws the last value.
void BM_ParamDashboardHiddenAt20Hz(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const int displays = static_cast<int>(state.range(1));
    for (auto _ : state) {
        TParamDashboard dashboard(displays, false);
        QWidget& window = *dashboard.Tab.Host;
        window.showMinimized();
        QApplication::processEvents();
        const int before = dashboard.Drawn();
        const TStreamFigures figures = dashboard.Stream(seconds, false);
        const int whileHidden = dashboard.Drawn() - before;
        window.showNormal();
        QElapsedTimer waited;
        waited.start();
        const int rounds = seconds * kRate;
        while (!dashboard.AllDrawn(rounds) && waited.elapsed() < 2000) QApplication::processEvents();
        ReportStreamCosts(state, figures);
        state.counters["drawings_hidden"] = static_cast<double>(whileHidden) / (displays * rounds);
        state.counters["drawings_on_show"] = static_cast<double>(dashboard.Drawn() - before - whileHidden) / displays;
        state.counters["last_drawn_on_show"] = dashboard.AllDrawn(rounds) ? 1 : 0;
    }
}

// Long runs: the resident size after each segment of 30 s, to tell a
// store that fills up to its bound from one that grows for ever.
void BM_ParamDashboardMemoryAt20Hz(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    constexpr int kSegment = 30;
    for (auto _ : state) {
        TParamDashboard dashboard(kDefaultDisplays, false);
        const long start = ProcStatus("VmRSS");
        long last = start;
        TStreamFigures figures;
        for (int elapsed = 0; elapsed < seconds; elapsed += kSegment) {
            figures = dashboard.Stream(kSegment);
            last = ProcStatus("VmRSS");
            fprintf(stderr, "%d s: %.1f MB resident, %d threads\n", elapsed + kSegment, last / 1024.0, figures.MaxThreads);
        }
        ReportStreamCosts(state, figures);
        state.counters["rss_start_mb"] = start / 1024.0;
        state.counters["rss_end_mb"] = last / 1024.0;
    }
}

// The program's main tab under a stream of passes, recording or not.
void BM_WorkTabAt20Hz(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const bool recording = state.range(1) != 0;
    for (auto _ : state) {
        TMainFrameTestHost host;
        SetLogLevel(ProgramLogLevel(QString()));
        RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
        host.AddPackage(MakeDashboardFirmware(QStringLiteral("FW200"),
                                              {.Numbers = kDefaultDisplays, .Rules = 1, .Displays = kDefaultDisplays, .Columns = kColumns},
                                              QString::fromLatin1(kTestFontFamily)));
        auto* tab = host.NewTab<TCustomMainFrame>();
        tab->FirmwareLoadEx(QStringLiteral("FW200"));
        if (!host.WaitLoaded(*tab)) {
            state.SkipWithError("the package did not load");
            return;
        }
        tab->WorkMode()->SetCurrent(wmWork);
        const auto sensor = std::dynamic_pointer_cast<TSensor>(tab->Sensors()->FindByName(QStringLiteral("S")));
        const auto index = tab->DataIndex();
        std::unique_ptr<TRecordingJournal> journal;
        if (recording) {
            tab->SetHistoryEnabled(true);
            TRecordingJournalOptions options;
            options.DataFileName = host.Folder() + QStringLiteral("/0001.d");
            for (const ISensorPtr& item : tab->Sensors()->ToArray())
                if (item->NeedHistory()) options.Items.push_back({item->Name(), false, item->History(), 0});
            for (const IParameterPtr& item : tab->Parameters()->ToArray())
                if (item->NeedHistory()) options.Items.push_back({item->Name(), true, item->History(), 0});
            journal = std::make_unique<TRecordingJournal>(std::move(options));
            journal->Start();
        }
        QApplication::processEvents();
        const TStreamFigures figures = RunValueStream(
            seconds, kRate,
            [&](int aRound) {
                if (recording) index->BeginAppend();
                sensor->UpdateDataPart({{TDataPart::Empty(), Round(aRound, kDefaultDisplays)}});
                if (recording) index->EndAppend();
            },
            {});
        journal.reset();
        ReportStreamCosts(state, figures);
        state.counters["records"] = index->Count();
        QApplication::processEvents();
    }
}

BENCHMARK(BM_ParamDashboardAt20Hz)
    ->Args({5, 100})
    ->Args({5, 200})
    ->Args({5, 400})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ParamDashboardHiddenAt20Hz)->Args({5, 200})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParamDashboardWithTimeChartAt20Hz)->Args({5, 0})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkTabAt20Hz)
    ->Args({5, 0})
    ->Args({5, 1})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Long, so not part of a plain run: DUNEL_BENCH_MEMORY_SECONDS=900 adds it
// for a quarter of an hour.
[[maybe_unused]] const bool kMemoryRegistered = [] {
    const int seconds = qEnvironmentVariableIntValue("DUNEL_BENCH_MEMORY_SECONDS");
    if (seconds <= 0) return false;
    benchmark::RegisterBenchmark("BM_ParamDashboardMemoryAt20Hz", BM_ParamDashboardMemoryAt20Hz)
        ->Arg(seconds)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}();

} // namespace

int main(int argc, char** argv) { return RunOffscreenBenchmarks(argc, argv); }
