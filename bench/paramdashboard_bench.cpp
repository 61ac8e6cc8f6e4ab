// A dashboard of parameter displays under a stream of controller data: 200
// simple parameter indicators ("sp") on a 1280 x 800 tab, offscreen, each
// bound to a two-byte number over one of 10 sensors. A worker thread
// changes every sensor 20 times a second, as a work process's thread
// delivers fresh readings: each sensor announces its change there, its
// parameters copy their bytes and announce theirs, and the indicators hear
// it as pool tasks and ask for a redraw; the main thread draws the
// indicators' buffers and paints the window.
//
// Reported per run of a few seconds:
//   main_cpu_%   the main thread's CPU time over the wall time;
//   frame_ms     the main thread's CPU time per round of 200 changes;
//   latency_ms   from the start of a round until every indicator has drawn
//                its value (median, and the largest);
//   drawings     drawings per indicator and round (1: each change drawn
//                once; below 1 when rounds are coalesced).

#include "bench/valuestream.h"
#include "indicators/library/simpleparamindicator.h"
#include "testing/paramindicatortesting.h"
#include "testing/testfont.h"

#include <QApplication>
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

void BM_ParamDashboardAt20Hz(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TParamIndicatorTab tab({}, QSize(1280, 800));
        tab.LoadStyles(QString::fromUtf8(kStyle));
        std::vector<std::shared_ptr<TRecordingSensor>> sensors;
        std::vector<TBenchParamIndicator*> indicators;
        const QSize cell(1280 / kColumns, 800 / (kIndicators / kColumns));
        for (int s = 0; s < kSensors; ++s) {
            const QString sensorName = QStringLiteral("S%1").arg(s);
            sensors.push_back(tab.AddSensor(sensorName, ""));
            sensors.back()->SetDataSize(2 * kPerSensor);
            for (int p = 0; p < kPerSensor; ++p) {
                const QString name = QStringLiteral("P%1_%2").arg(s).arg(p);
                tab.AddNumber(name, sensors.back(), TDataPart(2 * p, 2));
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
        QApplication::processEvents();
        const auto drawn = [&] {
            return std::accumulate(indicators.begin(), indicators.end(), 0,
                                   [](int aSum, const TBenchParamIndicator* aIndicator) { return aSum + aIndicator->Drawings; });
        };
        const int before = drawn();

        const TStreamFigures figures = RunValueStream(
            seconds, kRate,
            [&](int aRound) {
                const TBytes bytes = Round(aRound);
                for (const auto& sensor : sensors) sensor->UpdateDataPart({{TDataPart::Empty(), bytes}});
            },
            [&](int aRound) {
                return std::all_of(indicators.begin(), indicators.end(),
                                   [aRound](const TBenchParamIndicator* aIndicator) { return aIndicator->LastDrawn >= aRound; });
            });
        state.counters["main_cpu_%"] = figures.MainCpuPercent;
        state.counters["frame_ms"] = figures.FrameMs;
        state.counters["latency_ms"] = figures.LatencyMs;
        state.counters["latency_max_ms"] = figures.LatencyMaxMs;
        state.counters["rounds_seen"] = figures.RoundsSeen;
        state.counters["drawings"] = static_cast<double>(drawn() - before) / (kIndicators * seconds * kRate);
    }
}
BENCHMARK(BM_ParamDashboardAt20Hz)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallTestFont();
    InstallQtMainThread();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
