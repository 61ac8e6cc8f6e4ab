// A dashboard of parameter displays under a stream of controller data: 200
// simple parameter indicators ("sp") on a 1280 x 800 tab, offscreen, each
// bound to a two-byte number over one of 10 sensors. A worker thread
// changes every sensor 20 times a second, as a work process's thread
// delivers fresh readings: each sensor announces its change there, its
// parameters copy their bytes and announce theirs, and the indicators hear
// it as pool tasks and ask for a redraw; the main thread draws the
// indicators' buffers and paints the window.
//
// BM_ParamDashboardWithTimeChartAt20Hz: the same displays in the upper 500
// pixels and a live time chart ("mchrt") of 8 series in 4 cages below
// them (1280 x 300), its horizontal parameter a time over a sensor of its
// own; every round is one pass of a work process (a record begins, the
// sensors change, the record ends), so each series gets one point a round
// and the window follows the newest record. "drawings" then also needs
// the chart to have painted every round's point.
//
// Reported per run of a few seconds:
//   main_cpu_%   the main thread's CPU time over the wall time;
//   frame_ms     the main thread's CPU time per round of 200 changes;
//   latency_ms   from the start of a round until every indicator has drawn
//                its value (median, and the largest);
//   drawings     drawings per indicator and round (1: each change drawn
//                once; below 1 when rounds are coalesced).

#include "bench/benchsupport.h"
#include "bench/valuestream.h"
#include "indicators/library/simpleparamindicator.h"
#include "indicators/library/timecharts.h"
#include "orn/model/tabstate.h"
#include "testing/paramindicatortesting.h"
#include "testing/testfont.h"

#include <QApplication>
#include <QEvent>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>

using namespace dunel;

namespace {

constexpr int kIndicators = 200;
constexpr int kSensors = 10;
constexpr int kPerSensor = kIndicators / kSensors;
constexpr int kRate = 20; // changes per second of each value
constexpr int kColumns = 20;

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

TBytes Round(int aValue) {
    TBytes bytes(2 * kPerSensor);
    for (int i = 0; i < kPerSensor; ++i) {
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

void RunParamDashboard(benchmark::State& state, bool aWithChart) {
    const int seconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TParamIndicatorTab tab({.WorkMode = wmWork, .HistoryEnabled = aWithChart}, QSize(1280, 800));
        tab.LoadStyles(QString::fromUtf8(kStyle));
        std::vector<std::shared_ptr<TRecordingSensor>> sensors;
        std::vector<TBenchParamIndicator*> indicators;
        const int displaysHeight = aWithChart ? 500 : 800;
        const QSize cell(1280 / kColumns, displaysHeight / (kIndicators / kColumns));
        for (int s = 0; s < kSensors; ++s) {
            const QString sensorName = QStringLiteral("S%1").arg(s);
            sensors.push_back(tab.AddSensor(sensorName, ""));
            sensors.back()->SetDataSize(2 * kPerSensor);
            for (int p = 0; p < kPerSensor; ++p) {
                const QString name = QStringLiteral("P%1_%2").arg(s).arg(p);
                const auto parameter = tab.AddNumber(name, sensors.back(), TDataPart(2 * p, 2));
                if (aWithChart && p == 0) parameter->SetNeedHistory(true);
                const int i = s * kPerSensor + p;
                auto* indicator = tab.Add<TBenchParamIndicator>(QStringLiteral(
                    R"(<c s="2"><prs><p n="p"><v>%1</v></p><p n="an"><p n="s"><v>0</v></p><p n="c"><v>1</v></p>)"
                    R"(<p n="b"><v>5</v></p><p n="a"><v>1</v></p></p></prs></c>)").arg(name));
                indicator->setGeometry(QRect(QPoint((i % kColumns) * cell.width(), (i / kColumns) * cell.height()), cell - QSize(2, 2)));
                indicator->Init();
                indicator->CheckVisibleForUser();
                indicators.push_back(indicator);
            }
        }
        // The time: one two-byte number over a sensor of its own.
        const auto clock = tab.AddSensor(QStringLiteral("T"), "00 00");
        tab.AddNumber(QStringLiteral("time"), clock, TDataPart(0, 2))->SetNeedHistory(aWithChart);
        TMultiChartIndcr* chart = nullptr;
        std::unique_ptr<TPaintWatch> watch;
        if (aWithChart) {
            chart = tab.Add<TMultiChartIndcr>(TimeChartElement());
            chart->setGeometry(0, 500, 1280, 300);
            chart->Init();
            chart->CheckVisibleForUser();
            watch = std::make_unique<TPaintWatch>(chart);
        }
        const std::shared_ptr<TDataIndexProvider> dataIndex = tab.Services->DataIndex();
        QApplication::processEvents();
        const auto drawn = [&] {
            return std::accumulate(indicators.begin(), indicators.end(), 0,
                                   [](int aSum, const TBenchParamIndicator* aIndicator) { return aSum + aIndicator->Drawings; });
        };
        const int before = drawn();

        const TStreamFigures figures = RunValueStream(
            seconds, kRate,
            [&](int aRound) {
                // One pass of a work process: the round's record.
                if (aWithChart) dataIndex->BeginAppend();
                if (aWithChart)
                    clock->UpdateDataPart({{TDataPart::Empty(), TBytes{static_cast<uint8_t>(aRound & 0xFF), static_cast<uint8_t>(aRound >> 8)}}});
                const TBytes bytes = Round(aRound);
                for (const auto& sensor : sensors) sensor->UpdateDataPart({{TDataPart::Empty(), bytes}});
                if (aWithChart) dataIndex->EndAppend();
            },
            [&](int aRound) {
                // Round r is record r - 1: the chart has painted r points.
                if (watch && watch->Painted < aRound) return false;
                return std::all_of(indicators.begin(), indicators.end(),
                                   [aRound](const TBenchParamIndicator* aIndicator) { return aIndicator->LastDrawn >= aRound; });
            });
        state.counters["main_cpu_%"] = figures.MainCpuPercent;
        state.counters["frame_ms"] = figures.FrameMs;
        state.counters["latency_ms"] = figures.LatencyMs;
        state.counters["latency_max_ms"] = figures.LatencyMaxMs;
        state.counters["rounds_seen"] = figures.RoundsSeen;
        state.counters["drawings"] = static_cast<double>(drawn() - before) / (kIndicators * seconds * kRate);
        if (chart) {
            state.counters["chart_points"] = chart->Chart()->Series(0)->Count();
            state.counters["chart_draw_ms"] = watch->DrawMs / (seconds * kRate);
            state.counters["chart_paints"] = static_cast<double>(watch->Paints) / (seconds * kRate);
        }
    }
}

void BM_ParamDashboardAt20Hz(benchmark::State& state) { RunParamDashboard(state, false); }
void BM_ParamDashboardWithTimeChartAt20Hz(benchmark::State& state) { RunParamDashboard(state, true); }
BENCHMARK(BM_ParamDashboardAt20Hz)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParamDashboardWithTimeChartAt20Hz)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunOffscreenBenchmarks(argc, argv); }
